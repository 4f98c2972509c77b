// The threads beside the caller: the reader ahead of the read position, the writer behind it,
// and the cipher workers between them.
#pragma once

#include <cstdint>

#include "stream/stream.h"

// Starts the workers (as many as there are processors, up to CIPHER_MAX_WORKERS), then the
// writer, then the reader, with the counters at where the caller stands. Returns false, with
// none running, unless a worker, the writer and the reader all start.
bool threads_start(stream *s, uint32_t processors);

// Hands the writer the pieces below handed_end with the run's end, and waits for every thread
// to end, every job done; the input must have ended.
void threads_stop(stream *s, uint64_t handed_end);
