// The KTSR container format: header layout, chunk layout, the numbers' byte order, recognition
// of a container start and the search for its magic. Bytes in memory only: no stream here.
#pragma once

#include <cstdint>

inline constexpr uint32_t KTSR_HEADER_SIZE = 64;
inline constexpr uint8_t KTSR_MAGIC[4] = {0x4B, 0x54, 0x53, 0x52}; // "KTSR"
inline constexpr uint8_t KTSR_STREAM_TYPE_HASH[4] = {0x02, 0x94, 0xDD, 0xFC};
inline constexpr uint32_t KTSR_MAX_KEY_LENGTH = 30;

// Header field offsets, from the first byte of the magic.
inline constexpr uint32_t KTSR_TYPE_HASH_OFFSET = 4;
inline constexpr uint32_t KTSR_SIZE_OFFSET = 24;
inline constexpr uint32_t KTSR_SIZE_COPY_OFFSET = 28;
inline constexpr uint32_t KTSR_KEY_LENGTH_OFFSET = 32;
inline constexpr uint32_t KTSR_KEY_OFFSET = 33;

// Chunks: tag and chunk_size in every chunk; a stream chunk adds data_offset and data_length.
inline constexpr uint32_t KTSR_CHUNK_HEADER_SIZE = 8;
inline constexpr uint32_t KTSR_STREAM_CHUNK_HEADER_SIZE = 20;
inline constexpr uint8_t KTSR_STREAM_CHUNK_TAG[4] = {0x09, 0xD4, 0xF4, 0x15};
inline constexpr uint32_t KTSR_CHUNK_SIZE_OFFSET = 4;
inline constexpr uint32_t KTSR_CHUNK_DATA_OFFSET_OFFSET = 12;
inline constexpr uint32_t KTSR_CHUNK_DATA_LENGTH_OFFSET = 16;

// Every number of the format: little-endian, byte by byte, at any alignment.
inline uint32_t read_le32(const uint8_t *bytes)
{
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

// True when the 64 bytes at p open a container: magic, the stream type hash (any type hash with
// any_type), and a size of at least 64 given twice alike. Reads bytes 0 to 31 only.
bool ktsr_is_container(const uint8_t *p, bool any_type);

// Offset of the first "KTSR" that starts in p[0, n), or n when there is none. Reads up to
// p[n + 2], which the caller must hold.
uint64_t ktsr_find_magic(const uint8_t *p, uint64_t n);
