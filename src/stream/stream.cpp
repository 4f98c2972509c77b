// The caller's side of the stream: the read position, requests met together, payloads handed to
// the cipher stage as jobs, pieces handed on as their time comes, and the one choice of when
// the threads start.
//
// The ring's end: a request that would run past it has the fewer than RING_MAX_REQUEST bytes
// still before the end copied into the prefix, where they lie right before the ring's start.
// The copy is only ever looked at: the cipher works on the ring's own bytes, so nothing needs
// to go back.
#include "stream/stream.h"

#include <cstring>

#include "stream/threads.h"

namespace {

constexpr uint64_t PIECE = RING_PIECE_SIZE;

// Bytes that only pass through are cheaper alone: handing them from the reader's core to the
// caller's and on to the writer's cost more than the overlap gains (512 MiB of other data to
// /dev/null took 1.2 times cat's time alone and 1.9 times with the threads, on a 15-processor
// Zen 3 machine). Work on every byte of this many bytes, payloads through the cipher, long or
// many, is worth them.
constexpr uint64_t THREADS_FOR_WORK = 2 * PIECE;

void start_threads_for_work(stream *s)
{
    stream_cursor &c = s->cursor;
    if (c.threads_tried || c.processors <= 1 || c.cipher_bytes < THREADS_FOR_WORK || c.ended)
        return;
    c.threads_tried = true; // one try: a thread that cannot start leaves the run alone
    c.threaded = threads_start(s, c.processors);
}

// Makes the input up to target readable (or sees it end first). Alone, reads until then; with
// the threads, waits for the reader, having offered the workers every job first. It waits for
// the bytes it needs and no more: bytes already read are worked on and leave while the source
// pauses, as they do alone.
void fill_to(stream *s, uint64_t target)
{
    stream_cursor &c = s->cursor;
    while (c.read_end < target && !c.ended) {
        uint64_t word;
        if (c.threaded) {
            cipher_publish(&s->shared.cipher);
            word = sync_wait_for(s->shared.read_word, target);
        } else {
            word = ring_read(&s->bytes, c.read_end, c.handed_end);
        }
        c.read_end = word & ~RING_LAST;
        c.ended = (word & RING_LAST) != 0;
    }
}

// The offset that the ring's end holds, as the read position reaches it from base.
uint64_t map_end(const stream *s)
{
    const stream_cursor &c = s->cursor;
    return c.base_offset +
           static_cast<uint64_t>(s->bytes.bytes + RING_PREFIX_SIZE + RING_SIZE - c.base);
}

uint64_t contiguous(const stream *s, uint64_t end)
{
    const stream_cursor &c = s->cursor;
    return (c.read_end < end ? c.read_end : end) - c.position;
}

// A request that runs past the ring's end: the bytes before the end go to the prefix, right
// before the ring's start, so that the request finds them together with what follows.
void move_tail_to_prefix(stream *s, uint64_t end)
{
    stream_cursor &c = s->cursor;
    const uint64_t tail = end - c.position;
    uint8_t *to = s->bytes.bytes + RING_PREFIX_SIZE - tail;
    std::memcpy(to, c.base + (c.position - c.base_offset), tail);
    c.base = to;
    c.base_offset = c.position;
}

// Bytes available together at the read position, at least want unless the input ends first.
uint64_t together(stream *s, uint64_t want)
{
    stream_cursor &c = s->cursor;
    if (c.position == map_end(s)) { // the read position has come round to the ring's start
        c.base = s->bytes.bytes + RING_PREFIX_SIZE;
        c.base_offset = c.position;
    }
    const uint64_t end = map_end(s);
    if (const uint64_t now = contiguous(s, end); now >= want)
        return now;
    if (c.position + want > end) {
        fill_to(s, end);
        if (c.read_end < end)
            return contiguous(s, end); // the input ends before the ring's end
        move_tail_to_prefix(s, end);
    }
    fill_to(s, c.position + want);
    return contiguous(s, map_end(s));
}

// Hands on the pieces below to: each may be written once the jobs made so far, which are all
// the jobs that start in it or before it, are done. Alone they are, and it is written at once.
void hand_pieces(stream *s, uint64_t to)
{
    stream_cursor &c = s->cursor;
    if (to <= c.handed_end)
        return;
    cipher_stage &cipher = s->shared.cipher;
    for (uint64_t piece = c.handed_end / PIECE; piece * PIECE < to; ++piece)
        s->shared.piece_jobs[piece % RING_PIECES] = cipher.created;
    if (c.threaded) {
        cipher_publish(&cipher);
        sync_store(s->shared.handed_word, to);
    } else if (!ring_write(&s->bytes, c.handed_end, to)) {
        ring_end_after_write_error();
    }
    c.handed_end = to;
}

} // namespace

void stream_attach(stream *s, int input, int output, uint32_t processors)
{
    s->bytes.input = input;
    s->bytes.output = output;
    s->bytes.read_failed = false;
    stream_shared &sh = s->shared;
    sync_reset(sh.read_word, 0);
    sync_reset(sh.handed_word, 0);
    sync_reset(sh.written_word, 0);
    cipher_reset(&sh.cipher, &s->bytes);
    stream_cursor &c = s->cursor;
    c = stream_cursor{};
    c.base = s->bytes.bytes + RING_PREFIX_SIZE;
    c.processors = processors;
}

uint64_t stream_ensure(stream *s, uint64_t want)
{
    stream_cursor &c = s->cursor;
    // Where a plain filter's window would hold fewer than want, it would fill afresh here; no
    // more is given than it would hold, so that every run ends where a plain filter's does.
    leave_on_request(&c.plan, c.position, want, PIECE);
    const uint64_t plain = leave_plain_limit(&c.plan, c.position, PIECE);
    const uint64_t now = together(s, want);
    return now < plain ? now : plain;
}

const uint8_t *stream_data(const stream *s)
{
    return s->cursor.base + (s->cursor.position - s->cursor.base_offset);
}

uint64_t stream_offset(const stream *s)
{
    return s->cursor.position;
}

void stream_consume(stream *s, uint64_t n)
{
    stream_cursor &c = s->cursor;
    c.position += n;
    hand_pieces(s, leave_handed_end(&c.plan, c.handed_end, c.position, PIECE));
}

void stream_pass(stream *s, uint64_t n)
{
    while (n != 0) {
        const uint64_t available = stream_ensure(s, 1);
        if (available == 0)
            return; // the input has ended; the rest of n is not there
        leave_on_run(&s->cursor.plan, s->cursor.position, n, PIECE);
        const uint64_t run_length = n < available ? n : available;
        stream_consume(s, run_length);
        n -= run_length;
    }
}

void stream_cipher(stream *s, const uint8_t *key, uint32_t key_length, uint64_t n,
                   blowfish_direction direction)
{
    stream_cursor &c = s->cursor;
    cipher_stage &cipher = s->shared.cipher;
    c.cipher_bytes += n;
    start_threads_for_work(s);
    bool keyed = false;
    uint32_t schedule = 0;
    while (n != 0) {
        const uint64_t available = stream_ensure(s, BLOWFISH_BLOCK_SIZE);
        if (available == 0)
            return;
        if (available < BLOWFISH_BLOCK_SIZE) {
            stream_pass(s, available); // the input's last 1 to 7 bytes
            return;
        }
        leave_on_run(&c.plan, c.position, n, PIECE);
        // Whole blocks only, so the blocks of the range do not depend on how the ring fills.
        const uint64_t run = (n < available ? n : available) & ~(BLOWFISH_BLOCK_SIZE - 1);
        if (!keyed) {
            schedule = cipher_take_schedule(&cipher, key, key_length, c.threaded);
            keyed = true;
        }
        const uint64_t handed = leave_handed_end(&c.plan, c.handed_end, c.position + run, PIECE);
        const uint64_t end = c.position + run;
        for (uint64_t at = c.position; at < end;) {
            // A piece that ends before this job starts holds none of it.
            hand_pieces(s, at - at % PIECE < handed ? at - at % PIECE : handed);
            const uint64_t length = end - at < CIPHER_SLICE ? end - at : CIPHER_SLICE;
            cipher_add_job(&cipher, at, static_cast<uint32_t>(length), schedule, direction,
                           c.threaded);
            cipher_publish_batch(&cipher);
            at += length;
        }
        c.position = end;
        hand_pieces(s, handed);
        n -= run;
    }
}

void stream_settle(stream *s)
{
    if (s->cursor.threaded)
        sync_wait_for(s->shared.written_word, s->cursor.handed_end);
}

bool stream_finish(stream *s)
{
    stream_cursor &c = s->cursor;
    if (c.threaded)
        threads_stop(s, c.handed_end);
    c.threaded = false;
    // Every job is done now. The last write's failure is reported here rather than ending the
    // process, so that the caller gives the status.
    const uint64_t from = c.handed_end;
    c.handed_end = c.position;
    if (!ring_write(&s->bytes, from, c.position)) {
        ring_say_write_error();
        return false;
    }
    return true;
}

bool stream_read_failed(const stream *s)
{
    return s->bytes.read_failed;
}

uint64_t stream_key_schedules(const stream *s)
{
    return s->shared.cipher.key_schedules;
}

uint64_t stream_worker_jobs(const stream *s)
{
    return s->shared.cipher.worker_jobs.load(std::memory_order_relaxed);
}
