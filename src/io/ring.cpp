#include "io/ring.h"

#include <algorithm>

#include "platform/contract.h"
#include "platform/descriptor.h"
#include "platform/platform.h"

void ring_open(ring *r, int input, int output)
{
    r->input = input;
    r->output = output;
    platform_advise_large_pages(r->memory, sizeof r->memory);
}

ring_read_result ring_read(ring *r, uint64_t read_end, uint64_t written_end, uint64_t most)
{
    CONTRACT(read_end < written_end + RING_SIZE, "a read has room in the ring");
    const uint64_t n =
        std::min({RING_SIZE - read_end % RING_SIZE, written_end + RING_SIZE - read_end, most});
    const int64_t count = descriptor_read(r->input, ring_slot(r, read_end), n);
    if (count > 0)
        return {read_end + static_cast<uint64_t>(count), ring_read_status::more,
                static_cast<uint64_t>(count) == n};
    return {read_end, count == 0 ? ring_read_status::ended : ring_read_status::failed, false};
}

bool ring_write(ring *r, uint64_t from, uint64_t to)
{
    CONTRACT(from <= to && to - from <= RING_SIZE, "a write is of bytes the ring holds");
    while (from < to) {
        // As far as the ring's end at a time.
        const uint64_t upto = std::min(to, from - from % RING_SIZE + RING_SIZE);
        if (!descriptor_write(r->output, ring_slot(r, from), upto - from))
            return false;
        from = upto;
    }
    return true;
}
