#include "support/interleave.h"

#include <algorithm>
#include <stdexcept>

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

namespace {

// The output that has left once the input below `consumed` is consumed: the pieces that end
// below its last byte, and the one that ends at it where that one leaves at once.
uint64_t out_below(uint64_t consumed, const std::vector<uint64_t> &direct_ends)
{
    const uint64_t piece = tool_piece_size();
    if (consumed == 0)
        return 0;
    if (consumed % piece == 0 &&
        std::find(direct_ends.begin(), direct_ends.end(), consumed) != direct_ends.end())
        return consumed;
    return (consumed - 1) / piece * piece;
}

// The lines said once `fed` bytes have come (all: fed is REFERENCE_AT_END), each placed behind
// the output that had left where it is said, then the output up to `out_end`.
run_view view(const reference_result &model, uint64_t fed, uint64_t out_end,
              const std::vector<uint64_t> &direct_ends)
{
    run_view v;
    v.out = model.out.substr(0, out_end);
    uint64_t sent = 0;
    for (const reference_line &line : model.lines) {
        if (line.needed > fed && fed != REFERENCE_AT_END)
            break;
        const uint64_t by_then =
            line.at == REFERENCE_AT_END ? out_end : out_below(line.at, direct_ends);
        if (by_then > out_end || by_then < sent)
            throw std::logic_error("a line said before the output behind which it comes");
        v.both += v.out.substr(sent, by_then - sent) + as_text_stream(line.text);
        v.err += as_text_stream(line.text);
        sent = by_then;
    }
    v.both += v.out.substr(sent);
    return v;
}

} // namespace

run_view view_at_pause(const reference_result &model, uint64_t consumed, uint64_t fed,
                       const std::vector<uint64_t> &direct_ends)
{
    if (fed >= model.out.size())
        throw std::invalid_argument("a pause at " + std::to_string(fed) +
                                    " comes at or past the input's end");
    return view(model, fed, out_below(consumed, direct_ends), direct_ends);
}

run_view view_at_end(const reference_result &model, const std::vector<uint64_t> &direct_ends)
{
    return view(model, REFERENCE_AT_END, model.out.size(), direct_ends);
}
