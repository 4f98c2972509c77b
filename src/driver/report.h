// The -v lines on stderr: one for each container and one for each stretch of other data.
#pragma once

#include <cstdint>

#include "blowfish/blowfish.h"
#include "ktsr/ktsr.h"

// The line for a container that the transform has just passed, in the direction given.
void report_container(const ktsr_report &report, blowfish_direction direction);

// The line for a stretch of other data; none for an empty one.
void report_other_data(uint64_t other_data_count);
