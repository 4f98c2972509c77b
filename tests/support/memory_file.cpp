/*
 * Keeps test bytes in Linux memfd descriptors, turning each failed system call into a
 * std::runtime_error.
 */
#include "support/memory_file.h"

#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int memory_file(const std::string &bytes)
{
    const int fd = memfd_create("ktsr-test", 0);
    if (fd < 0)
        throw std::runtime_error("memfd_create failed");
    // A short write fails too; without the rewind a read would start at the end.
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        lseek(fd, 0, SEEK_SET) != 0)
        throw std::runtime_error("writing a memory file failed");
    return fd;
}

std::string memory_file_bytes(int fd)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        throw std::runtime_error("fstat failed");
    std::string bytes(static_cast<size_t>(info.st_size), '\0');
    // pread leaves the descriptor's offset where its user left it.
    if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("reading a memory file failed");
    return bytes;
}
