// The -v lines on stderr: one for each container and one for each stretch of other data. Each
// waits until the stream's output is settled, so that it comes behind the output that a full
// buffer would have let go by then; none is said once a write has failed.
#pragma once

#include <cstdint>

#include "blowfish/blowfish.h"
#include "ktsr/transform.h"
#include "stream/stream.h"

// The line for a container that the transform has just passed, in the direction given.
void report_container(stream *s, const ktsr_report &report, blowfish_direction direction);

// The line for a stretch of other data; none for an empty one.
void report_other_data(stream *s, uint64_t other_data_count);

// The same for the last stretch, once the stream is closed and all of the output is out.
void report_other_data_at_end(uint64_t other_data_count);
