// The caller's side of the stream: the read position, requests met together, payloads handed to
// the cipher stage, pieces handed on as their time comes, and the one choice of when the threads
// start.
//
// The ring's end: a request that would run past it has the fewer than STREAM_MAX_REQUEST bytes
// still before the end copied into the prefix, where they lie right before the ring's start.
// The copy is only ever looked at: the cipher works on the ring's own bytes, so nothing needs
// to go back.
#include "stream/stream.h"

#include <algorithm>
#include <cstring>

#include "platform/contract.h"
#include "platform/platform.h"
#include "stream/state.h"
#include "stream/threads.h"

static_assert(STREAM_MAX_REQUEST <= RING_PREFIX_SIZE,
              "the room before the ring's start holds the largest request");

namespace {

constexpr uint64_t PIECE = RING_PIECE_SIZE;

// Bytes that only pass through are cheaper alone: handing them from the reader's core to the
// caller's and on to the writer's costs more than the overlap gains. Work on every byte of this
// many bytes, payloads through the cipher, long or many, is worth the threads. (bench/NOTES.md:
// when the threads start.)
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
// the bytes it needs and no more, so that bytes already read are enciphered and leave while the
// input pauses, as they do alone.
void fill_to(stream *s, uint64_t target)
{
    stream_cursor &c = s->cursor;
    while (c.read_end < target && !c.ended) {
        if (c.threaded) {
            cipher_publish(&s->stage);
            const uint64_t word = sync_wait_for(s->read_word, target);
            c.read_end = word & ~(STREAM_ENDED | STREAM_FAILED);
            c.ended = (word & STREAM_ENDED) != 0;
            c.read_failed = (word & STREAM_FAILED) != 0;
        } else {
            const ring_read_result read =
                ring_read(&s->bytes, c.read_end, c.handed_end, RING_ALONE_READ_SIZE);
            c.read_end = read.end;
            c.ended = read.status != ring_read_status::more;
            c.read_failed = read.status == ring_read_status::failed;
        }
    }
}

// The offset that the ring's end holds, as the read position reaches it from base.
uint64_t map_end(const stream *s)
{
    const stream_cursor &c = s->cursor;
    return c.base_offset +
           static_cast<uint64_t>(s->bytes.memory + RING_PREFIX_SIZE + RING_SIZE - c.base);
}

uint64_t contiguous(const stream *s, uint64_t end)
{
    const stream_cursor &c = s->cursor;
    return std::min(c.read_end, end) - c.position;
}

// A request that runs past the ring's end: the bytes before the end go to the prefix, right
// before the ring's start, so that the request finds them together with what follows.
void move_tail_to_prefix(stream *s, uint64_t end)
{
    stream_cursor &c = s->cursor;
    const uint64_t tail = end - c.position;
    uint8_t *to = s->bytes.memory + RING_PREFIX_SIZE - tail;
    std::memcpy(to, c.base + (c.position - c.base_offset), tail);
    c.base = to;
    c.base_offset = c.position;
}

// Bytes available together at the read position, at least want unless the input ends first.
uint64_t together(stream *s, uint64_t want)
{
    stream_cursor &c = s->cursor;
    if (c.position == map_end(s)) { // the read position has come round to the ring's start
        c.base = s->bytes.memory + RING_PREFIX_SIZE;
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

// Hands on the pieces below to, whole, their jobs offered first: each may be written once the
// jobs counted in it are done. Alone they are, and the pieces are written at once. After a
// failed write nothing more is written, and the input is taken to end where it stands.
void hand_pieces(stream *s, uint64_t to)
{
    stream_cursor &c = s->cursor;
    if (to <= c.handed_end)
        return;
    CONTRACT(to % PIECE == 0, "pieces are handed whole");
    cipher_publish(&s->stage);
    if (c.threaded) {
        sync_store(s->handed_word, to, sync_wakes::reached);
    } else if (!c.write_failed && !ring_write(&s->bytes, c.handed_end, to)) {
        c.write_failed = true;
        c.ended = true;
    }
    c.handed_end = to;
}

} // namespace

stream *stream_open(int input, int output, uint32_t processors)
{
    static stream the_stream; // the ring: a few MiB, neither on the stack nor from the heap
    stream *s = &the_stream;
    CONTRACT(!s->opened, "one stream is open at a time");
    platform_widen_pipe(input, PIECE);
    platform_widen_pipe(output, PIECE);
    ring_open(&s->bytes, input, output);
    sync_reset(s->read_word, 0);
    sync_reset(s->handed_word, 0);
    sync_reset(s->written_word, 0);
    cipher_reset(&s->stage, &s->bytes);
    stream_cursor &c = s->cursor;
    c = stream_cursor{};
    c.base = s->bytes.memory + RING_PREFIX_SIZE;
    c.processors = processors;
    s->opened = true;
    return s;
}

uint64_t stream_ensure(stream *s, uint64_t want)
{
    CONTRACT(want <= STREAM_MAX_REQUEST, "a request is of at most STREAM_MAX_REQUEST bytes");
    stream_cursor &c = s->cursor;
    // Where a plain filter's input buffer would hold fewer than want, it would fill afresh here; no
    // more is given than it would hold, so that every run ends where a plain filter's does.
    leave_on_request(&c.plan, c.position, want, PIECE);
    return std::min(together(s, want), leave_plain_limit(&c.plan, c.position, PIECE));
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
    CONTRACT(n <= c.read_end - c.position, "a caller consumes only bytes that are there");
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
        const uint64_t run_length = std::min(n, available);
        stream_consume(s, run_length);
        n -= run_length;
    }
}

void stream_cipher(stream *s, const uint8_t *key, uint32_t key_length, uint64_t n,
                   blowfish_direction direction)
{
    CONTRACT(n % BLOWFISH_BLOCK_SIZE == 0, "a cipher run is whole blocks");
    stream_cursor &c = s->cursor;
    c.cipher_bytes += n;
    start_threads_for_work(s);
    bool scheduled = false;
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
        const uint64_t run = std::min(n, available) & ~(BLOWFISH_BLOCK_SIZE - 1);
        if (!scheduled) {
            schedule = cipher_take_schedule(&s->stage, key, key_length);
            scheduled = true;
        }
        const uint64_t end = c.position + run;
        const uint64_t handed = leave_handed_end(&c.plan, c.handed_end, end, PIECE);
        for (uint64_t at = c.position; at < end;) {
            // The pieces before the one at starts in hold none of what follows.
            const uint64_t piece_start = at - at % PIECE;
            hand_pieces(s, std::min(piece_start, handed));
            // Up to the first block that starts in the next piece.
            const uint64_t to_edge = piece_start + PIECE - at;
            const uint64_t length = std::min(end - at, (to_edge + BLOWFISH_BLOCK_SIZE - 1) &
                                                           ~(BLOWFISH_BLOCK_SIZE - 1));
            cipher_add(&s->stage, at, length, schedule, direction);
            at += length;
        }
        c.position = end;
        hand_pieces(s, handed);
        n -= run;
    }
}

bool stream_settle(stream *s)
{
    const stream_cursor &c = s->cursor;
    if (!c.threaded)
        return !c.write_failed;
    return (sync_wait_for(s->written_word, c.handed_end) & STREAM_FAILED) == 0;
}

stream_status stream_close(stream *s)
{
    stream_cursor &c = s->cursor;
    CONTRACT(s->opened, "a stream is closed once, after it is opened");
    bool failed = c.write_failed;
    if (c.threaded && !threads_stop(s))
        failed = true;
    c.threaded = false;
    cipher_publish(&s->stage); // alone, every job is done
    if (!failed && !ring_write(&s->bytes, c.handed_end, c.position))
        failed = true;
    c.handed_end = c.position;
    s->opened = false;
    if (failed)
        return stream_status::write_failed;
    return c.read_failed ? stream_status::read_failed : stream_status::ok;
}

uint64_t stream_key_schedules(const stream *s)
{
    return s->stage.caller.key_schedules;
}

uint64_t stream_worker_jobs(const stream *s)
{
    return s->stage.shared.by_workers.load(std::memory_order_relaxed);
}
