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

// Whether this thread is the first to need the schedule's keying for generation, which it is
// then to make; any other waits for that keying.
bool claims_keying(cipher_keying &keying, uint64_t generation)
{
    uint64_t before = generation - 1;
    if (keying.claimed.compare_exchange_strong(before, generation, std::memory_order_acq_rel))
        return true;
    // A generation before this one that nobody claimed had no job: this keying would never come.
    CONTRACT(before >= generation, "a keying follows the one before");
    return false;
}

// The context of the schedule keyed for generation, made here where this thread is the first
// to need it.
const blowfish_ctx *keyed(cipher_stage *c, uint32_t schedule, uint64_t generation)
{
    cipher_keying &keying = c->shared.keyings[schedule];
    blowfish_ctx *ctx = &c->contexts[schedule];
    if (sync_load(keying.ready) < generation) {
        if (claims_keying(keying, generation)) {
            const cipher_schedule &k = c->schedules[schedule];
            blowfish_init(ctx, k.key, k.key_length);
            sync_store(keying.ready, generation, sync_wakes::reached);
        } else {
            sync_wait_for(keying.ready, generation);
        }
    }
    return ctx;
}

// Whether job n's keying is still to be made, by whoever claims it first.
bool needs_keying(cipher_stage *c, uint64_t n)
{
    const cipher_job &job = c->jobs[n % CIPHER_JOBS];
    const cipher_keying &keying = c->shared.keyings[job.schedule];
    return sync_load(keying.ready) < job.generation &&
           keying.claimed.load(std::memory_order_relaxed) < job.generation;
}

// How many jobs from n (below end) to take together: where n needs a keying, it and those
// behind it that each need one of another schedule, up to BLOWFISH_INIT_LANES, so that their
// keyings are made side by side; else n alone.
uint32_t keying_run(cipher_stage *c, uint64_t n, uint64_t end)
{
    uint32_t count = 1;
    if (!needs_keying(c, n))
        return count;
    uint32_t schedules[BLOWFISH_INIT_LANES];
    schedules[0] = c->jobs[n % CIPHER_JOBS].schedule;
    for (; count < BLOWFISH_INIT_LANES && n + count < end && needs_keying(c, n + count); ++count) {
        const uint32_t schedule = c->jobs[(n + count) % CIPHER_JOBS].schedule;
        if (std::find(schedules, schedules + count, schedule) != schedules + count)
            break;
        schedules[count] = schedule;
    }
    return count;
}

// Does jobs [first, first + count) (count at most BLOWFISH_INIT_LANES): the keyings they need
// that nobody has claimed, claimed and made side by side, then every range of each, each job
// then counted done in its schedule and in its piece. What it needs of a job is read first: once
// its piece counts it, the place may be filled again.
void run_jobs(cipher_stage *c, uint64_t first, uint32_t count)
{
    CONTRACT(count <= BLOWFISH_INIT_LANES, "jobs done together have a lane each for a keying");
    cipher_shared &s = c->shared;
    blowfish_ctx *contexts[BLOWFISH_INIT_LANES] = {};
    const uint8_t *keys[BLOWFISH_INIT_LANES] = {};
    uint64_t key_lengths[BLOWFISH_INIT_LANES] = {};
    const cipher_job *claimed[BLOWFISH_INIT_LANES] = {};
    uint32_t keyings = 0;
    for (uint64_t n = first; n < first + count; ++n) {
        const cipher_job &job = c->jobs[n % CIPHER_JOBS];
        cipher_keying &keying = s.keyings[job.schedule];
        if (sync_load(keying.ready) >= job.generation || !claims_keying(keying, job.generation))
            continue;
        const cipher_schedule &k = c->schedules[job.schedule];
        contexts[keyings] = &c->contexts[job.schedule];
        keys[keyings] = k.key;
        key_lengths[keyings] = k.key_length;
        claimed[keyings++] = &job;
    }
    // Every keying claimed here is made before this thread waits for one claimed elsewhere.
    blowfish_init_many(contexts, keys, key_lengths, keyings);
    for (uint32_t i = 0; i < keyings; ++i)
        sync_store(s.keyings[claimed[i]->schedule].ready, claimed[i]->generation,
                   sync_wakes::reached);
    for (uint64_t n = first; n < first + count; ++n) {
        cipher_job &job = c->jobs[n % CIPHER_JOBS];
        const uint64_t piece = job.piece;
        const uint32_t schedule = job.schedule;
        const blowfish_ctx *ctx = keyed(c, schedule, job.generation);
        for (uint64_t r = job.first; r < job.first + job.ranges; ++r) {
            const cipher_blocks &range = c->ranges[r % CIPHER_RANGES];
            ring_ecb(c->bytes, ctx, piece * PIECE + range.at, range.length, job.direction);
        }
        job.finished.store(n + 1, std::memory_order_release);
        sync_add(s.keyings[schedule].done, 1);
        sync_add(s.places[piece % RING_PIECES].done, 1);
    }
}

// Whether a worker that has taken the jobs up to taken, of those offered, wakes one more: where
// two jobs or more are left for each worker awake. A worker just woken passes it on, so that a
// batch wakes sleepers one by one; of the others, one an offer starts that: a woken worker
// takes a while to run, and every take meanwhile would wake again, mostly nobody.
bool passes_wake_on(cipher_shared &s, uint64_t offered, uint64_t taken, bool woken)
{
    if (offered - taken < 2 * uint64_t{s.awake.load(std::memory_order_relaxed)})
        return false;
    if (woken)
        return true;
    uint64_t started = s.wake_started.load(std::memory_order_relaxed);
    return started < offered &&
           s.wake_started.compare_exchange_strong(started, offered, std::memory_order_relaxed);
}

// Alone: does every job made and not yet done, their keyings side by side where they can be.
void run_waiting(cipher_stage *c)
{
    cipher_caller &k = c->caller;
    while (k.done < k.created) {
        const uint32_t count = keying_run(c, k.done, k.created);
        run_jobs(c, k.done, count);
        k.done += count;
    }
}

// Offers every job made to the workers, waking one only where none is awake: a wake-up costs its
// waker a system call, and the caller is the one thread nobody can stand in for, so the workers
// wake each other as the jobs on offer grow. The store comes before the look at who is awake,
// and a worker says it sleeps before its last look at what is on offer: one of the two sees the
// other.
void offer(cipher_stage *c)
{
    cipher_caller &k = c->caller;
    cipher_shared &s = c->shared;
    k.batch_bytes = 0;
    if (!k.threaded) {
        run_waiting(c);
        return;
    }
    if (k.created == (sync_load(s.published) & ~CIPHER_STOP))
        return;
    sync_store(s.published, k.created, sync_wakes::nobody);
    if (s.awake.load(std::memory_order_seq_cst) == 0)
        sync_wake_one(s.published);
}

// The open job is whole now: counted in its piece and its schedule, and offered with its batch
// (alone, done with it).
void close_job(cipher_stage *c)
{
    cipher_caller &k = c->caller;
    if (!k.open)
        return;
    k.open = false;
    const uint64_t n = k.created++;
    const cipher_job &job = c->jobs[n % CIPHER_JOBS];
    ++c->shared.places[job.piece % RING_PIECES].jobs;
    ++c->schedules[job.schedule].jobs;
    k.batch_bytes += k.open_bytes;
    if (k.batch_bytes >= CIPHER_BATCH)
        offer(c);
}

void open_job(cipher_stage *c, uint64_t piece, uint32_t schedule, blowfish_direction direction)
{
    cipher_caller &k = c->caller;
    const uint64_t n = k.created;
    cipher_job &job = c->jobs[n % CIPHER_JOBS];
    CONTRACT(job.finished.load(std::memory_order_acquire) + CIPHER_JOBS >= n + 1,
             "a job's place is filled only once the job last there is done");
    job.piece = piece;
    job.generation = c->schedules[schedule].generation;
    job.first = k.ranges_made;
    job.ranges = 0;
    job.schedule = schedule;
    job.direction = direction;
    k.open = true;
    k.open_bytes = 0;
    ++k.piece_jobs;
}

// Whether the open job takes a range of the piece, under the schedule, in the direction.
bool open_job_takes(const cipher_stage *c, uint64_t piece, uint32_t schedule,
                    blowfish_direction direction)
{
    const cipher_caller &k = c->caller;
    if (!k.open)
        return false;
    const cipher_job &job = c->jobs[k.created % CIPHER_JOBS];
    return job.piece == piece && job.schedule == schedule && job.direction == direction &&
           job.ranges < CIPHER_JOB_RANGES && k.open_bytes < CIPHER_SLICE;
}

} // namespace

void cipher_reset(cipher_stage *c, ring *bytes)
{
    c->bytes = bytes;
    c->caller = cipher_caller{};
    for (cipher_schedule &k : c->schedules) {
        k.generation = 0;
        k.jobs = 0;
        k.jobs_when_taken = 0;
    }
    for (cipher_job &job : c->jobs)
        job.finished.store(0, std::memory_order_relaxed);
    cipher_shared &s = c->shared;
    sync_reset(s.published, 0);
    s.taken.store(0, std::memory_order_relaxed);
    s.awake.store(0, std::memory_order_relaxed);
    s.wake_started.store(0, std::memory_order_relaxed);
    s.by_workers.store(0, std::memory_order_relaxed);
    for (cipher_place &p : s.places) {
        p.jobs = 0;
        sync_reset(p.done, 0);
    }
    for (cipher_keying &keying : s.keyings) {
        sync_reset(keying.done, 0);
        keying.claimed.store(0, std::memory_order_relaxed);
        sync_reset(keying.ready, 0);
    }
}

uint32_t cipher_take_schedule(cipher_stage *c, const uint8_t *key, uint32_t key_length)
{
    CONTRACT(key_length >= 1 && key_length <= CIPHER_MAX_KEY, "a key is 1 to 32 bytes");
    cipher_caller &k = c->caller;
    if (k.has_current) {
        const cipher_schedule &current = c->schedules[k.current];
        if (current.key_length == key_length && std::memcmp(current.key, key, key_length) == 0)
            return k.current;
    }
    const uint32_t next = k.has_current ? (k.current + 1) % CIPHER_SCHEDULES : 0;
    cipher_schedule &place = c->schedules[next];
    // The key last there was keyed by its first job; one with no job would never be.
    CONTRACT(place.generation == 0 || place.jobs > place.jobs_when_taken,
             "a schedule taken has a job before its place is taken again");
    sync_word &done = c->shared.keyings[next].done;
    if (sync_load(done) < place.jobs) { // alone they are done
        cipher_publish(c);
        sync_wait_for(done, place.jobs);
    }
    std::memcpy(place.key, key, key_length);
    place.key_length = key_length;
    ++place.generation;
    place.jobs_when_taken = place.jobs;
    k.current = next;
    k.has_current = true;
    ++k.key_schedules;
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
    cipher_caller &k = c->caller;
    if (piece != k.piece) {
        k.piece = piece;
        k.piece_jobs = 0;
        k.piece_ranges = 0;
    }
    while (length != 0) {
        // Where the piece's places are all taken, the rest is the caller's.
        if (k.threaded && k.piece_ranges == CIPHER_PIECE_RANGES)
            break;
        if (!open_job_takes(c, piece, schedule, direction)) {
            close_job(c);
            if (k.threaded && k.piece_jobs == CIPHER_PIECE_JOBS)
                break;
            open_job(c, piece, schedule, direction);
        }
        const uint64_t take = std::min(length, CIPHER_SLICE - k.open_bytes);
        cipher_job &job = c->jobs[k.created % CIPHER_JOBS];
        cipher_blocks &range = c->ranges[k.ranges_made++ % CIPHER_RANGES];
        range.at = static_cast<uint32_t>(start - piece * PIECE);
        range.length = static_cast<uint32_t>(take);
        ++job.ranges;
        ++k.piece_ranges;
        k.open_bytes += take;
        start += take;
        length -= take;
    }
    if (length != 0)
        ring_ecb(c->bytes, keyed(c, schedule, c->schedules[schedule].generation), start, length,
                 direction);
}

void cipher_publish(cipher_stage *c)
{
    close_job(c);
    offer(c);
}

void cipher_go_threaded(cipher_stage *c)
{
    cipher_publish(c);
    cipher_shared &s = c->shared;
    sync_reset(s.published, c->caller.created);
    s.taken.store(c->caller.created, std::memory_order_relaxed);
    s.awake.store(0, std::memory_order_relaxed);
    s.wake_started.store(c->caller.created, std::memory_order_relaxed);
    c->caller.threaded = true;
}

void cipher_stop(cipher_stage *c)
{
    cipher_publish(c);
    sync_store(c->shared.published, c->caller.created | CIPHER_STOP, sync_wakes::reached);
}

void cipher_stopped(cipher_stage *c)
{
    sync_reset(c->shared.published, c->caller.created); // nobody waits now; alone from here
    c->caller.done = c->caller.created;
    c->caller.threaded = false;
}

void cipher_work(cipher_stage *c)
{
    cipher_shared &s = c->shared;
    uint64_t jobs_done = 0;
    s.awake.fetch_add(1, std::memory_order_seq_cst);
    bool woken = false;
    for (;;) {
        const uint64_t seen = sync_load(s.published);
        const uint64_t offered = seen & ~CIPHER_STOP;
        uint64_t n = s.taken.load(std::memory_order_relaxed);
        if (n < offered) {
            if (!s.taken.compare_exchange_weak(n, n + 1, std::memory_order_relaxed))
                continue;
            // Job n is this worker's now, and while it is not done no place behind it can be
            // filled again (the ring holds four pieces, a piece CIPHER_PIECE_JOBS jobs): the
            // jobs behind it may be looked at, and taken too where nobody has taken them yet.
            uint32_t count = keying_run(c, n, offered);
            if (uint64_t next = n + 1; count > 1 && !s.taken.compare_exchange_strong(
                                                        next, n + count, std::memory_order_relaxed))
                count = 1;
            if (passes_wake_on(s, offered, n + count, woken))
                sync_wake_one(s.published);
            woken = false;
            run_jobs(c, n, count);
            jobs_done += count;
            continue;
        }
        if (seen & CIPHER_STOP)
            break; // every job up to the stop is taken
        s.awake.fetch_sub(1, std::memory_order_seq_cst);
        sync_wait_for(s.published, seen + 1);
        s.awake.fetch_add(1, std::memory_order_seq_cst);
        woken = true;
    }
    s.awake.fetch_sub(1, std::memory_order_relaxed);
    s.by_workers.fetch_add(jobs_done, std::memory_order_relaxed);
}

bool cipher_piece_done(cipher_stage *c, uint64_t piece)
{
    const cipher_place &p = c->shared.places[piece % RING_PIECES];
    return sync_load(p.done) >= p.jobs;
}

void cipher_wait_piece(cipher_stage *c, uint64_t piece)
{
    cipher_place &p = c->shared.places[piece % RING_PIECES];
    sync_wait_for(p.done, p.jobs);
}
