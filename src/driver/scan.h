// The scan loop: finds every container in the input and hands it to the transform; passes
// all other bytes through unchanged.
#pragma once

#include <cstdint>

// Runs the loop to the end of the input; returns the count of other data behind the last
// container (the whole input when there is none). Under -v reports each stretch of other
// data before the container that ends it.
uint64_t scan_run(int32_t encrypt);

// The -v line for a stretch of other data.
void scan_report_other_data(uint64_t other_data_count);
