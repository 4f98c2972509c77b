/*
 * Runs a tool to its end through start_tool and await_tool, and derives what cases expect of the
 * build under test: its argv[0], its piece and ring sizes, its line endings.
 */
#include "support/process.h"

#include "support/child.h"
#include "support/fixture.h"
#include "support/streams.h"

#include <utility>

tool_result run_tool(tool which, const tool_run &run)
{
    started_tool t = start_tool(which, run);
    return await_tool(t);
}

tool_result run_tool(tool which, const std::string &input, std::vector<std::string> args)
{
    tool_run run;
    run.input = input;
    run.args = std::move(args);
    return run_tool(which, run);
}

std::string tool_argv0(tool which)
{
    // Windows passes the program's own Windows path; the emulator maps / to drive Z:.
    std::string path = tool_path(which);
    // Only a path from the root is rewritten: /a/b becomes Z:\a\b.
    if (testing_windows_build() && !path.empty() && path[0] == '/') {
        for (char &c : path)
            if (c == '/')
                c = '\\';
        path = "Z:" + path;
    }
    return path;
}

uint64_t tool_piece_size()
{
#ifdef KTSR_TOOL_PIECE_SIZE
    return KTSR_TOOL_PIECE_SIZE;
#else
    return fixture::MIB; // the tools' own default
#endif
}

uint64_t tool_ring_size()
{
    // 4 MiB with the default piece of 1 MiB.
    return 4 * tool_piece_size();
}

bool testing_windows_build()
{
    return setting("KTSR_TEST_PLATFORM", "") == "windows";
}

std::string as_text_stream(const std::string &text)
{
    if (!testing_windows_build())
        return text;
    std::string out;
    for (char c : text) {
        // A CR already in the text is kept, so CR LF comes out as CR CR LF.
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}
