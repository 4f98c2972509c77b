// The variants that the cipher and the candidate search chose on this processor: named in the
// log (so that a CI run shows which ran), every feature they are built with present, and the
// choice the one the dispatch rule gives for this processor. The processor is read here through
// the compiler's own built-ins, apart from what the dispatch reads, and both that and the
// dispatch's own query of the processor (Windows' answers) are held against them. A report in
// the build folder names the architecture and byte order, the choices, every variant of the
// build's tables and whether this processor runs it, and every edge of the rules and whether
// this processor stands on it, for .ci/variants.sh to gather from every run.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <cpuid.h>
#define VARIANT_TEST_X86 1
#endif

#include "blowfish/ecb_variants.h"
#include "ktsr/find.h"
#include "platform/cpu.h"

namespace {

// A feature a variant is built with, and whether this processor has it; a variant that needs
// nothing beyond the build's baseline has one entry without a feature.
struct variant_need {
    const char *variant;
    const char *feature;
    bool present;
};

// A processor at the edge of a variant's rule: one where a likely slip (a feature, a family or
// a maker next to the right one) would choose the variant, which must not be chosen there; for
// the search's floor, the least processor of the architecture, which has nothing past the
// build's baseline. A rule may have several. Whether this processor is that one, and whether
// the emulator that CI runs (qemu 7.2) can present one at all: it emulates no AVX-512.
struct variant_edge {
    const char *variant;
    const char *processor;
    bool here;
    bool emulable;
};

#ifdef VARIANT_TEST_X86
std::vector<variant_need> cipher_needs()
{
    return {{"lanes5", "", true},
            {"lanes10_asm", "bmi", __builtin_cpu_supports("bmi") != 0},
            {"lanes10_asm", "bmi2", __builtin_cpu_supports("bmi2") != 0},
            {"lanes5_bextr_second", "bmi", __builtin_cpu_supports("bmi") != 0}};
}

std::vector<variant_need> search_needs()
{
    return {{"sse2", "sse2", __builtin_cpu_supports("sse2") != 0},
            {"avx2", "avx2", __builtin_cpu_supports("avx2") != 0},
            {"avx512", "avx512f", __builtin_cpu_supports("avx512f") != 0},
            {"avx512", "avx512bw", __builtin_cpu_supports("avx512bw") != 0}};
}

// The processor's family as its makers count it: the base family, plus the extended family
// where the base is 0xF.
unsigned int processor_family()
{
    unsigned int eax = 0;
    unsigned int ebx = 0;
    unsigned int ecx = 0;
    unsigned int edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return 0;
    const unsigned int base = eax >> 8 & 0xF;
    return base + (base == 0xF ? eax >> 20 & 0xFF : 0);
}

// AMD with BMI1: ten lanes in assembly from Zen 5 (family 0x1A) on, where BMI2 is there too,
// five with bextr for the second byte on Zen 3 (family 0x19 without AVX-512, which Zen 4 of the
// same family has); five lanes with shifts everywhere else.
std::string expected_cipher()
{
    if (!__builtin_cpu_is("amd") || !__builtin_cpu_supports("bmi"))
        return "lanes5";
    if (processor_family() >= 0x1A && __builtin_cpu_supports("bmi2"))
        return "lanes10_asm";
    if (processor_family() == 0x19 && !__builtin_cpu_supports("avx512f"))
        return "lanes5_bextr_second";
    return "lanes5";
}

std::string expected_search()
{
    if (__builtin_cpu_supports("avx512bw"))
        return "avx512";
    return __builtin_cpu_supports("avx2") ? "avx2" : "sse2";
}

std::vector<variant_edge> edges()
{
    const bool amd = __builtin_cpu_is("amd") != 0;
    const bool bmi = __builtin_cpu_supports("bmi") != 0;
    const bool bmi2 = __builtin_cpu_supports("bmi2") != 0;
    const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    const bool avx512f = __builtin_cpu_supports("avx512f") != 0;
    const bool avx512bw = __builtin_cpu_supports("avx512bw") != 0;
    const unsigned int family = processor_family();
    return {
        {"lanes5_bextr_second", "BMI1 and family 0x19 on a processor not AMD's",
         !amd && bmi && family == 0x19 && !avx512f, true},
        {"lanes5_bextr_second", "AMD family 0x19 with BMI1 and AVX-512F (Zen 4)",
         amd && bmi && family == 0x19 && avx512f, false},
        {"lanes10_asm", "AMD family 0x19 with BMI1 and BMI2", amd && bmi && bmi2 && family == 0x19,
         true},
        {"lanes10_asm", "AMD family 0x1A with BMI1, without BMI2",
         amd && bmi && !bmi2 && family >= 0x1A, true},
        {"sse2", "x86-64 with SSE3 at most", __builtin_cpu_supports("ssse3") == 0, true},
        {"avx2", "AVX without AVX2", __builtin_cpu_supports("avx") != 0 && !avx2, true},
        {"avx512", "AVX2 without AVX-512BW", avx2 && !avx512bw, true},
        {"avx512", "AVX-512F without AVX-512BW", avx512f && !avx512bw, false},
    };
}
#else
std::vector<variant_need> cipher_needs()
{
    return {{"lanes5", "", true}};
}

std::vector<variant_need> search_needs()
{
    return {{"portable", "", true}};
}

std::string expected_cipher()
{
    return "lanes5";
}

std::string expected_search()
{
    return "portable";
}

std::vector<variant_edge> edges()
{
    return {};
}
#endif

// Every need of the chosen variant is met; a name that the table does not know fails, so that
// a new variant comes with its needs.
void expect_needs_met(const char *chosen, const std::vector<variant_need> &needs)
{
    bool known = false;
    for (const variant_need &need : needs) {
        if (std::strcmp(need.variant, chosen) != 0)
            continue;
        known = true;
        EXPECT_TRUE(need.present) << chosen << " was chosen, but the processor has no "
                                  << need.feature;
    }
    EXPECT_TRUE(known) << "no needs known for " << chosen;
}

// Names the choice in the log (and the test's properties), then holds it against its needs and
// against the rule.
void expect_choice(const char *what, const char *chosen, const std::vector<variant_need> &needs,
                   const std::string &expected)
{
    testing::Test::RecordProperty(std::string(what) + "_variant", chosen);
    std::printf("%s variant: %s\n", what, chosen);
    expect_needs_met(chosen, needs);
    EXPECT_EQ(chosen, expected);
}

// One answer about the processor three ways: from the compiler's built-ins, from what the
// dispatch reads (the C library's answers where it has them), and from the query of the
// processor that the dispatch makes where the C library has none (Windows).
struct processor_answer {
    const char *what;
    uint64_t built_in;
    uint64_t dispatch;
    uint64_t query;
};

std::vector<processor_answer> processor_answers()
{
    const platform_cpu_answers query = platform_cpu_query();
    auto has = [](platform_cpu_feature feature) -> uint64_t { return platform_cpu_has(feature); };
#ifdef VARIANT_TEST_X86
    const auto built_in = [](int answer) -> uint64_t { return answer != 0; };
    return {
        {"family", processor_family(), platform_cpu_family(), query.family},
        {"made by AMD", built_in(__builtin_cpu_is("amd")), platform_cpu_is_amd(), query.amd},
        {"bmi1", built_in(__builtin_cpu_supports("bmi")), has(platform_cpu_feature::bmi1),
         query.bmi1},
        {"bmi2", built_in(__builtin_cpu_supports("bmi2")), has(platform_cpu_feature::bmi2),
         query.bmi2},
        {"avx2", built_in(__builtin_cpu_supports("avx2")), has(platform_cpu_feature::avx2),
         query.avx2},
        {"avx512f", built_in(__builtin_cpu_supports("avx512f")), has(platform_cpu_feature::avx512f),
         query.avx512f},
        {"avx512bw", built_in(__builtin_cpu_supports("avx512bw")),
         has(platform_cpu_feature::avx512bw), query.avx512bw},
    };
#else
    return {
        {"family", 0, platform_cpu_family(), query.family},
        {"made by AMD", 0, platform_cpu_is_amd(), query.amd},
        {"bmi1", 0, has(platform_cpu_feature::bmi1), query.bmi1},
        {"bmi2", 0, has(platform_cpu_feature::bmi2), query.bmi2},
        {"avx2", 0, has(platform_cpu_feature::avx2), query.avx2},
        {"avx512f", 0, has(platform_cpu_feature::avx512f), query.avx512f},
        {"avx512bw", 0, has(platform_cpu_feature::avx512bw), query.avx512bw},
    };
#endif
}

TEST(Variant, DispatchAndQuerySeeTheProcessorAsTheBuiltInsDo)
{
    for (const processor_answer &answer : processor_answers()) {
        EXPECT_EQ(answer.dispatch, answer.built_in) << answer.what << ", as the dispatch reads it";
        EXPECT_EQ(answer.query, answer.built_in) << answer.what << ", as the query asks it";
    }
}

TEST(Variant, CipherChoiceIsNamedRunsHereAndFollowsTheRule)
{
    expect_choice("cipher", blowfish_ecb_chosen()->name, cipher_needs(), expected_cipher());
}

TEST(Variant, SearchChoiceIsNamedRunsHereAndIsTheWidest)
{
    expect_choice("search", ktsr_find_magic_chosen()->name, search_needs(), expected_search());
}

// The report's lines for one table: whether this processor runs each variant (every need met),
// then each edge of the table's rules, whether this processor stands on it and whether an
// emulator can.
std::string table_lines(const char *what, const std::vector<const char *> &table,
                        const std::vector<variant_need> &needs)
{
    std::string lines;
    std::string edge_lines;
    for (const char *variant : table) {
        bool known = false;
        bool runs = true;
        for (const variant_need &need : needs) {
            if (std::strcmp(need.variant, variant) == 0) {
                known = true;
                runs = runs && need.present;
            }
        }
        EXPECT_TRUE(known) << "no needs known for " << variant;
        lines +=
            std::string("variant: ") + what + " " + variant + " runs=" + (runs ? "1" : "0") + "\n";
        for (const variant_edge &edge : edges())
            if (std::strcmp(edge.variant, variant) == 0)
                edge_lines += std::string("edge: ") + what + " " + variant +
                              " here=" + (edge.here ? "1" : "0") +
                              " emulable=" + (edge.emulable ? "1 " : "0 ") + edge.processor + "\n";
    }
    return lines + edge_lines;
}

// The names in a dispatch table, as its header gives it.
template <typename variant>
std::vector<const char *> names_of(const variant *(*table)(uint32_t *count))
{
    uint32_t count = 0;
    const variant *variants = table(&count);
    std::vector<const char *> names;
    for (uint32_t v = 0; v < count; ++v)
        names.push_back(variants[v].name);
    return names;
}

// The architecture and byte order that the build is for: CI's check wants an emulated run of
// each kind that it builds for, and variants alone do not tell aarch64 from s390x.
std::string machine_line()
{
#if defined(__x86_64__)
    const char *architecture = "x86_64";
#elif defined(__aarch64__)
    const char *architecture = "aarch64";
#elif defined(__s390x__)
    const char *architecture = "s390x";
#else
    const char *architecture = "other";
#endif
    const char *order = std::endian::native == std::endian::big ? "big" : "little";
    return std::string("machine: ") + architecture + " " + order + "\n";
}

TEST(Variant, ReportNamesTheChoicesAndEveryVariantOfTheTables)
{
    const std::string runner = KTSR_VARIANTS_RUNNER;
    const std::string report = "runner: " + (runner.empty() ? "native" : runner) + "\n" +
                               machine_line() + "chosen: cipher=" + blowfish_ecb_chosen()->name +
                               " search=" + ktsr_find_magic_chosen()->name + "\n" +
                               table_lines("cipher", names_of(blowfish_ecb_table), cipher_needs()) +
                               table_lines("search", names_of(ktsr_find_table), search_needs());
    // Whole or not at all: written aside, then renamed over the last run's.
    const std::string path = KTSR_VARIANTS_REPORT;
    const std::string partial = path + ".partial";
    std::FILE *file = std::fopen(partial.c_str(), "w");
    ASSERT_NE(file, nullptr) << partial;
    const bool written = std::fputs(report.c_str(), file) >= 0;
    ASSERT_EQ(std::fclose(file), 0) << partial;
    ASSERT_TRUE(written) << partial;
    ASSERT_EQ(std::rename(partial.c_str(), path.c_str()), 0) << path;
    std::printf("%s", report.c_str());
}

} // namespace
