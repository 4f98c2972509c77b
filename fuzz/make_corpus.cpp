// Writes the seed corpus into the folder named on the command line: valid containers,
// truncated ones and filler rich in "K", each behind a first byte that picks -a or not. The
// fuzz build's pieces are small, so some seeds place headers and payloads across their ends;
// others repeat keys, nearly repeat them, or repeat their bytes at another length.
#include <cstdio>
#include <string>
#include <vector>

#include "support/fixture.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s folder\n", argv[0]);
        return 1;
    }
    using namespace fixture;
    const std::string aligned = stream_chunk(40, 24, 16);
    const std::string worked =
        filler(10) + container("sixteen-byte-key", {stream_chunk(64, 24, 40)}) + filler(3);
    header_fields any;
    any.key = "k";
    any.type_hash = "ABCD";
    std::vector<std::string> seeds = {
        std::string(1, '\0') + worked,
        std::string(1, '\0') +
            container("key", {aligned, chunk(OTHER_TAG, 24), stream_chunk(48, 24, 13)}),
        std::string(1, '\0') + container("key", {aligned}).substr(0, 101),
        std::string(1, '\0') + container("key", {aligned, chunk(OTHER_TAG, 3)}),
        std::string(1, '\0') + std::string(300, 'K') + "KTSR" + container("abc", {aligned}),
        std::string(1, '\1') + container(any, {aligned, aligned}),
        std::string(1, '\0') + header(0xFFFFFFFF, "key") + aligned,
        // Payloads long enough for the multi-block path, whole and cut short.
        std::string(1, '\0') + container("long-key", {stream_chunk(24 + 1000, 24, 997)}),
        std::string(1, '\0') +
            container("k2", {aligned, stream_chunk(24 + 520, 24, 520)}).substr(0, 700),
        // Keys again: the same, one byte away, the same bytes one shorter, then back.
        std::string(1, '\0') + container("key-a", {aligned}) + container("key-a", {aligned}) +
            container("key-b", {aligned}) + container("key-", {aligned}) +
            container("key-a", {aligned}),
    };
    // Headers and payloads that the end of a small piece splits, one byte apart.
    for (size_t before : {1u, 31u, 32u, 33u, 40u, 63u, 90u, 95u})
        seeds.push_back(std::string(1, '\0') + filler(before) +
                        container("edge", {aligned, stream_chunk(24 + 200, 24, 200)}) + filler(7));
    for (size_t i = 0; i < seeds.size(); ++i) {
        const std::string path = std::string(argv[1]) + "/seed-" + std::to_string(i);
        FILE *f = std::fopen(path.c_str(), "wb");
        if (f == nullptr ||
            std::fwrite(seeds[i].data(), 1, seeds[i].size(), f) != seeds[i].size() ||
            std::fclose(f) != 0) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
