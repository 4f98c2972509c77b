// Generated inputs, many containers each: valid and malformed chunks, random keys, truncation,
// filler full of "K" and near-magics. For every one, the filter gives exactly what the
// in-memory model gives (so the length is kept and only the cipher ranges change), and the
// twin restores the input.
//
// The twin finds the same ranges because nothing the scan and the walk read is ever encrypted:
// headers pass unchanged, a chunk's tag, size and payload fields lie before its data_offset
// (at least 20), and other data is never touched. Both directions read the same fields of the
// same bytes, so both take the same decisions.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/expect.h"
#include "support/fixture.h"
#include "support/process.h"
#include "support/reference.h"

namespace {

using fixture::le32;

struct generator {
    std::mt19937 rng;

    uint32_t below(uint32_t n)
    {
        return n == 0 ? 0 : static_cast<uint32_t>(rng() % n);
    }

    std::string bytes(size_t n)
    {
        std::string s(n, '\0');
        for (char &c : s)
            c = static_cast<char>(rng());
        return s;
    }

    std::string other_data()
    {
        static const char *const pieces[] = {"K", "KT", "KTS", "KTSR", "R", "x", "\x09\xD4"};
        switch (below(4)) {
        case 0:
            return bytes(below(300));
        case 1:
            return std::string(below(200), 'K');
        default: {
            std::string s;
            for (uint32_t i = below(60); i > 0; --i)
                s += pieces[below(7)];
            return s;
        }
        }
    }

    std::string chunk_at(uint32_t offset)
    {
        const uint32_t kind = below(10);
        if (kind < 6) { // a stream chunk, usually valid, sometimes just off
            uint32_t data_offset = 20 + below(24);
            if (below(3) != 0)
                data_offset += (8 - (offset + data_offset) % 8) % 8;
            const uint32_t data_length = below(70);
            uint32_t chunk_size = data_offset + data_length + below(12);
            if (below(8) == 0)
                chunk_size = data_offset + data_length - below(3);
            std::string c = fixture::STREAM_TAG + le32(chunk_size) + bytes(4) + le32(data_offset) +
                            le32(data_length);
            return c + bytes(chunk_size > c.size() ? chunk_size - c.size() : 0);
        }
        if (kind < 9) {
            const uint32_t chunk_size = 8 + below(40);
            return fixture::OTHER_TAG + le32(chunk_size) + bytes(chunk_size - 8);
        }
        return bytes(below(12)); // a bad chunk start, most likely
    }

    std::string container()
    {
        std::string body;
        for (uint32_t i = below(6); i > 0; --i)
            body += chunk_at(static_cast<uint32_t>(64 + body.size()));
        fixture::header_fields f;
        f.size = f.size_copy = static_cast<uint32_t>(64 + body.size());
        if (below(10) == 0)
            f.size = f.size_copy = f.size + below(100); // claims more than it holds
        f.key = bytes(1 + below(35));
        f.key_length = below(12) == 0 ? static_cast<int>(below(256)) : -1;
        if (below(6) == 0)
            f.type_hash = bytes(4);
        return fixture::header(f) + body;
    }

    std::string input()
    {
        std::string s;
        for (uint32_t i = 1 + below(40); i > 0; --i)
            s += below(2) == 0 ? container() : other_data();
        if (below(3) == 0)
            s.resize(below(static_cast<uint32_t>(s.size()) + 1)); // truncated anywhere
        return s;
    }
};

TEST(RoundTrip, GeneratedInputsMatchTheModelAndComeBack)
{
    generator gen{std::mt19937(20261231)};
    const int inputs = testing_windows_build() ? 12 : 60;
    for (int i = 0; i < inputs; ++i) {
        const std::string input = gen.input();
        for (bool any_type : {false, true}) {
            SCOPED_TRACE("input " + std::to_string(i) + (any_type ? " with -a" : ""));
            std::vector<std::string> args = {"-v"};
            if (any_type)
                args.push_back("-a");
            const reference_result model = reference_filter(input, any_type, true);
            const tool_result encrypted = run_tool(tool::encrypt, input, args);
            expect_result(encrypted, model.out, model.report, 0);
            const tool_result decrypted = run_tool(tool::decrypt, encrypted.out, args);
            EXPECT_TRUE(same_bytes(decrypted.out, input));
            EXPECT_EQ(decrypted.status, 0);
        }
    }
}

} // namespace
