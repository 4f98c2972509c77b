// The command line: the usage text for anything that is no option, and the self-test.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <utility>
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

// Standard input a file that holds data, whose offset the tool shares with the test: a tool
// that reads any of it, even to throw it away, moves the offset.
tool_result run_leaving_input(tool which, std::vector<std::string> args, std::string input)
{
    tool_run run;
    run.args = std::move(args);
    run.input = std::move(input);
    run.in = stdin_kind::file;
    tool_result result = run_tool(which, run);
    EXPECT_EQ(result.in_offset, 0) << "standard input was read";
    return result;
}

class Usage : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Usage, PrintsUsageReadsNothingAndFails)
{
    for (tool which : {tool::encrypt, tool::decrypt}) {
        SCOPED_TRACE(which == tool::encrypt ? "encrypt" : "decrypt");
        expect_result(run_leaving_input(which, GetParam(), "KTSR input that is never read"), "",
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

TEST_P(SelfTest, PrintsTheVerdictAloneAndReadsNothing)
{
    for (tool which : {tool::encrypt, tool::decrypt})
        expect_result(run_leaving_input(which, GetParam(), std::string(100000, 'K')),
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

// A verdict that cannot be written is lost, and a lost verdict is no success, whichever it was:
// "write error" and status 2, as for any output.
TEST(SelfTest, AVerdictThatCannotBeWrittenIsAWriteError)
{
    for (stdout_kind out : {stdout_kind::dev_full, stdout_kind::closed_pipe}) {
        for (tool which : {tool::encrypt, tool::decrypt, tool::encrypt_faulty}) {
            tool_run run;
            run.args = {"-t"};
            run.out = out;
            expect_result(run_tool(which, run), "", "write error\n", 2);
        }
    }
}

// Arguments reach the tool as given. In a folder whose files "-a" and "-t" a `*` or a `-?`
// matches, as a shell or a runtime that expands wildcards would pass them, each is still no
// option and gets the usage text (expanded, they would run the self-test).
TEST(Usage, WildcardsAreNotExpanded)
{
    std::string folder = testing::TempDir() + "ktsr-wildcards-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::vector<std::string> files = {folder + "/-a", folder + "/-t"};
    for (const std::string &file : files)
        std::ofstream{file} << "x";
    for (const char *pattern : {"*", "-?"}) {
        for (tool which : {tool::encrypt, tool::decrypt}) {
            tool_run run;
            run.args = {pattern};
            run.directory = folder;
            expect_result(run_tool(which, run), "", usage(which), 1);
        }
    }
    for (const std::string &file : files)
        std::remove(file.c_str());
    rmdir(folder.c_str());
}

} // namespace
