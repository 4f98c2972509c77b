// What the filter needs of the operating system and its runtime beyond standard C.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr size_t OUTPUT_BUFFER_SIZE = 1048576;

// Once at start-up: where writing to a closed pipe raises a signal, ignore it, so that such a
// write fails and takes the write-error path instead of ending the process silently.
void platform_startup();

// Switches a standard stream to binary mode, so that no byte is translated. Windows opens
// them as text streams; elsewhere streams have no text mode and this does nothing.
void platform_binary_mode(FILE *stream);

// The buffer to hand setvbuf for standard output's OUTPUT_BUFFER_SIZE bytes: none where the
// runtime allocates the size asked for itself, a static one where it would ignore the size.
char *platform_output_buffer();

// The processors this process may run on (its affinity, not the machine's count); at least 1.
uint32_t platform_processor_count();
