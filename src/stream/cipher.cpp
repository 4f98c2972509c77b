#include "stream/cipher.h"

#include <algorithm>
#include <cstring>

#include "platform/contract.h"

namespace {

constexpr uint64_t PIECE = RING_PIECE_SIZE;

// ECB over the ring's bytes of [start, start + length), length whole blocks: a block that
// straddles the ring's end is gathered, enciphered and put back.
void ring_ecb(ring *r, const blowfish_ctx *ctx, uint64_t start, uint64_t length,
              blowfish_direction direction)
{
    uint8_t *const base = ring_slot(r, 0);
    const uint64_t at = start % RING_SIZE;
    if (at + length <= RING_SIZE) {
        blowfish_ecb(ctx, base + at, length, direction);
        return;
    }
    const uint64_t before_end = RING_SIZE - at;
    const uint64_t whole = before_end & ~(BLOWFISH_BLOCK_SIZE - 1);
    blowfish_ecb(ctx, base + at, whole, direction);
    uint64_t done = whole;
    uint64_t after = 0; // bytes at the ring's start taken by the straddling block
    if (const uint64_t tail = before_end - whole; tail != 0) {
        uint8_t block[BLOWFISH_BLOCK_SIZE];
        after = BLOWFISH_BLOCK_SIZE - tail;
        std::memcpy(block, base + at + whole, tail);
        std::memcpy(block + tail, base, after);
        blowfish_ecb(ctx, block, sizeof block, direction);
        std::memcpy(base + at + whole, block, tail);
        std::memcpy(base, block + tail, after);
        done += BLOWFISH_BLOCK_SIZE;
    }
    blowfish_ecb(ctx, base + after, length - done, direction);
}

// The context of the schedule keyed for generation: the first thread to need it keys it, any
// other waits for that keying.
const blowfish_ctx *schedule_ready(cipher_stage *c, uint32_t schedule, uint64_t generation)
{
    cipher_schedule &s = c->schedules[schedule];
    blowfish_ctx *ctx = &c->contexts[schedule];
    if (sync_load(s.ready) >= generation)
        return ctx;
    uint64_t claimed = generation - 1;
    if (s.claimed_generation.compare_exchange_strong(claimed, generation,
                                                     std::memory_order_acq_rel)) {
        blowfish_init(ctx, s.key, s.key_length);
        sync_store(s.ready, generation);
        return ctx;
    }
    // A generation before this one that nobody claimed had no job: this keying would never come.
    CONTRACT(claimed >= generation, "a keying follows the one before");
    sync_wait_for(s.ready, generation);
    return ctx;
}

// Does job n: every range of it, then counts it done in its schedule and in its piece. What it
// needs of the job is read first: once its piece counts it, the place may be filled again.
void run_job(cipher_stage *c, uint64_t n)
{
    cipher_job &job = c->jobs[n % CIPHER_JOBS];
    const uint64_t piece = job.piece;
    const uint32_t schedule = job.schedule;
    const blowfish_ctx *ctx = schedule_ready(c, schedule, job.generation);
    for (uint64_t r = job.first; r < job.first + job.ranges; ++r) {
        const cipher_blocks &range = c->ranges[r % CIPHER_RANGES];
        ring_ecb(c->bytes, ctx, piece * PIECE + range.at, range.length, job.direction);
    }
    job.finished.store(n + 1, std::memory_order_release);
    sync_add(c->schedules[schedule].done, 1);
    sync_add(c->pieces[piece % RING_PIECES].done, 1);
}

void offer(cipher_stage *c)
{
    if (c->created != (sync_load(c->published) & ~CIPHER_STOP))
        sync_store_wake_one(c->published, c->created);
    c->batch_bytes = 0;
}

// The open job is whole now: counted in its piece and its schedule, and done at once alone or
// offered with its batch.
void close_job(cipher_stage *c)
{
    if (!c->open)
        return;
    c->open = false;
    const uint64_t n = c->created++;
    const cipher_job &job = c->jobs[n % CIPHER_JOBS];
    ++c->pieces[job.piece % RING_PIECES].jobs;
    ++c->schedules[job.schedule].jobs;
    c->batch_bytes += c->open_bytes;
    if (!c->threaded)
        run_job(c, n);
    else if (c->batch_bytes >= CIPHER_BATCH)
        offer(c);
}

void open_job(cipher_stage *c, uint64_t piece, uint32_t schedule, blowfish_direction direction)
{
    const uint64_t n = c->created;
    cipher_job &job = c->jobs[n % CIPHER_JOBS];
    CONTRACT(job.finished.load(std::memory_order_acquire) + CIPHER_JOBS >= n + 1,
             "a job's place is filled only once the job last there is done");
    job.piece = piece;
    job.generation = c->schedules[schedule].generation;
    job.first = c->ranges_made;
    job.ranges = 0;
    job.schedule = schedule;
    job.direction = direction;
    c->open = true;
    c->open_bytes = 0;
    ++c->piece_jobs;
}

// Whether the open job takes a range of the piece, under the schedule, in the direction.
bool open_job_takes(const cipher_stage *c, uint64_t piece, uint32_t schedule,
                    blowfish_direction direction)
{
    if (!c->open)
        return false;
    const cipher_job &job = c->jobs[c->created % CIPHER_JOBS];
    return job.piece == piece && job.schedule == schedule && job.direction == direction &&
           job.ranges < CIPHER_JOB_RANGES && c->open_bytes < CIPHER_SLICE;
}

} // namespace

void cipher_reset(cipher_stage *c, ring *bytes)
{
    c->bytes = bytes;
    for (cipher_job &job : c->jobs)
        job.finished.store(0, std::memory_order_relaxed);
    for (cipher_schedule &s : c->schedules) {
        s.generation = 0;
        s.jobs = 0;
        sync_reset(s.done, 0);
        s.claimed_generation.store(0, std::memory_order_relaxed);
        sync_reset(s.ready, 0);
    }
    for (cipher_piece &p : c->pieces) {
        p.jobs = 0;
        sync_reset(p.done, 0);
    }
    sync_reset(c->published, 0);
    c->taken.store(0, std::memory_order_relaxed);
    c->by_workers.store(0, std::memory_order_relaxed);
    c->threaded = false;
    c->created = 0;
    c->ranges_made = 0;
    c->open = false;
    c->open_bytes = 0;
    c->batch_bytes = 0;
    c->piece = 0;
    c->piece_jobs = 0;
    c->piece_ranges = 0;
    c->current = 0;
    c->has_current = false;
    c->key_schedules = 0;
}

uint32_t cipher_take_schedule(cipher_stage *c, const uint8_t *key, uint32_t key_length)
{
    CONTRACT(key_length >= 1 && key_length <= CIPHER_MAX_KEY, "a key is 1 to 32 bytes");
    if (c->has_current) {
        const cipher_schedule &s = c->schedules[c->current];
        if (s.key_length == key_length && std::memcmp(s.key, key, key_length) == 0)
            return c->current;
    }
    const uint32_t next = c->has_current ? (c->current + 1) % CIPHER_SCHEDULES : 0;
    cipher_schedule &s = c->schedules[next];
    if (sync_load(s.done) < s.jobs) {
        cipher_publish(c);
        sync_wait_for(s.done, s.jobs);
    }
    // Every job under its key is done, so that key was keyed, unless it had no job.
    CONTRACT(sync_load(s.ready) == s.generation,
             "a schedule taken has a job before its place is taken again");
    std::memcpy(s.key, key, key_length);
    s.key_length = key_length;
    ++s.generation;
    c->current = next;
    c->has_current = true;
    ++c->key_schedules;
    return next;
}

void cipher_add(cipher_stage *c, uint64_t start, uint64_t length, uint32_t schedule,
                blowfish_direction direction)
{
    CONTRACT(length % BLOWFISH_BLOCK_SIZE == 0, "a cipher range is whole blocks");
    const uint64_t piece = start / PIECE;
    CONTRACT(length == 0 || start + length - BLOWFISH_BLOCK_SIZE < (piece + 1) * PIECE,
             "a cipher range lies in one piece but for a block that straddles its end");
    CONTRACT(schedule < CIPHER_SCHEDULES && c->schedules[schedule].generation != 0,
             "a cipher range is under a schedule taken");
    if (piece != c->piece) {
        c->piece = piece;
        c->piece_jobs = 0;
        c->piece_ranges = 0;
    }
    while (length != 0) {
        // Where the piece's places are all taken, the rest is the caller's.
        if (c->threaded && c->piece_ranges == CIPHER_PIECE_RANGES)
            break;
        if (!open_job_takes(c, piece, schedule, direction)) {
            close_job(c);
            if (c->threaded && c->piece_jobs == CIPHER_PIECE_JOBS)
                break;
            open_job(c, piece, schedule, direction);
        }
        const uint64_t take = std::min(length, CIPHER_SLICE - c->open_bytes);
        cipher_job &job = c->jobs[c->created % CIPHER_JOBS];
        cipher_blocks &range = c->ranges[c->ranges_made++ % CIPHER_RANGES];
        range.at = static_cast<uint32_t>(start - piece * PIECE);
        range.length = static_cast<uint32_t>(take);
        ++job.ranges;
        ++c->piece_ranges;
        c->open_bytes += take;
        start += take;
        length -= take;
    }
    if (length != 0) {
        const cipher_schedule &s = c->schedules[schedule];
        ring_ecb(c->bytes, schedule_ready(c, schedule, s.generation), start, length, direction);
    }
    if (!c->threaded)
        close_job(c); // alone, each range is done at once
}

void cipher_publish(cipher_stage *c)
{
    close_job(c);
    if (c->threaded)
        offer(c);
}

void cipher_go_threaded(cipher_stage *c)
{
    close_job(c);
    sync_reset(c->published, c->created);
    c->taken.store(c->created, std::memory_order_relaxed);
    c->threaded = true;
}

void cipher_stop(cipher_stage *c)
{
    cipher_publish(c);
    sync_store(c->published, c->created | CIPHER_STOP);
}

void cipher_stopped(cipher_stage *c)
{
    sync_reset(c->published, c->created); // nobody waits now; a run alone goes on from here
    c->threaded = false;
}

void cipher_work(cipher_stage *c)
{
    for (bool woken = false;;) {
        const uint64_t seen = sync_load(c->published);
        const uint64_t offered = seen & ~CIPHER_STOP;
        uint64_t n = c->taken.load(std::memory_order_relaxed);
        if (n < offered) {
            if (!c->taken.compare_exchange_weak(n, n + 1, std::memory_order_relaxed))
                continue;
            // A worker just woken passes the wake-up on where more is on offer, so that a batch
            // wakes sleepers one by one, each woken by a worker rather than by the caller.
            if (woken && n + 1 < offered)
                sync_wake_one(c->published);
            woken = false;
            run_job(c, n);
            c->by_workers.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        if (seen & CIPHER_STOP)
            return; // every job up to the stop is taken
        sync_wait_for(c->published, seen + 1);
        woken = true;
    }
}

bool cipher_piece_done(cipher_stage *c, uint64_t piece)
{
    const cipher_piece &p = c->pieces[piece % RING_PIECES];
    return sync_load(p.done) >= p.jobs;
}

void cipher_wait_piece(cipher_stage *c, uint64_t piece)
{
    cipher_piece &p = c->pieces[piece % RING_PIECES];
    sync_wait_for(p.done, p.jobs);
}
