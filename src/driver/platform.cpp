#include "driver/platform.h"

#ifdef _WIN32

#include <fcntl.h>
#include <io.h>

void platform_startup() {}

void platform_binary_mode(FILE *stream)
{
    _setmode(_fileno(stream), _O_BINARY);
}

#else

#include <csignal>

void platform_startup()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void platform_binary_mode(FILE *) {}

#endif
