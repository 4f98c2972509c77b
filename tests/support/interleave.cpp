#include "support/interleave.h"

#include "support/process.h"

std::string interleaved(const std::string &out, const std::vector<report_at> &reports,
                        const std::string &last)
{
    const uint64_t piece = tool_piece_size();
    std::string all;
    uint64_t sent = 0;
    for (const report_at &r : reports) {
        const uint64_t done = r.after_whole_piece_run ? r.at + 1 : r.at; // the byte behind
        const uint64_t out_by_then = done == 0 ? 0 : (done - 1) / piece * piece;
        all += out.substr(sent, out_by_then - sent) + as_text_stream(r.line);
        sent = out_by_then;
    }
    return all + out.substr(sent) + as_text_stream(last);
}
