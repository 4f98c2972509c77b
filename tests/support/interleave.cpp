#include "support/interleave.h"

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

// The output that has left once the input below `consumed` is consumed, where the piece that
// ends there, if one does, has not left at once.
uint64_t out_below(uint64_t consumed)
{
    const uint64_t piece = tool_piece_size();
    return consumed == 0 ? 0 : (consumed - 1) / piece * piece;
}

bool ends_a_piece(uint64_t at)
{
    return at != 0 && at != REFERENCE_AT_END && at % tool_piece_size() == 0;
}

// The lines said once `fed` bytes have come (all: fed is REFERENCE_AT_END), each placed behind
// the output below its offset, then the output up to `out_end`.
run_view view(const reference_result &model, uint64_t fed, uint64_t out_end)
{
    run_view v;
    v.out = model.out.substr(0, out_end);
    uint64_t sent = 0;
    for (const reference_line &line : model.lines) {
        if (line.needed > fed && fed != REFERENCE_AT_END)
            break;
        if (ends_a_piece(line.at))
            throw std::invalid_argument("a line at offset " + std::to_string(line.at) +
                                        " comes where a piece ends");
        const uint64_t by_then = line.at == REFERENCE_AT_END ? out_end : out_below(line.at);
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

run_view view_at_pause(const reference_result &model, const reference_span &consumed, uint64_t fed)
{
    const uint64_t piece = tool_piece_size();
    // A piece end at c, with c from least to most, would be a multiple of the piece in there.
    const uint64_t from = consumed.least == 0 ? 1 : consumed.least;
    if (consumed.most >= from && consumed.most / piece != (from - 1) / piece)
        throw std::invalid_argument("the pause at " + std::to_string(fed) +
                                    " lets out pieces that depend on how far the filter has "
                                    "looked ahead: it has consumed " +
                                    std::to_string(consumed.least) + " to " +
                                    std::to_string(consumed.most) + " bytes");
    return view(model, fed, out_below(consumed.most));
}

run_view view_at_end(const reference_result &model)
{
    return view(model, REFERENCE_AT_END, model.out.size());
}
