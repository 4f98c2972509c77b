// The candidate search, next to a plain copy of the same bytes. Each variant the processor runs
// over random bytes and over bytes all "K" (where every position holds the magic's first byte),
// from a cache line's start and from one byte past it, and memcpy of the same bytes to another
// buffer; all in the caches, 256 KiB (a read's size) and 1 MiB. Then the way the filter meets
// other data: reads of 256 KiB from a file in memory into a 4 MiB ring (as the tools' ring takes
// them), with the search over each read's bytes, and without it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "ktsr/find.h"
#include "ktsr/format.h"
#include "platform/cpu.h"
#include "support/memory_file.h"

namespace {

using find_function = uint64_t (*)(const uint8_t *, uint64_t);

// n bytes with no magic in them and 3 more, from start bytes past a cache line.
struct search_bytes {
    std::vector<uint8_t> storage;
    uint8_t *data;
};

search_bytes make_bytes(uint64_t n, uint64_t start, bool k)
{
    search_bytes b{std::vector<uint8_t>(n + 3 + 64, 'K'), nullptr};
    b.data =
        b.storage.data() + (64 - reinterpret_cast<uintptr_t>(b.storage.data()) % 64) % 64 + start;
    std::mt19937_64 rng(3);
    if (!k)
        for (uint64_t i = 0; i < n + 3; ++i)
            b.data[i] = static_cast<uint8_t>(rng());
    for (uint64_t at = 0; (at = ktsr_find_magic_portable(b.data + at, n - at) + at) < n;)
        b.data[at] = 'k';
    return b;
}

// range(0) bytes starting range(1) bytes past a cache line.
void find_magic(benchmark::State &state, find_function find, bool k)
{
    const auto n = static_cast<uint64_t>(state.range(0));
    const search_bytes b = make_bytes(n, static_cast<uint64_t>(state.range(1)), k);
    for (auto _ : state)
        benchmark::DoNotOptimize(find(b.data, n));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The same bytes copied to a buffer of their own, at the same offset into a line.
void copy(benchmark::State &state)
{
    const auto n = static_cast<uint64_t>(state.range(0));
    const search_bytes from = make_bytes(n, static_cast<uint64_t>(state.range(1)), false);
    search_bytes to = make_bytes(n, static_cast<uint64_t>(state.range(1)), true);
    for (auto _ : state) {
        std::memcpy(to.data, from.data, n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// 64 MiB of random bytes read 256 KiB at a time into a 4 MiB ring, each read's bytes searched
// (search set) or not; the search starts one byte further into a line at each read, as the
// filter's does (it holds back 63 bytes a pass).
void read_ring(benchmark::State &state, find_function find)
{
    constexpr uint64_t TOTAL = 64 << 20;
    constexpr uint64_t READ = 256 << 10;
    constexpr uint64_t RING = 4 << 20;
    const search_bytes source = make_bytes(TOTAL, 0, false);
    const int fd = memory_file(std::string(reinterpret_cast<const char *>(source.data), TOTAL));
    std::vector<uint8_t> ring(RING + 64 + 3);
    uint8_t *base = ring.data() + (64 - reinterpret_cast<uintptr_t>(ring.data()) % 64) % 64;
    uint64_t found = 0;
    for (auto _ : state) {
        if (lseek(fd, 0, SEEK_SET) != 0)
            state.SkipWithError("lseek");
        for (uint64_t pass = 0, at = 0;; ++pass, at = (at + READ) % RING) {
            const ssize_t got = read(fd, base + at, READ);
            if (got <= 0)
                break;
            const uint64_t skip = pass % 64;
            if (find != nullptr)
                found += find(base + at + skip, static_cast<uint64_t>(got) - skip);
        }
    }
    benchmark::DoNotOptimize(found);
    close(fd);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(TOTAL));
}

struct search {
    const char *name;
    find_function find;
    bool runs;
};

void register_searches()
{
    const search searches[] = {
        {"portable", ktsr_find_magic_portable, true},
#ifdef KTSR_FIND_SSE2
        {"sse2", ktsr_find_magic_sse2, true},
#endif
#ifdef KTSR_FIND_AVX2
        {"avx2", ktsr_find_magic_avx2, platform_cpu_has(platform_cpu_feature::avx2)},
        {"avx512", ktsr_find_magic_avx512,
         platform_cpu_has(platform_cpu_feature::avx512f) &&
             platform_cpu_has(platform_cpu_feature::avx512bw)},
#endif
        {"dispatched", ktsr_find_magic, true},
    };
    for (const search &s : searches) {
        if (!s.runs)
            continue;
        for (const bool k : {false, true})
            benchmark::RegisterBenchmark(
                (std::string("find_magic/") + s.name + (k ? "/K" : "/random")).c_str(), find_magic,
                s.find, k)
                ->ArgNames({"bytes", "start"})
                ->ArgsProduct({{262144, 1048576}, {0, 1}});
    }
    benchmark::RegisterBenchmark("memcpy", copy)
        ->ArgNames({"bytes", "start"})
        ->ArgsProduct({{262144, 1048576}, {0, 1}});
    benchmark::RegisterBenchmark("read_ring/search", read_ring, ktsr_find_magic)->UseRealTime();
    benchmark::RegisterBenchmark("read_ring/none", read_ring, nullptr)->UseRealTime();
}

} // namespace

int main(int argc, char **argv)
{
    register_searches();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
