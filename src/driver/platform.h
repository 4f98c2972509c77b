// What the filter needs of the operating system beyond standard C.
#pragma once

#include <cstdio>

// Once at start-up: where writing to a closed pipe raises a signal, ignore it, so that such a
// write fails and takes the write-error path instead of ending the process silently.
void platform_startup();

// Switches a standard stream to binary mode, so that no byte is translated. Windows opens
// them as text streams; elsewhere streams have no text mode and this does nothing.
void platform_binary_mode(FILE *stream);
