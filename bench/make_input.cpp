// Writes a benchmark input of the given kind and size to stdout, so that it can go straight
// into a pipe or a file in the page cache.
//   payload     one container whose stream chunk payload covers all but 88 bytes
//   random      pseudo-random bytes, no containers
//   k           every byte the letter "K"
//   containers  back-to-back 4 KiB containers under one key, one stream chunk each
//   keys        the same, each container under a key of its own
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/fixture.h"

namespace {

constexpr size_t BLOCK = 1 << 20;

void put(const std::string &bytes)
{
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
        std::exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s payload|random|k|containers|keys BYTES\n", argv[0]);
        return 1;
    }
    const std::string kind = argv[1];
    const uint64_t total = std::strtoull(argv[2], nullptr, 10);
    std::string block(BLOCK, 'K');
    uint64_t written = 0;
    if (kind == "payload") {
        const auto size = static_cast<uint32_t>(total);
        const std::string head = fixture::header(size, "sixteen-byte-key") +
                                 fixture::stream_chunk(size - 64, 24, size - 64 - 24).substr(0, 24);
        put(head);
        written = head.size();
        block = fixture::filler(BLOCK, 1);
    } else if (kind == "random") {
        uint64_t x = 88172645463325252ull;
        for (char &c : block) { // xorshift64
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = static_cast<char>(x >> 32);
        }
    } else if (kind == "containers" || kind == "keys") {
        const std::string chunk = fixture::stream_chunk(4096 - 64, 24, 4096 - 64 - 24);
        block.clear();
        for (uint32_t i = 0; block.size() < BLOCK; ++i)
            block += fixture::container(kind == "keys" ? "key-" + fixture::le32(i) + "-sixteen"
                                                       : "sixteen-byte-key",
                                        {chunk});
    } else if (kind != "k") {
        std::fprintf(stderr, "unknown kind %s\n", argv[1]);
        return 1;
    }
    while (written < total) {
        const uint64_t n = total - written < block.size() ? total - written : block.size();
        put(block.substr(0, n));
        written += n;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
