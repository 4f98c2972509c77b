// The one stream that a run under -v gives with 2>&1: the output as it leaves in whole pieces of
// the tools' window, and each report line where it is said.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
