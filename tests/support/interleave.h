// The one stream that a run under -v gives with 2>&1: the output as it leaves in whole pieces of
// the tools' piece, and each report line where it is said. And what a run has let out by a
// moment of it, while its input has come only in part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/reference.h"

// A line and the input offset at which it is said: it comes behind the whole pieces whose next
// byte was consumed by then, and behind the piece that ends there too when the run that ended
// there was a single run of a whole piece onto a full buffer, which lets that piece go at once.
struct report_at {
    uint64_t at;
    std::string line;
    bool after_whole_piece_run = false;
};

// out is the whole output and reports the lines in order; last comes behind everything.
std::string interleaved(const std::string &out, const std::vector<report_at> &reports,
                        const std::string &last);

// What a run has let out: standard output and standard error apart, and both on one pipe.
struct run_view {
    std::string out;
    std::string err;
    std::string both;
};

// By the time `fed` bytes of input have come (and no more) and the filter has consumed what it
// can of them (reference_consumed): the whole pieces below that, and the one that ends there where
// it is one of direct_ends (reference_direct_ends), and the lines said by then, each behind the
// output that had left where it was said, as the model gives them.
run_view view_at_pause(const reference_result &model, uint64_t consumed, uint64_t fed,
                       const std::vector<uint64_t> &direct_ends);

// At the end of the run: everything, each line where it is said.
run_view view_at_end(const reference_result &model, const std::vector<uint64_t> &direct_ends);
