// Runs a tool under test with its standard input fed in timed pieces: after each piece it
// pauses, and what the tool has let out by the end of the pause is kept. The pause waits, with
// no time limit, for the output that the caller expects there (a tool that stalls hangs the test,
// and CTest's timeout fails it); then it lasts its time in full, still reading, so that output that
// leaves too early shows as more than expected. Nothing here decides by the clock what a tool
// did: the clock only gives a tool the time to show what it should not have done.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/process.h"

struct paced_pause {
    uint64_t fed; // the input fed by this pause, counted from its start: more than the last one's
    int ms;       // how long the pause lasts once what is expected has come
    // What standard output (under 2>&1, both streams) and standard error are to hold by the end
    // of the pause: the pause waits until they hold as many bytes.
    std::string out;
    std::string err;
};

struct paced_snapshot {
    std::string out;
    std::string err;
};

struct paced_result {
    std::vector<paced_snapshot> pauses; // what had come by the end of each pause
    tool_result end; // everything, once the rest of the input was fed and the tool has ended
};

// The run's input fed up to each pause in turn, then the rest of it and its end; standard
// output captured (run.out is not read). The tool starts through KTSR_TEST_LIVE_RUNNER where it
// is set.
paced_result run_paced(tool which, tool_run run, const std::vector<paced_pause> &pauses);
