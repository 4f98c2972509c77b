// The cipher side by side with OpenSSL's Blowfish: ECB throughput by buffer size, by
// interleave width and for each variant blowfish_ecb chooses among, the key schedule by key
// length, and ECB on several cores by thread count, slice size and buffer length. Then the
// candidate search alone, each variant over random bytes and over bytes all "K", from a cache
// line's start and from one byte past it.
#define OPENSSL_SUPPRESS_DEPRECATED // BF_* are deprecated but are what we measure against
#include <openssl/blowfish.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "blowfish/blowfish.h"
#include "blowfish/ecb_lanes.h"
#include "blowfish/ecb_variants.h"
#include "ktsr/find.h"
#include "ktsr/ktsr.h"
#include "stream/stream.h"
#include "support/fixture.h"
#include "support/memory_file.h"

namespace {

const uint8_t KEY[30] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                         16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};

using ecb_function = void (*)(const blowfish_ctx *, uint8_t *, uint64_t, blowfish_direction);
constexpr blowfish_direction ENCRYPT = blowfish_direction::encrypt;
constexpr blowfish_direction DECRYPT = blowfish_direction::decrypt;

void ecb_run(benchmark::State &state, ecb_function ecb, blowfish_direction direction)
{
    blowfish_ctx ctx;
    blowfish_init(&ctx, KEY, 16);
    std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        ecb(&ctx, buffer.data(), buffer.size(), direction);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

template <ecb_function ECB, blowfish_direction DIRECTION> void ecb(benchmark::State &state)
{
    ecb_run(state, ECB, DIRECTION);
}

// blowfish_ecb itself, labelled with the variant it chose.
template <blowfish_direction DIRECTION> void dispatched_ecb(benchmark::State &state)
{
    state.SetLabel(blowfish_ecb_chosen()->name);
    ecb_run(state, blowfish_ecb, DIRECTION);
}

template <int ENCRYPT> void openssl_ecb(benchmark::State &state)
{
    BF_KEY key;
    BF_set_key(&key, 16, KEY);
    std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        for (size_t o = 0; o + 8 <= buffer.size(); o += 8)
            BF_ecb_encrypt(buffer.data() + o, buffer.data() + o, &key, ENCRYPT);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void init(benchmark::State &state)
{
    blowfish_ctx ctx;
    for (auto _ : state) {
        blowfish_init(&ctx, KEY, static_cast<uint64_t>(state.range(0)));
        benchmark::DoNotOptimize(ctx);
    }
    state.SetItemsProcessed(state.iterations());
}

void openssl_set_key(benchmark::State &state)
{
    BF_KEY key;
    for (auto _ : state) {
        BF_set_key(&key, static_cast<int>(state.range(0)), KEY);
        benchmark::DoNotOptimize(key);
    }
    state.SetItemsProcessed(state.iterations());
}

// range(0) processors the stream may use; range(1) the payload: one container that is all
// payload, taken through the stream's cipher stage from an in-memory file to another.
void stage(benchmark::State &state)
{
    const auto payload = static_cast<uint32_t>(state.range(1));
    const std::string input =
        fixture::container("sixteen-byte-key", {fixture::stream_chunk(24 + payload, 24, payload)});
    for (auto _ : state) {
        state.PauseTiming();
        const int in = memory_file(input);
        const int out = memory_file("");
        state.ResumeTiming();
        stream *s = stream_open(in, out, static_cast<uint32_t>(state.range(0)));
        stream_ensure(s, KTSR_HEADER_SIZE); // the header, as the scan loop finds it
        ktsr_transform_container(s, ENCRYPT);
        stream_close(s);
        state.PauseTiming();
        close(in);
        close(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * state.range(1));
}

// range(0) bytes with no magic in them, starting range(1) bytes past a cache line (the filter
// searches from any position): random ones, or (with k set) all "K", where every position
// holds the magic's first byte.
void find_magic(benchmark::State &state, uint64_t (*find)(const uint8_t *, uint64_t), bool k)
{
    const auto n = static_cast<uint64_t>(state.range(0));
    std::vector<uint8_t> buffer(n + 3 + 64, 'K');
    uint8_t *data = buffer.data() + (64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64) % 64 +
                    static_cast<uint64_t>(state.range(1));
    std::mt19937_64 rng(3);
    if (!k)
        for (uint64_t i = 0; i < n + 3; ++i)
            data[i] = static_cast<uint8_t>(rng());
    for (uint64_t at = 0; (at = ktsr_find_magic_portable(data + at, n - at) + at) < n;)
        data[at] = 'k';
    for (auto _ : state)
        benchmark::DoNotOptimize(find(data, n));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The rows that depend on the processor: every cipher variant it runs and widths with bextr
// beside them, every search variant.
void register_variants()
{
    uint32_t count = 0;
    const blowfish_ecb_variant *variants = blowfish_ecb_variants(&count);
    for (uint32_t v = 0; v < count; ++v) {
        for (blowfish_direction direction : {ENCRYPT, DECRYPT}) {
            const std::string name = std::string("variant_") + variants[v].name +
                                     (direction == ENCRYPT ? "/encrypt" : "/decrypt");
            benchmark::RegisterBenchmark(name.c_str(), ecb_run, variants[v].ecb, direction)
                ->Arg(1048576);
        }
    }
#ifdef BLOWFISH_ECB_BEXTR
    if (__builtin_cpu_supports("bmi")) {
        const struct {
            const char *name;
            ecb_function ecb;
        } widths[] = {
            {"width4_bextr/encrypt", blowfish_ecb_lanes<4, BLOWFISH_PICK_BEXTR>},
            {"width5_bextr/encrypt", blowfish_ecb_lanes<5, BLOWFISH_PICK_BEXTR>},
            {"width6_bextr/encrypt", blowfish_ecb_lanes<6, BLOWFISH_PICK_BEXTR>},
            {"width7_bextr/encrypt", blowfish_ecb_lanes<7, BLOWFISH_PICK_BEXTR>},
            {"width8_bextr/encrypt", blowfish_ecb_lanes<8, BLOWFISH_PICK_BEXTR>},
            {"width10_bextr/encrypt", blowfish_ecb_lanes<10, BLOWFISH_PICK_BEXTR>},
            {"width6_bextr_second/encrypt", blowfish_ecb_lanes<6, BLOWFISH_PICK_BEXTR_SECOND>},
            {"width7_bextr_second/encrypt", blowfish_ecb_lanes<7, BLOWFISH_PICK_BEXTR_SECOND>},
            {"width8_bextr_second/encrypt", blowfish_ecb_lanes<8, BLOWFISH_PICK_BEXTR_SECOND>},
        };
        for (const auto &width : widths)
            benchmark::RegisterBenchmark(width.name, ecb_run, width.ecb, ENCRYPT)->Arg(1048576);
    }
#endif
    struct search {
        const char *name;
        uint64_t (*find)(const uint8_t *, uint64_t);
        bool runs;
    };
    const search searches[] = {
        {"portable", ktsr_find_magic_portable, true},
#ifdef KTSR_FIND_SSE2
        {"sse2", ktsr_find_magic_sse2, true},
#endif
#ifdef KTSR_FIND_AVX2
        {"avx2", ktsr_find_magic_avx2, __builtin_cpu_supports("avx2") != 0},
        {"avx512", ktsr_find_magic_avx512, __builtin_cpu_supports("avx512bw") != 0},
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
}

void buffer_sizes(benchmark::internal::Benchmark *b)
{
    for (int64_t length : {4096, 65536, 1048576})
        b->Arg(length);
}

BENCHMARK(dispatched_ecb<ENCRYPT>)->Name("blowfish_ecb/encrypt")->Apply(buffer_sizes);
BENCHMARK(dispatched_ecb<DECRYPT>)->Name("blowfish_ecb/decrypt")->Apply(buffer_sizes);
BENCHMARK(openssl_ecb<BF_ENCRYPT>)->Name("openssl_BF_ecb_encrypt/encrypt")->Apply(buffer_sizes);
BENCHMARK(openssl_ecb<BF_DECRYPT>)->Name("openssl_BF_ecb_encrypt/decrypt")->Apply(buffer_sizes);
BENCHMARK(ecb<blowfish_ecb_one_block, ENCRYPT>)->Name("width1/encrypt")->Arg(1048576);
BENCHMARK(ecb<blowfish_ecb_lanes<2>, ENCRYPT>)->Name("width2/encrypt")->Arg(1048576);
BENCHMARK(ecb<blowfish_ecb_lanes<4>, ENCRYPT>)->Name("width4/encrypt")->Arg(1048576);
BENCHMARK(ecb<blowfish_ecb_lanes<5>, ENCRYPT>)->Name("width5/encrypt")->Arg(1048576);
BENCHMARK(ecb<blowfish_ecb_lanes<6>, ENCRYPT>)->Name("width6/encrypt")->Arg(1048576);
BENCHMARK(ecb<blowfish_ecb_lanes<7>, ENCRYPT>)->Name("width7/encrypt")->Arg(1048576);
BENCHMARK(ecb<blowfish_ecb_lanes<8>, ENCRYPT>)->Name("width8/encrypt")->Arg(1048576);
BENCHMARK(init)->Name("blowfish_init")->Arg(1)->Arg(16)->Arg(30);
BENCHMARK(openssl_set_key)->Name("openssl_BF_set_key")->Arg(1)->Arg(16)->Arg(30);
// The stage by processor count, on a payload of a few pieces and a longer one.
BENCHMARK(stage)
    ->Name("stage/encrypt")
    ->ArgNames({"processors", "length"})
    ->ArgsProduct({{1, 2, 4, 8, 12, 15}, {4 << 20, 32 << 20}})
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    register_variants();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
