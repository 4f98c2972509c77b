// Reads and writes on the process's descriptors, straight to and from the caller's memory: no
// stream layer, no buffer of its own. An interrupted call is tried again.
#pragma once

#include <cstdint>

// Up to n bytes into data. Returns the count read, 0 at the end of the input, or -1 when the
// read failed. A pipe or a terminal may bring fewer than n before the end.
int64_t descriptor_read(int fd, uint8_t *data, uint64_t n);

// All n bytes, going on after a partial write. Returns 1 when every byte went out, 0 when a
// write failed (then an unknown part of them went out).
int32_t descriptor_write(int fd, const uint8_t *data, uint64_t n);
