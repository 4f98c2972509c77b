// The README's quick start runs the tools on the sample in examples/ and shows their -v
// report. Every such command there is run here as written, and its report must be the lines
// that the README shows beneath it, so that the README cannot drift from the tools.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/expect.h"
#include "support/process.h"

namespace {

std::string file_bytes(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// "$ build/dev/ktsr-encrypt -v < IN > OUT", and the lines shown beneath it.
struct readme_command {
    std::string line;
    tool which;
    std::vector<std::string> args;
    std::string input;
    std::string output;
    std::string report;
};

std::vector<readme_command> readme_commands(const std::string &readme)
{
    std::vector<readme_command> commands;
    std::istringstream lines(readme);
    readme_command *open = nullptr;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("$ ", 0) == 0 || line.rfind("```", 0) == 0)
            open = nullptr;
        if (open != nullptr) {
            open->report += line + "\n";
            continue;
        }
        std::istringstream words(line);
        std::string prompt, program;
        words >> prompt >> program;
        if (prompt != "$" ||
            (program != "build/dev/ktsr-encrypt" && program != "build/dev/ktsr-decrypt"))
            continue;
        readme_command c{line, program == "build/dev/ktsr-encrypt" ? tool::encrypt : tool::decrypt,
                         {},   "",
                         "",   ""};
        for (std::string word; words >> word && word != "<";)
            c.args.push_back(word);
        std::string arrow;
        words >> c.input >> arrow >> c.output;
        commands.push_back(c);
        open = &commands.back();
    }
    return commands;
}

TEST(Readme, QuickStartReportsAreTheTools)
{
    const std::vector<readme_command> commands =
        readme_commands(file_bytes(KTSR_SOURCE_DIR "/README.md"));
    ASSERT_FALSE(commands.empty()) << "no command on the sample in the README";
    std::map<std::string, std::string> files = {
        {"examples/sample.bin", file_bytes(KTSR_SOURCE_DIR "/examples/sample.bin")}};
    for (const readme_command &c : commands) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(files.count(c.input), 1u) << "an input the README does not make";
        const tool_result got = run_tool(c.which, files[c.input], c.args);
        EXPECT_EQ(got.err, as_text_stream(c.report));
        EXPECT_EQ(got.status, 0);
        files[c.output] = got.out;
    }
    // The round trip the quick start shows gives back the sample.
    if (files.count("restored.bin") != 0) {
        EXPECT_TRUE(same_bytes(files["restored.bin"], files["examples/sample.bin"]));
    }
}

} // namespace
