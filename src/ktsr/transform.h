// The container transform: what it reads of the stream at once, and what it reports.
#pragma once

#include <cstdint>

#include "blowfish/blowfish.h"
#include "ktsr/format.h"
#include "stream/stream.h"

// The walk reads every field of a chunk from one peek of this many bytes, before the chunk's
// first transfer.
inline constexpr uint32_t KTSR_CHUNK_PEEK_SIZE = 32;
static_assert(KTSR_CHUNK_PEEK_SIZE >= KTSR_STREAM_CHUNK_HEADER_SIZE &&
                  KTSR_CHUNK_PEEK_SIZE >= KTSR_CHUNK_DATA_LENGTH_OFFSET + 4,
              "the chunk peek must cover every field the walk reads");
// The stream gives at most STREAM_MAX_REQUEST bytes together: a whole header, and a chunk's
// fields in one peek.
static_assert(KTSR_HEADER_SIZE <= STREAM_MAX_REQUEST && KTSR_CHUNK_PEEK_SIZE <= STREAM_MAX_REQUEST,
              "the stream must give a header and a chunk peek in one request");

// What the transform did with one container, for the caller to report.
struct ktsr_report {
    uint64_t container_start; // input offset of its magic
    uint32_t size;
    uint32_t key_length;
    uint32_t stream_chunk_count; // stream chunks whose payload went through the cipher
    bool key_usable; // key_length 1 to 30, so the chunks were walked; else it passed whole
};

// Needs a container, as ktsr_is_container has recognised it, at the stream's read position.
// Consumes that container (or what the input holds of it) and passes it on, its valid
// stream-chunk payloads through the cipher in the direction given.
ktsr_report ktsr_transform_container(stream *s, blowfish_direction direction);
