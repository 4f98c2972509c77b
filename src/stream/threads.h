// The threads beside the caller: the reader ahead of the read position, the writer behind it,
// and the cipher workers between them. Their handles are this file's own: one stream runs
// threads at a time.
#pragma once

#include <cstdint>

#include "stream/state.h"

// Starts the workers (as many as there are processors, up to CIPHER_MAX_WORKERS), then the
// writer, then the reader, with the words at where the caller stands. Returns false, with none
// running and the stage alone again, unless a worker, the writer and the reader all start.
bool threads_start(stream *s, uint32_t processors);

// Hands the writer the pieces handed so far with the run's end, and waits for every thread to
// end, every job done; the input must have ended. Returns false when a write failed.
bool threads_stop(stream *s);
