#include "driver/platform.h"

#ifdef _WIN32

#include <fcntl.h>
#include <io.h>

void platform_startup() {}

void platform_binary_mode(FILE *stream)
{
    _setmode(_fileno(stream), _O_BINARY);
}

// msvcrt allocates a buffer of the size given with a null buffer.
char *platform_output_buffer()
{
    return nullptr;
}

#else

#include <csignal>

void platform_startup()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void platform_binary_mode(FILE *) {}

// glibc ignores the size given with a null buffer and allocates only its default block (4 KiB
// on a pipe), so the buffer comes from here.
char *platform_output_buffer()
{
    static char buffer[OUTPUT_BUFFER_SIZE];
    return buffer;
}

#endif
