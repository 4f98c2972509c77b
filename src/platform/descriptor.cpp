#include "platform/descriptor.h"

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// One call moves at most this much, which every platform's count type holds.
constexpr uint64_t MAX_CALL = 1u << 30;

int64_t read_once(int fd, uint8_t *data, uint64_t n)
{
#ifdef _WIN32
    return _read(fd, data, static_cast<unsigned int>(n));
#else
    return read(fd, data, static_cast<size_t>(n));
#endif
}

int64_t write_once(int fd, const uint8_t *data, uint64_t n)
{
#ifdef _WIN32
    return _write(fd, data, static_cast<unsigned int>(n));
#else
    return write(fd, data, static_cast<size_t>(n));
#endif
}

} // namespace

int64_t descriptor_read(int fd, uint8_t *data, uint64_t n)
{
    if (n > MAX_CALL)
        n = MAX_CALL;
    for (;;) {
        const int64_t count = read_once(fd, data, n);
        if (count >= 0)
            return count;
        if (errno != EINTR)
            return -1;
    }
}

int32_t descriptor_write(int fd, const uint8_t *data, uint64_t n)
{
    while (n != 0) {
        const int64_t count = write_once(fd, data, n < MAX_CALL ? n : MAX_CALL);
        if (count > 0) {
            data += count;
            n -= static_cast<uint64_t>(count);
        } else if (count == 0 || errno != EINTR) {
            return 0;
        }
    }
    return 1;
}
