// The command line: the usage text for anything that is no option, and the self-test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expect.h"
#include "support/process.h"

namespace {

std::string usage(tool which)
{
    std::string text = "usage: ";
    text += tool_argv0(which);
    text += " [-a] [-v] [-t] < in > out\n  ";
    text += which == tool::encrypt ? "Encrypts" : "Decrypts";
    text += " KTSR stream containers (and only those) on stdin, passing all other\n"
            "  bytes through unchanged.  -a: any KTSR type hash   -v: report on stderr\n"
            "  -t: self-test.  Use the same options for the matching tool in the other "
            "direction.\n";
    return text;
}

class Usage : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Usage, PrintsUsageReadsNothingAndFails)
{
    for (tool which : {tool::encrypt, tool::decrypt}) {
        SCOPED_TRACE(which == tool::encrypt ? "encrypt" : "decrypt");
        expect_result(run_tool(which, "KTSR input that is never read", GetParam()), "",
                      usage(which), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    NotOptions, Usage,
    testing::Values(std::vector<std::string>{"-x"}, std::vector<std::string>{"-av"},
                    std::vector<std::string>{""}, std::vector<std::string>{"--"},
                    std::vector<std::string>{"-"}, std::vector<std::string>{"-A"},
                    std::vector<std::string>{"-a", "-x", "-t"},
                    std::vector<std::string>{"-v", "-v", "-T"}));

class SelfTest : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(SelfTest, PrintsTheVerdictAloneAndIgnoresInput)
{
    for (tool which : {tool::encrypt, tool::decrypt})
        expect_result(run_tool(which, std::string(100000, 'K'), GetParam()),
                      as_text_stream("blowfish self-test: OK\n"), "", 0);
}

// Nothing after -t is looked at; -a and -v before it change nothing.
INSTANTIATE_TEST_SUITE_P(Options, SelfTest,
                         testing::Values(std::vector<std::string>{"-t"},
                                         std::vector<std::string>{"-t", "-x"},
                                         std::vector<std::string>{"-a", "-v", "-t", ""}));

// One table word wrong fails the known answers: the verdict says so and the status is 1.
TEST(SelfTest, FailsWithStatusOneWhenTheCipherIsWrong)
{
    expect_result(run_tool(tool::encrypt_faulty, "", {"-t"}),
                  as_text_stream("blowfish self-test: FAILED\n"), "", 1);
}

} // namespace
