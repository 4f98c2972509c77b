#include "stream/leave.h"

void leave_on_request(leave_plan *plan, uint64_t position, uint64_t want, uint64_t piece_size)
{
    if (position + want > plan->plain_start + piece_size)
        plan->plain_start = position;
}

uint64_t leave_plain_limit(const leave_plan *plan, uint64_t position, uint64_t piece_size)
{
    return plan->plain_start + piece_size - position;
}

void leave_on_run(leave_plan *plan, uint64_t position, uint64_t n, uint64_t piece_size)
{
    if (n >= piece_size && position == plan->plain_start && position % piece_size == 0)
        plan->direct_end = position + piece_size;
}

uint64_t leave_handed_end(const leave_plan *plan, uint64_t handed_end, uint64_t consumed,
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
