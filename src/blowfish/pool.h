// ECB over long buffers on several cores. The buffer is cut into block-aligned slices, which
// a small pool of worker threads and the caller take in turn; the call returns when every
// slice is done, so the caller sees the same bytes as from blowfish_ecb, only sooner.
#pragma once

#include <cstdint>

#include "blowfish/blowfish.h"

// Measured on a 15-core x86-64 machine (bench/blowfish_bench, parallel_ecb): below 32 KiB one
// thread is faster, since waking the workers costs more than they save; slices of 8 to 32 KiB
// do alike on the window's 1 MiB runs; a whole 128 MiB payload gains nothing past 12 threads.
inline constexpr uint64_t BLOWFISH_PARALLEL_MIN_LENGTH = 32768;
inline constexpr uint64_t BLOWFISH_PARALLEL_SLICE = 16384;
inline constexpr uint32_t BLOWFISH_PARALLEL_MAX_THREADS = 12;

// How many threads, the caller included, blowfish_ecb_parallel may use: at most
// BLOWFISH_PARALLEL_MAX_THREADS, and 1 (no workers, the default) for one processor. The
// workers start on first need.
void blowfish_pool_allow(uint32_t threads);

// blowfish_ecb, on up to the allowed threads for a buffer of BLOWFISH_PARALLEL_MIN_LENGTH or
// more; any shorter buffer, or a single allowed thread, takes the one-thread path.
void blowfish_ecb_parallel(const blowfish_ctx *ctx, uint8_t *data, uint64_t length,
                           blowfish_direction direction);

// The same with the thread count (the caller included) and the slice size given, whatever
// the length: for the tests and the benchmarks. A worker that cannot be started is no error:
// the slices are shared among those there are, down to the caller alone.
void blowfish_ecb_sliced(const blowfish_ctx *ctx, uint8_t *data, uint64_t length,
                         blowfish_direction direction, uint32_t threads, uint64_t slice);

// Buffers shared with the workers since the start of the run; the tests read this to see that
// long payloads take more than one thread when more are allowed.
uint64_t blowfish_pool_shared_jobs();
