// Reads standard input as the filter meets other data, without the filter's stream around it:
// reads of READ bytes into a ring of RING bytes, each read's bytes searched for the magic (mode
// search) or not (mode none), the search starting one byte further into a cache line at each
// read, as the filter's does (it holds back 63 bytes a pass). Timed against cat by
// bench/compare.sh's pairs, it splits what other data costs beyond the kernel's copy into the
// ring's size, the search and (beside the filter itself) the stream's own work.
//   read_ring search|none READ RING < input
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "ktsr/format.h"

int main(int argc, char **argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "search") != 0 && std::strcmp(argv[1], "none") != 0)) {
        std::fprintf(stderr, "usage: %s search|none READ RING < input\n", argv[0]);
        return 1;
    }
    const bool search = std::strcmp(argv[1], "search") == 0;
    const uint64_t read_size = std::strtoull(argv[2], nullptr, 10);
    const uint64_t ring_size = std::strtoull(argv[3], nullptr, 10);
    if (read_size == 0 || read_size > ring_size) {
        std::fprintf(stderr, "READ must be 1 to RING bytes\n");
        return 1;
    }
    std::vector<uint8_t> ring(ring_size + 64 + 3);
    uint8_t *base = ring.data() + (64 - reinterpret_cast<uintptr_t>(ring.data()) % 64) % 64;
    uint64_t found = 0;
    for (uint64_t pass = 0, at = 0;; ++pass, at += read_size) {
        if (at + read_size > ring_size)
            at = 0;
        const ssize_t got = read(0, base + at, read_size);
        if (got < 0)
            return 2;
        if (got == 0)
            break;
        const uint64_t skip = pass % 64 < static_cast<uint64_t>(got) ? pass % 64 : 0;
        if (search)
            found += ktsr_find_magic(base + at + skip, static_cast<uint64_t>(got) - skip);
    }
    // The searches' results are used, so that no compiler drops them.
    return found == UINT64_MAX ? 3 : 0;
}
