// Cases that take more than a few seconds.
#include <gtest/gtest.h>

#include "support/process.h"

namespace {

TEST(Slow, OtherDataBeyond4GiBIsCountedInFull)
{
    tool_run run;
    run.zeros = 4294967396ull; // 2^32 + 100, made on the fly into the pipe
    run.args = {"-v"};
    run.out = stdout_kind::dev_null;
    const tool_result got = run_tool(tool::encrypt, run);
    EXPECT_EQ(got.err, as_text_stream("(4294967396 byte(s) of other data copied unchanged)\n"));
    EXPECT_EQ(got.status, 0);
}

} // namespace
