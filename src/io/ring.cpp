#include "io/ring.h"

#include <cstdio>

#include "platform/descriptor.h"
#include "platform/platform.h"

void ring_end_after_write_error()
{
    ring_say_write_error();
    platform_exit_now(2);
}

uint64_t ring_read(ring *r, uint64_t read_end, uint64_t written_end)
{
    uint64_t n = RING_SIZE - read_end % RING_SIZE;
    if (n > written_end + RING_SIZE - read_end)
        n = written_end + RING_SIZE - read_end;
    if (n > RING_READ_SIZE)
        n = RING_READ_SIZE;
    const int64_t count = descriptor_read(r->input, ring_slot(r, read_end), n);
    if (count > 0)
        return read_end + static_cast<uint64_t>(count);
    r->read_failed = count < 0;
    return read_end | RING_LAST;
}

bool ring_write(ring *r, uint64_t from, uint64_t to)
{
    while (from < to) {
        // As far as the ring's end at a time.
        const uint64_t end = from - from % RING_SIZE + RING_SIZE;
        const uint64_t upto = to < end ? to : end;
        if (!descriptor_write(r->output, ring_slot(r, from), upto - from))
            return false;
        from = upto;
    }
    return true;
}

void ring_say_write_error()
{
    std::fprintf(stderr, "write error\n");
    std::fflush(stderr);
}
