// Writes examples/sample.bin to stdout: a small stream with one of everything the filter
// reports. In order: other data; a keyed stream container whose first stream chunk's payload
// is rounded up to whole blocks and whose second one's is clipped, then an ordinary chunk; more
// other data; a keyed container of another type, which only -a accepts; a container with key
// length 0; a keyed container whose second chunk claims more bytes than the container has;
// and a last line of other data.
#include <cstdio>
#include <string>

#include "support/fixture.h"

int main()
{
    using namespace fixture;
    const std::string text = "A sample stream for ktsr-encrypt and ktsr-decrypt.\n";
    header_fields other_type;
    other_type.key = "any-type-key";
    other_type.type_hash = "TYPE";
    header_fields no_key;
    no_key.key_length = 0;
    const std::string sample = text +
                               container("sample-key-16byt", {stream_chunk(24 + 1000, 24, 997, 21),
                                                              stream_chunk(24 + 501, 24, 501, 22),
                                                              chunk(OTHER_TAG, 200, 23)}) +
                               "Other data between the containers.\n" +
                               container(other_type, {stream_chunk(24 + 256, 24, 256, 24)}) +
                               container(no_key, {stream_chunk(24 + 128, 24, 128, 25)}) +
                               container("short", {stream_chunk(24 + 64, 24, 64, 26),
                                                   stream_chunk(4096, 24, 64, 27).substr(0, 100)}) +
                               "The end of the sample.\n";
    return std::fwrite(sample.data(), 1, sample.size(), stdout) == sample.size() &&
                   std::fflush(stdout) == 0
               ? 0
               : 1;
}
