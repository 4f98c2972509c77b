#include "stream/cipher.h"

#include <cstring>
#include <system_error>

namespace {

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

// The schedule keyed for generation: the first thread to need it keys it, any other waits.
const blowfish_ctx *keyed(cipher_schedule *s, blowfish_ctx *ctx, uint64_t generation)
{
    if (sync_load(s->keyed) < generation) {
        uint64_t expected = generation - 1;
        if (s->keying.compare_exchange_strong(expected, generation, std::memory_order_acq_rel)) {
            blowfish_init(ctx, s->key, s->key_length);
            sync_store(s->keyed, generation);
        } else {
            sync_wait_for(s->keyed, generation);
        }
    }
    return ctx;
}

// Marks job `number` done and moves the frontier over every done job from where it stands. Two
// threads finishing neighbouring jobs at once each mark theirs and then look at the other's side:
// the marks and the frontier's moves are read-modify-writes and the looks sequentially
// consistent, all in one order, so one of the two sees both marks and moves the frontier past
// both. (A plain store there may pass the later load on some emulators, even sequentially
// consistent; a read-modify-write may not.)
void finish(cipher_stage *c, uint64_t number, uint64_t count)
{
    for (uint64_t n = number; n < number + count; ++n)
        c->jobs[n % CIPHER_JOBS].finished.exchange(n + 1, std::memory_order_seq_cst);
    for (;;) {
        const uint64_t f = c->frontier.value.load(std::memory_order_seq_cst);
        if (c->jobs[f % CIPHER_JOBS].finished.load(std::memory_order_seq_cst) != f + 1)
            return;
        sync_compare_store(c->frontier, f, f + 1);
    }
}

// The jobs from number on that one claim takes: the first, and those behind it under the same
// schedule while all of them together hold at most CIPHER_SLICE bytes. A length read here may be of
// a place that the caller is filling anew, when another thread has claimed and done the job
// meanwhile; the claim then fails, and the count is not used.
uint64_t gathered(const cipher_stage *c, uint64_t number, uint64_t offered)
{
    const cipher_job &first = c->jobs[number % CIPHER_JOBS];
    const uint32_t schedule = first.schedule.load(std::memory_order_relaxed);
    uint64_t count = 1;
    uint64_t bytes = first.length.load(std::memory_order_relaxed);
    while (number + count < offered) {
        const cipher_job &next = c->jobs[(number + count) % CIPHER_JOBS];
        bytes += next.length.load(std::memory_order_relaxed);
        if (bytes > CIPHER_SLICE || next.schedule.load(std::memory_order_relaxed) != schedule)
            break;
        ++count;
    }
    return count;
}

// Claims the next jobs on offer and does them; false when none is on offer. A worker just
// woken (pass_on) wakes one more where more is on offer, so that a batch wakes sleepers one by
// one, each woken by a worker rather than by the caller; a worker that is awake anyway takes
// the next jobs without waking anyone.
bool run_one(cipher_stage *c, bool worker, bool pass_on)
{
    uint64_t number = c->claimed.load(std::memory_order_acquire);
    uint64_t offered;
    uint64_t count;
    do {
        offered = sync_load(c->published) & ~CIPHER_STOP;
        if (number >= offered)
            return false;
        count = gathered(c, number, offered);
    } while (!c->claimed.compare_exchange_weak(number, number + count, std::memory_order_acq_rel));
    if (pass_on && number + count < offered)
        sync_wake_one(c->published);
    for (uint64_t n = number; n < number + count; ++n) {
        const cipher_job &job = c->jobs[n % CIPHER_JOBS];
        const uint32_t schedule = job.schedule.load(std::memory_order_relaxed);
        const blowfish_ctx *ctx =
            keyed(&c->schedules[schedule], &c->contexts[schedule], job.generation);
        ring_ecb(c->bytes, ctx, job.start, job.length.load(std::memory_order_relaxed),
                 job.direction);
    }
    if (worker)
        c->worker_jobs.fetch_add(count, std::memory_order_relaxed);
    finish(c, number, count);
    return true;
}

void work(cipher_stage *c)
{
    for (bool woken = false;;) {
        const uint64_t seen = sync_load(c->published);
        if (run_one(c, true, woken)) {
            woken = false;
            continue;
        }
        if (seen & CIPHER_STOP)
            return; // every job up to the stop is claimed
        sync_wait_for(c->published, seen + 1);
        woken = true;
    }
}

// Until the first `jobs` jobs are done: threaded, asleep; alone, doing them.
void until_done(cipher_stage *c, uint64_t jobs, bool threaded)
{
    cipher_publish(c);
    if (threaded) {
        sync_wait_for(c->frontier, jobs);
        return;
    }
    while (sync_load(c->frontier) < jobs && run_one(c, false, false)) {
    }
}

} // namespace

void cipher_reset(cipher_stage *c, ring *bytes)
{
    c->bytes = bytes;
    for (cipher_job &job : c->jobs)
        job.finished.store(0, std::memory_order_relaxed);
    for (cipher_schedule &s : c->schedules) {
        s.generation = 0;
        s.last_job = 0;
        s.keying.store(0, std::memory_order_relaxed);
        sync_reset(s.keyed, 0);
    }
    sync_reset(c->published, 0);
    c->claimed.store(0, std::memory_order_relaxed);
    sync_reset(c->frontier, 0);
    c->worker_jobs.store(0, std::memory_order_relaxed);
    c->created = 0;
    c->batch_bytes = 0;
    c->current = 0;
    c->has_current = false;
    c->key_schedules = 0;
    c->started = 0;
}

uint32_t cipher_take_schedule(cipher_stage *c, const uint8_t *key, uint32_t key_length,
                              bool threaded)
{
    if (c->has_current) {
        const cipher_schedule &s = c->schedules[c->current];
        if (s.key_length == key_length && std::memcmp(s.key, key, key_length) == 0)
            return c->current;
    }
    const uint32_t next = c->has_current ? (c->current + 1) % CIPHER_SCHEDULES : 0;
    cipher_schedule &s = c->schedules[next];
    if (sync_load(c->frontier) < s.last_job) {
        // Wait for half the places at once, so that a run of new keys wakes the caller once
        // for many of them: the places behind this one were taken after it.
        const uint64_t later =
            c->schedules[(next + CIPHER_SCHEDULES / 2 - 1) % CIPHER_SCHEDULES].last_job;
        until_done(c, later > s.last_job ? later : s.last_job, threaded);
    }
    std::memcpy(s.key, key, key_length);
    s.key_length = key_length;
    ++s.generation;
    c->current = next;
    c->has_current = true;
    ++c->key_schedules;
    return next;
}

void cipher_add_job(cipher_stage *c, uint64_t start, uint32_t length, uint32_t schedule,
                    blowfish_direction direction, bool threaded)
{
    const uint64_t number = c->created;
    // Its place is free once the job CIPHER_JOBS before it is done; half the places at once.
    if (number >= CIPHER_JOBS && sync_load(c->frontier) < number - CIPHER_JOBS + 1)
        until_done(c, number - CIPHER_JOBS / 2 + 1, threaded);
    cipher_job &job = c->jobs[number % CIPHER_JOBS];
    cipher_schedule &s = c->schedules[schedule];
    job.start = start;
    job.length.store(length, std::memory_order_relaxed);
    job.schedule.store(schedule, std::memory_order_relaxed);
    job.generation = s.generation;
    job.direction = direction;
    s.last_job = number + 1;
    c->created = number + 1;
    c->batch_bytes += length;
    if (!threaded)
        until_done(c, number + 1, false);
}

void cipher_publish(cipher_stage *c)
{
    if (c->created != (sync_load(c->published) & ~CIPHER_STOP))
        sync_store_wake_one(c->published, c->created);
    c->batch_bytes = 0;
}

uint32_t cipher_start_workers(cipher_stage *c, uint32_t count)
{
    if (count > CIPHER_MAX_WORKERS)
        count = CIPHER_MAX_WORKERS;
    for (; c->started < count; ++c->started) {
        try {
            c->workers[c->started] = std::thread(work, c);
        } catch (const std::system_error &) {
            break;
        }
    }
    return c->started;
}

void cipher_stop_workers(cipher_stage *c)
{
    sync_store(c->published, c->created | CIPHER_STOP);
    for (uint32_t i = 0; i < c->started; ++i)
        c->workers[i].join();
    c->started = 0;
    sync_reset(c->published, c->created); // nobody waits now; a run alone goes on from here
    c->batch_bytes = 0;
}

void cipher_wait_done(cipher_stage *c, uint64_t jobs)
{
    sync_wait_for(c->frontier, jobs);
}
