// When pieces may leave: the moments at which a plain one-thread filter, with an input buffer
// of one piece and an output buffer of one piece, would have let each piece of output go. A
// piece leaves when the first byte behind it is consumed; and at its own last byte when one run
// of a whole piece, starting where that filter's input buffer has just been filled and at a
// piece boundary, consumes it, as one write of a whole piece onto a full buffer goes at once.
// The rest leaves at the end. Pure functions over input offsets: the threads never change the
// answer. Inline: the caller's walk asks them several times a container, and with its constant
// piece size (a power of two in the tools) they divide without a division instruction.
#pragma once

#include <cstdint>

struct leave_plan {
    uint64_t plain_start; // the plain filter's input buffer: [plain_start, + one piece)
    uint64_t direct_end;  // a piece ending here or before leaves at its own last byte
};

// A request for want bytes at position: where the plain filter's buffer would hold fewer, it
// fills afresh from position.
inline void leave_on_request(leave_plan *plan, uint64_t position, uint64_t want,
                             uint64_t piece_size)
{
    if (position + want > plan->plain_start + piece_size)
        plan->plain_start = position;
}

// The bytes from position that the plain filter's buffer holds.
inline uint64_t leave_plain_limit(const leave_plan *plan, uint64_t position, uint64_t piece_size)
{
    return plan->plain_start + piece_size - position;
}

// The start of a run (one write of that filter) at position, with n bytes still to go in the
// transfer it belongs to.
inline void leave_on_run(leave_plan *plan, uint64_t position, uint64_t n, uint64_t piece_size)
{
    if (n >= piece_size && position == plan->plain_start && position % piece_size == 0)
        plan->direct_end = position + piece_size;
}

// The end of the pieces that may have left once every byte below consumed is consumed, given
// that those below handed_end have left already.
inline uint64_t leave_handed_end(const leave_plan *plan, uint64_t handed_end, uint64_t consumed,
                                 uint64_t piece_size)
{
    if (consumed == 0)
        return handed_end;
    // Every piece that ends before the last byte consumed; the one that ends at it only by the
    // direct rule.
    uint64_t end = (consumed - 1) / piece_size * piece_size;
    if (consumed % piece_size == 0 && consumed <= plan->direct_end)
        end = consumed;
    return end > handed_end ? end : handed_end;
}
