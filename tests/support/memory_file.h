// In-memory files for the tests that drive the stream in-process: descriptors that read back
// what was written into them, with no file on disk.
#pragma once

#include <string>

// A descriptor holding bytes, positioned at their start.
int memory_file(const std::string &bytes);

// Everything the descriptor holds, whatever its position.
std::string memory_file_bytes(int fd);
