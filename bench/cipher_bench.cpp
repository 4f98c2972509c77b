// The cipher side by side with OpenSSL's Blowfish: ECB throughput by buffer size, for each
// variant blowfish_ecb chooses among and by interleave width, in bytes a second and in cycles
// a block next to the bound's estimate; the key schedule by key length, and schedules side by
// side by count and by width, in time a key (counter per_key).
//
// Cycles: the clock is measured once at start, by a chain of dependent adds (one a cycle on
// any x86-64 core), and each row's loop time is turned into cycles a block (counter cpb). The bound
// (counter bound_cpb): once enough blocks are in flight that the S-box loads overlap, a round
// is bound by its ALU work, nine operations (four picking S-box bytes, two adds, three xors), so
// 16 * 9 / ALUs cycles a block, ALUs being the integer ALUs of the core. The core's ALUs cannot be
// read from the processor: KTSR_BENCH_ALUS gives them, else 6 on AMD family 0x1A on (Zen 5) and
// 4 elsewhere (Zen 2 to 4, Intel's cores since Haswell). Where no clock is measured (not
// x86-64), both counters are 0.
#define OPENSSL_SUPPRESS_DEPRECATED // BF_* are deprecated but are what we measure against
#include <openssl/blowfish.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "blowfish/blowfish.h"
#include "blowfish/ecb_lanes.h"
#include "blowfish/ecb_variants.h"
#include "blowfish/ecb_x86.h"
#include "blowfish/schedule_lanes.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

const uint8_t KEY[30] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                         16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};

using ecb_function = void (*)(const blowfish_ctx *, uint8_t *, uint64_t, blowfish_direction);
constexpr blowfish_direction ENCRYPT = blowfish_direction::encrypt;
constexpr blowfish_direction DECRYPT = blowfish_direction::decrypt;

// Cycles a second, from 2^28 dependent adds, the least of five tries; 0 where not x86-64.
double measure_clock()
{
#if defined(__GNUC__) && defined(__x86_64__)
    double best = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        uint64_t x = 0;
        uint64_t n = uint64_t{1} << 24;
        const auto start = std::chrono::steady_clock::now();
        asm volatile("1:\n\t"
                     ".rept 16\n\t"
                     "add $1, %0\n\t"
                     ".endr\n\t"
                     "dec %1\n\t"
                     "jnz 1b"
                     : "+r"(x), "+r"(n));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double hz = static_cast<double>(uint64_t{16} << 24) / seconds;
        best = hz > best ? hz : best;
    }
    return best;
#else
    return 0;
#endif
}

double clock_hz()
{
    static const double hz = measure_clock();
    return hz;
}

unsigned int core_alus()
{
    if (const char *given = std::getenv("KTSR_BENCH_ALUS"))
        return static_cast<unsigned int>(std::strtoul(given, nullptr, 10));
#if defined(__GNUC__) && defined(__x86_64__)
    unsigned int eax = 0;
    unsigned int ebx = 0;
    unsigned int ecx = 0;
    unsigned int edx = 0;
    if (__builtin_cpu_is("amd") && __get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        const unsigned int base = eax >> 8 & 0xF;
        if (base + (base == 0xF ? eax >> 20 & 0xFF : 0) >= 0x1A)
            return 6;
    }
#endif
    return 4;
}

// bytes per second, and beside them cycles a block (from the loop's own seconds) and the
// bound's estimate.
void set_counters(benchmark::State &state, int64_t bytes_per_iteration, double seconds)
{
    state.SetBytesProcessed(state.iterations() * bytes_per_iteration);
    const double blocks = static_cast<double>(state.iterations()) *
                          static_cast<double>(bytes_per_iteration) / BLOWFISH_BLOCK_SIZE;
    state.counters["cpb"] = seconds * clock_hz() / blocks;
    state.counters["bound_cpb"] = clock_hz() == 0 ? 0 : 16.0 * 9.0 / core_alus();
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ecb_run(benchmark::State &state, ecb_function ecb, blowfish_direction direction)
{
    blowfish_ctx ctx;
    blowfish_init(&ctx, KEY, 16);
    std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)), 0x5A);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ecb(&ctx, buffer.data(), buffer.size(), direction);
        benchmark::ClobberMemory();
    }
    set_counters(state, state.range(0), seconds_since(start));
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
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (size_t o = 0; o + 8 <= buffer.size(); o += 8)
            BF_ecb_encrypt(buffer.data() + o, buffer.data() + o, &key, ENCRYPT);
        benchmark::ClobberMemory();
    }
    set_counters(state, state.range(0), seconds_since(start));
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

using init_many_function = void (*)(blowfish_ctx *const[], const uint8_t *const[], const uint64_t[],
                                    uint32_t);

// range(0) schedules in one call, 16-byte keys each its own; per_key is the time a key.
void init_many_run(benchmark::State &state, init_many_function init_many)
{
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    std::vector<blowfish_ctx> contexts(count);
    std::vector<blowfish_ctx *> places(count);
    std::vector<uint8_t> key_bytes(16 * size_t{count});
    std::vector<const uint8_t *> keys(count);
    const std::vector<uint64_t> lengths(count, 16);
    for (uint32_t i = 0; i < count; ++i) {
        places[i] = &contexts[i];
        for (uint32_t b = 0; b < 16; ++b)
            key_bytes[16 * i + b] = static_cast<uint8_t>(i * 37 + b * 11 + 1);
        keys[i] = key_bytes.data() + 16 * i;
    }
    for (auto _ : state) {
        init_many(places.data(), keys.data(), lengths.data(), count);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["per_key"] = benchmark::Counter(
        count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void init_many(benchmark::State &state)
{
    init_many_run(state, blowfish_init_many);
}

// W schedules side by side, in one group of W lanes.
template <uint32_t W> void init_width(benchmark::State &state)
{
    init_many_run(state, blowfish_init_groups<W>);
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

struct width_row {
    const char *name;
    ecb_function ecb;
};

// The rows that depend on the processor: every variant it runs, in both directions, and the
// widths that need BMI1 or BMI2 beside them.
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
    std::vector<width_row> widths;
#ifdef BLOWFISH_ECB_BEXTR
    if (__builtin_cpu_supports("bmi")) {
        widths.insert(
            widths.end(),
            {
                {"width4_bextr", blowfish_ecb_lanes<4, BLOWFISH_PICK_BEXTR>},
                {"width5_bextr", blowfish_ecb_lanes<5, BLOWFISH_PICK_BEXTR>},
                {"width6_bextr", blowfish_ecb_lanes<6, BLOWFISH_PICK_BEXTR>},
                {"width8_bextr", blowfish_ecb_lanes<8, BLOWFISH_PICK_BEXTR>},
                {"width10_bextr", blowfish_ecb_lanes<10, BLOWFISH_PICK_BEXTR>},
                {"width6_bextr_second", blowfish_ecb_lanes<6, BLOWFISH_PICK_BEXTR_SECOND>},
                {"width8_bextr_second", blowfish_ecb_lanes<8, BLOWFISH_PICK_BEXTR_SECOND>},
            });
    }
#endif
#ifdef BLOWFISH_ECB_X86
    if (__builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2")) {
        widths.insert(widths.end(), {
                                        {"asm6", blowfish_ecb_x86_lanes<6>},
                                        {"asm8", blowfish_ecb_x86_lanes<8>},
                                        {"asm10", blowfish_ecb_x86_lanes<10>},
                                    });
    }
#endif
    for (const width_row &width : widths)
        benchmark::RegisterBenchmark((std::string(width.name) + "/encrypt").c_str(), ecb_run,
                                     width.ecb, ENCRYPT)
            ->Arg(1048576);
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
BENCHMARK(ecb<blowfish_ecb_lanes<8>, ENCRYPT>)->Name("width8/encrypt")->Arg(1048576);
BENCHMARK(init)->Name("blowfish_init")->Arg(1)->Arg(16)->Arg(30);
BENCHMARK(init_many)->Name("blowfish_init_many")->ArgName("count")->DenseRange(1, 17)->Arg(32);
BENCHMARK(init_width<2>)->Name("blowfish_init_width:2")->Arg(2);
BENCHMARK(init_width<3>)->Name("blowfish_init_width:3")->Arg(3);
BENCHMARK(init_width<4>)->Name("blowfish_init_width:4")->Arg(4);
BENCHMARK(init_width<5>)->Name("blowfish_init_width:5")->Arg(5);
BENCHMARK(init_width<6>)->Name("blowfish_init_width:6")->Arg(6);
BENCHMARK(init_width<7>)->Name("blowfish_init_width:7")->Arg(7);
BENCHMARK(init_width<8>)->Name("blowfish_init_width:8")->Arg(8);
BENCHMARK(init_width<9>)->Name("blowfish_init_width:9")->Arg(9);
BENCHMARK(init_width<10>)->Name("blowfish_init_width:10")->Arg(10);
BENCHMARK(init_width<12>)->Name("blowfish_init_width:12")->Arg(12);
BENCHMARK(openssl_set_key)->Name("openssl_BF_set_key")->Arg(1)->Arg(16)->Arg(30);

} // namespace

int main(int argc, char **argv)
{
    register_variants();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::AddCustomContext("clock_ghz", std::to_string(clock_hz() / 1e9));
    benchmark::AddCustomContext("alus", std::to_string(core_alus()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
