// The worker pool behind blowfish_ecb_parallel. All state is one static object; the workers
// are started on first need and ended, joined, when the process exits.
//
// A job is a buffer cut into slices. The caller publishes it by raising job_word to the job's
// number; every thread that wants a slice claims the next one from claims, which holds the
// job's number beside the next slice's index, so that a worker woken late for an old job finds
// the number changed and claims nothing. The caller takes slices too, and then waits only for
// the slices in progress (done counts them off): never for a worker that has not yet woken,
// which on a busy machine may be a long time.
#include "blowfish/pool.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "sync/sync.h"

namespace {

constexpr uint32_t MAX_WORKERS = BLOWFISH_PARALLEL_MAX_THREADS - 1;

// One buffer's worth of work, set by the caller before it publishes the job; read only by a
// thread that has claimed one of its slices, before the slice is counted done.
struct pool_job {
    const blowfish_ctx *ctx;
    uint8_t *data;
    uint64_t length;
    uint64_t slice;
    uint64_t slices;
    blowfish_direction direction;
};

constexpr uint64_t QUIT = ~uint64_t{0};
constexpr uint32_t INDEX_BITS = 32;
constexpr uint64_t INDEX_MASK = (uint64_t{1} << INDEX_BITS) - 1;

// Every wait sleeps at once. Measured on a 15-processor Zen 3 machine with 128 MiB of payload,
// medians of 15 interleaved pairs: spinning for about 256 pauses before sleeping gained nothing
// for the caller and cost the workers 3% more processor time; spinning for 4096 on both sides
// took 8% off the wall time of an idle machine for 13% more processor time, which a busy
// machine pays from other programs' share.
struct pool_state {
    std::thread workers[MAX_WORKERS];
    uint32_t started = 0;
    uint32_t allowed = 1;
    pool_job job{};
    uint64_t number = 0;      // the last job's number; the caller's
    uint64_t shared_jobs = 0; // jobs handed to workers, read by the tests
    sync_word job_word;       // the number of the job on offer, or QUIT
    std::atomic<uint64_t> claims{0};
    sync_word done; // the current job's slices finished

    // Claims and encrypts slices of job `number` until none is left. claims counts the job's
    // slices not yet claimed; a thread reads the job only once it holds one of them, whose
    // claim's acquire sees the job that the caller set before it offered the claims.
    void run_slices(uint64_t job_number)
    {
        uint64_t claim = claims.load(std::memory_order_acquire);
        for (;;) {
            if (claim >> INDEX_BITS != job_number || (claim & INDEX_MASK) == 0)
                return;
            if (!claims.compare_exchange_weak(claim, claim - 1, std::memory_order_acquire))
                continue;
            const uint64_t offset = (job.slices - (claim & INDEX_MASK)) * job.slice;
            const uint64_t n = job.length - offset < job.slice ? job.length - offset : job.slice;
            blowfish_ecb(job.ctx, job.data + offset, n, job.direction);
            sync_add(done, 1);
            claim = claims.load(std::memory_order_acquire);
        }
    }

    void work()
    {
        for (uint64_t seen = 0;;) {
            seen = sync_wait_for(job_word, seen + 1);
            if (seen == QUIT)
                return;
            run_slices(seen);
        }
    }

    // Starts workers up to count, as far as the system lets it; returns how many of count
    // there are.
    uint32_t grow(uint32_t count)
    {
        for (; started < count; ++started) {
            try {
                workers[started] = std::thread([this] { work(); });
            } catch (const std::system_error &) {
                break;
            }
        }
        return started < count ? started : count;
    }

    ~pool_state()
    {
        sync_store(job_word, QUIT);
        for (uint32_t i = 0; i < started; ++i)
            workers[i].join();
    }
};

pool_state pool;

} // namespace

// blowfish_ecb_sliced holds the count to BLOWFISH_PARALLEL_MAX_THREADS.
void blowfish_pool_allow(uint32_t threads)
{
    pool.allowed = threads;
}

uint64_t blowfish_pool_shared_jobs()
{
    return pool.shared_jobs;
}

void blowfish_ecb_parallel(const blowfish_ctx *ctx, uint8_t *data, uint64_t length,
                           blowfish_direction direction)
{
    if (pool.allowed <= 1 || length < BLOWFISH_PARALLEL_MIN_LENGTH) {
        blowfish_ecb(ctx, data, length, direction);
        return;
    }
    blowfish_ecb_sliced(ctx, data, length, direction, pool.allowed, BLOWFISH_PARALLEL_SLICE);
}

void blowfish_ecb_sliced(const blowfish_ctx *ctx, uint8_t *data, uint64_t length,
                         blowfish_direction direction, uint32_t threads, uint64_t slice)
{
    // Workers beside the caller: none for a count of 0 or 1.
    const uint32_t wanted = threads <= 1                ? 0
                            : threads - 1 < MAX_WORKERS ? threads - 1
                                                        : MAX_WORKERS;
    // Slices of whole blocks, so that every block lies in one slice.
    slice = slice < BLOWFISH_BLOCK_SIZE ? BLOWFISH_BLOCK_SIZE : slice & ~(BLOWFISH_BLOCK_SIZE - 1);
    const uint64_t slices = (length + slice - 1) / slice;
    if (slices < 2 || wanted == 0 || pool.grow(wanted) == 0 || slices > INDEX_MASK) {
        blowfish_ecb(ctx, data, length, direction);
        return;
    }
    // Every slice of the last job is done, so no thread reads the job now.
    pool.job = {ctx, data, length, slice, slices, direction};
    const uint64_t number = ++pool.number;
    sync_store(pool.done, 0);
    pool.claims.store(number << INDEX_BITS | slices, std::memory_order_release);
    ++pool.shared_jobs;
    sync_store(pool.job_word, number);
    pool.run_slices(number);
    sync_wait_for(pool.done, slices);
}
