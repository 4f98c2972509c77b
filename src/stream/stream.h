// The stream: the input, walked from the read position, and the output it leaves as. The caller
// (the scan loop and the container transform) asks for bytes at the read position, looks at them
// in place, and says what to do with the next bytes: consume what it has looked at, pass n
// unchanged, or pass n through the cipher under a key. Bytes it has passed are never looked at
// again. Output leaves in whole pieces (RING_PIECE_SIZE, a MiB in the tools) at the moments a
// full output buffer of one piece would let them go, and never waits for more input than the
// bytes it depends on.
//
// A process has one stream, opened over two descriptors and closed at the end of the input. It
// may run alone or with threads beside the caller; either way the bytes, their order and the
// moments at which they leave are the same.
#pragma once

#include <cstdint>

#include "blowfish/blowfish.h"

// The most bytes one request may ask to see together: a container header, a chunk's fields.
inline constexpr uint64_t STREAM_MAX_REQUEST = 64;

struct stream;

enum class stream_status {
    ok,           // every byte went out
    write_failed, // a write failed: the process must end now, saying nothing more
    read_failed,  // every byte read went out, but the input ended in a failed read
};

// Opens the process's stream over two descriptors (0 and 1 for the tools), widening them where
// they are pipes so that the programs at their other ends move a piece per wake-up. With more
// than one processor, threads may start when long work comes. One stream is open at a time.
stream *stream_open(int input, int output, uint32_t processors);

// Bytes available together at the read position. Waits for input first when fewer than want
// are there and the input has not ended; want is at most STREAM_MAX_REQUEST. Below want only once
// the input has ended (or a write failed); 0 only when no byte is left.
uint64_t stream_ensure(stream *s, uint64_t want);

// The read position; valid until the next stream_ensure, stream_pass or stream_cipher.
const uint8_t *stream_data(const stream *s);

// Input bytes consumed so far: the input offset of the byte at the read position.
uint64_t stream_offset(const stream *s);

// Marks n of the available bytes as done, unchanged: they are output.
void stream_consume(stream *s, uint64_t n);

// Passes the next n input bytes, or what the input still holds, through unchanged.
void stream_pass(stream *s, uint64_t n);

// Passes the next n input bytes (n a multiple of 8) through the cipher, under the key of
// key_length bytes (1 to 32), in the direction given; a last 1 to 7 bytes of input pass
// unchanged. The key is read before this returns.
void stream_cipher(stream *s, const uint8_t *key, uint32_t key_length, uint64_t n,
                   blowfish_direction direction);

// Waits until the output that a full buffer would have let go by now is out, so that a message
// on another stream comes behind it. False once a write has failed: then nothing more may be
// said, and the run ends as soon as it can.
bool stream_settle(stream *s);

// At the end of the input: writes the rest, ends the threads and closes the stream (not its
// descriptors). After write_failed the process must end at once.
stream_status stream_close(stream *s);

// Keys scheduled since the stream opened: a key that comes again right behind itself is not
// scheduled again. And jobs that cipher workers did, rather than the caller alone. The tests
// read these to see the stream's choices.
uint64_t stream_key_schedules(const stream *s);
uint64_t stream_worker_jobs(const stream *s);
