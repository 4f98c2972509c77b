// The scan loop: finds every container in the input and hands it to the transform; passes
// all other bytes through unchanged.
#pragma once

#include <cstdint>

#include "blowfish/blowfish.h"
#include "stream/stream.h"

// The options that the loop takes from the command line.
struct scan_options {
    bool any_type; // -a: accept any KTSR type hash
    bool verbose;  // -v: report on stderr
};

// Runs the loop over the stream to the end of the input; returns the count of other data behind the
// last container (the whole input when there is none), which the caller reports. Under verbose
// reports each stretch of other data before the container that ends it, and each container.
uint64_t scan_run(stream *s, blowfish_direction direction, scan_options options);
