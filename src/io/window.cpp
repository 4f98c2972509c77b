// The caller's side of the ring: the read position, requests met together, pieces handed out
// as their time comes, and the choice of when the reader and the writer start.
//
// The ring's end: a request that would run past it has the fewer than WINDOW_MAX_REQUEST bytes
// still before the end copied into the prefix, where they lie right before the ring's start;
// they go back before their piece is written, so the piece leaves with whatever was done to
// them.
#include "io/window.h"

#include <cstring>

#include "io/ring.h"

namespace {

// Bytes that only pass through are cheaper alone: handing them from the reader's core to the
// caller's and on to the writer's cost more than the overlap gains (512 MiB of other data to
// /dev/null took 1.2 times cat's time alone and 1.9 times with the threads, on a 15-processor
// Zen 3 machine). Work of this many bytes or more on every byte, a payload through the cipher,
// is worth them.
constexpr uint64_t THREADS_FOR_WORK = 2 * WINDOW_PIECE_SIZE;

void start_threads(window *w)
{
    window_cursor &c = w->cursor;
    c.threads_allowed = false; // one try: a thread that cannot start leaves the run alone
    c.threaded = ring_start(&w->ring, c.read_end, c.handed_end);
}

// Makes the input up to target readable (or sees it end first). Alone, reads until then; with
// the threads, waits for the reader. The waiting caller has nothing else to do, so it asks to
// be woken a piece further on where the ring has room for it: one wake-up a piece costs the
// reader less than one a read.
void fill_to(window *w, uint64_t target)
{
    window_cursor &c = w->cursor;
    while (c.read_end < target && !c.ended) {
        uint64_t word;
        if (c.threaded) {
            uint64_t wake = c.read_end + WINDOW_PIECE_SIZE;
            if (wake > c.handed_end + WINDOW_RING_SIZE)
                wake = c.handed_end + WINDOW_RING_SIZE;
            word = sync_wait_for(w->ring.read_word, wake > target ? wake : target);
        } else {
            word = ring_read(&w->ring, c.read_end, c.handed_end);
        }
        c.read_end = word & ~WINDOW_LAST;
        c.ended = (word & WINDOW_LAST) != 0;
    }
}

// The offset that the ring's end holds, as the read position reaches it from base.
uint64_t map_end(const window *w)
{
    const window_cursor &c = w->cursor;
    return c.base_offset +
           static_cast<uint64_t>(w->ring.bytes + WINDOW_PREFIX_SIZE + WINDOW_RING_SIZE - c.base);
}

uint64_t contiguous(const window *w, uint64_t end)
{
    const window_cursor &c = w->cursor;
    return (c.read_end < end ? c.read_end : end) - c.stream_offset;
}

// A request that runs past the ring's end: the bytes before the end go to the prefix, right
// before the ring's start, so that the request finds them together with what follows.
void move_tail_to_prefix(window *w, uint64_t end)
{
    window_cursor &c = w->cursor;
    const uint64_t tail = end - c.stream_offset;
    uint8_t *to = w->ring.bytes + WINDOW_PREFIX_SIZE - tail;
    std::memcpy(to, c.base + (c.stream_offset - c.base_offset), tail);
    c.prefix_tail = tail;
    c.prefix_wrap = end;
    c.base = to;
    c.base_offset = c.stream_offset;
}

// The bytes in the prefix go back to their piece, with what was done to them.
void return_prefix_tail(window *w)
{
    window_cursor &c = w->cursor;
    std::memcpy(ring_slot(&w->ring, c.prefix_wrap - c.prefix_tail),
                w->ring.bytes + WINDOW_PREFIX_SIZE - c.prefix_tail, c.prefix_tail);
    c.prefix_tail = 0;
}

void hand_piece(window *w)
{
    window_cursor &c = w->cursor;
    const uint64_t piece_end = c.handed_end + WINDOW_PIECE_SIZE;
    if (c.prefix_tail != 0 && c.prefix_wrap == piece_end)
        return_prefix_tail(w);
    if (c.threaded)
        sync_store(w->ring.handed_word, piece_end);
    else if (!ring_write(&w->ring, c.handed_end, piece_end))
        ring_end_after_write_error();
    c.handed_end = piece_end;
}

// Bytes available together at the read position, at least want unless the input ends first.
uint64_t together(window *w, uint64_t want)
{
    window_cursor &c = w->cursor;
    if (c.stream_offset == map_end(w)) { // the read position has come round to the ring's start
        c.base = w->ring.bytes + WINDOW_PREFIX_SIZE;
        c.base_offset = c.stream_offset;
    }
    const uint64_t end = map_end(w);
    if (const uint64_t now = contiguous(w, end); now >= want)
        return now;
    if (c.stream_offset + want > end) {
        fill_to(w, end);
        if (c.read_end < end)
            return contiguous(w, end); // the input ends before the ring's end
        move_tail_to_prefix(w, end);
    }
    fill_to(w, c.stream_offset + want);
    return contiguous(w, map_end(w));
}

} // namespace

void window_attach(window *w, int input, int output, bool threads_allowed)
{
    window_ring &r = w->ring;
    r.input = input;
    r.output = output;
    r.read_failed = false;
    sync_store(r.read_word, 0);
    sync_store(r.handed_word, 0);
    sync_store(r.written_word, 0);
    window_cursor &c = w->cursor;
    c = window_cursor{};
    c.base = r.bytes + WINDOW_PREFIX_SIZE;
    c.threads_allowed = threads_allowed;
}

uint64_t window_ensure(window *w, uint64_t want)
{
    window_cursor &c = w->cursor;
    // Where a plain filter's window would hold fewer than want, it would fill afresh here; no
    // more is given than it would hold, so that every run ends where a plain filter's does.
    if (c.stream_offset + want > c.fill_start + WINDOW_PIECE_SIZE)
        c.fill_start = c.stream_offset;
    const uint64_t plain = c.fill_start + WINDOW_PIECE_SIZE - c.stream_offset;
    const uint64_t now = together(w, want);
    return now < plain ? now : plain;
}

void window_expect_work(window *w, uint64_t n)
{
    if (w->cursor.threads_allowed && n >= THREADS_FOR_WORK && !w->cursor.ended)
        start_threads(w);
}

void window_begin_run(window *w, uint64_t n)
{
    window_cursor &c = w->cursor;
    if (n >= WINDOW_PIECE_SIZE && c.stream_offset == c.fill_start &&
        c.stream_offset % WINDOW_PIECE_SIZE == 0)
        c.direct_end = c.stream_offset + WINDOW_PIECE_SIZE;
}

void window_consume(window *w, uint64_t n)
{
    window_cursor &c = w->cursor;
    c.stream_offset += n;
    while (c.stream_offset > c.handed_end + WINDOW_PIECE_SIZE ||
           (c.stream_offset == c.handed_end + WINDOW_PIECE_SIZE && c.stream_offset <= c.direct_end))
        hand_piece(w);
}

uint8_t *window_data(const window *w)
{
    return w->cursor.base + (w->cursor.stream_offset - w->cursor.base_offset);
}

uint64_t window_stream_offset(const window *w)
{
    return w->cursor.stream_offset;
}

void copy_through(window *w, uint64_t n)
{
    while (n != 0) {
        const uint64_t available = window_ensure(w, 1);
        if (available == 0)
            return; // the input has ended; the rest of n is not there
        window_begin_run(w, n);
        const uint64_t run_length = n < available ? n : available;
        window_consume(w, run_length);
        n -= run_length;
    }
}

void window_settle(window *w)
{
    if (w->cursor.threaded)
        sync_wait_for(w->ring.written_word, w->cursor.handed_end);
}

bool window_finish(window *w)
{
    window_cursor &c = w->cursor;
    if (c.threaded)
        ring_stop(&w->ring, c.handed_end);
    c.threaded = false;
    if (c.prefix_tail != 0 && c.prefix_wrap > c.handed_end)
        return_prefix_tail(w);
    // The last write's failure is reported here rather than ending the process, so that the
    // caller gives the status.
    const uint64_t from = c.handed_end;
    c.handed_end = c.stream_offset;
    if (!ring_write(&w->ring, from, c.stream_offset)) {
        ring_say_write_error();
        return false;
    }
    return true;
}

bool window_read_failed(const window *w)
{
    return w->ring.read_failed;
}
