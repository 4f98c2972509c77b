// The little-endian reader and the container recognition test.
#include <gtest/gtest.h>

#include <string>

#include "ktsr/format.h"
#include "support/cases.h"
#include "support/fixture.h"

namespace {

// The pointer borrows the string's buffer, so it holds only while the string lives unchanged; a
// temporary passed in lasts to the end of the full expression, which covers a call made within it.
const uint8_t *bytes_of(const std::string &s)
{
    return reinterpret_cast<const uint8_t *>(s.data());
}

TEST(ReadLe32, ByteOrderAndAnyAlignment)
{
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end.
    const std::string data("\x00\x40\x00\x00\x00\x00\x00\x00\x40\xFF\xFE\xFD\xFC", 13);
    // Bytes 1 to 4 are 40 00 00 00: the lowest address holds the lowest byte, giving 0x40, or 64.
    // From offset 5 the 40 comes last and lands in the top byte.
    EXPECT_EQ(read_le32(bytes_of(data) + 1), 64u);
    EXPECT_EQ(read_le32(bytes_of(data) + 5), 0x40000000u);
    EXPECT_EQ(read_le32(bytes_of(data) + 9), 0xFCFDFEFFu); // high bytes stay unsigned
    for (size_t shift = 0; shift < 8; ++shift) {
        const std::string moved = std::string(shift, '\x7F') + fixture::le32(0x89ABCDEFu);
        EXPECT_EQ(read_le32(bytes_of(moved) + shift), 0x89ABCDEFu) << "at offset " << shift;
    }
}

struct header_case {
    const char *name;
    fixture::header_fields fields;
    bool expected;
    bool expected_with_any_type;
};

// Fields not set here keep the fixture's defaults, so a case differs from them only in what it
// names.
fixture::header_fields with_sizes(uint32_t size, uint32_t size_copy)
{
    fixture::header_fields f;
    f.size = size;
    f.size_copy = size_copy;
    return f;
}

// The sizes are equal and above the minimum of 64, so that the type alone decides the result.
fixture::header_fields with_type(const std::string &type)
{
    fixture::header_fields f = with_sizes(128, 128);
    f.type_hash = type;
    return f;
}

fixture::header_fields with_magic(const std::string &magic)
{
    fixture::header_fields f = with_sizes(128, 128);
    f.magic = magic;
    return f;
}

using cases::PrintTo;

class IsContainer : public testing::TestWithParam<header_case> {};

TEST_P(IsContainer, WithAndWithoutAnyType)
{
    const header_case &c = GetParam();
    const std::string header = fixture::header(c.fields);
    // The recogniser takes a pointer without a length, so a short header must stop the test before
    // it is read.
    ASSERT_EQ(header.size(), 64u);
    EXPECT_EQ(ktsr_is_container(bytes_of(header), false), c.expected);
    EXPECT_EQ(ktsr_is_container(bytes_of(header), true), c.expected_with_any_type);
}

// 64 is the smallest size accepted. The copy cases differ in a single bit at either end of the
// word (0x80000040 against 0x40 in bit 31, 0x1001 against 0x1000 in bit 0), so a comparison of
// only part of it would fail. A wrong type is the only fault that accepting any type excuses.
INSTANTIATE_TEST_SUITE_P(
    Headers, IsContainer,
    testing::Values(header_case{"size64", with_sizes(64, 64), true, true},
                    header_case{"size63", with_sizes(63, 63), false, false},
                    header_case{"size0", with_sizes(0, 0), false, false},
                    header_case{"sizeMax", with_sizes(0xFFFFFFFF, 0xFFFFFFFF), true, true},
                    header_case{"copyOneMore", with_sizes(64, 65), false, false},
                    header_case{"copyHighBit", with_sizes(0x80000040, 0x40), false, false},
                    header_case{"copyLowBit", with_sizes(0x1001, 0x1000), false, false},
                    header_case{"lowerCaseMagic", with_magic("ktsr"), false, false},
                    header_case{"oneLetterOff", with_magic("KTSr"), false, false},
                    header_case{"reversedType", with_type(std::string("\xFC\xDD\x94\x02", 4)),
                                false, true},
                    header_case{"zeroType", with_type(std::string(4, '\0')), false, true}),
    cases::case_name());

TEST(IsContainer, BytesOutsideTheTestedFieldsNeverMatter)
{
    const std::string base = fixture::header(with_sizes(4096, 4096));
    ASSERT_TRUE(ktsr_is_container(bytes_of(base), false));
    for (size_t at : {8u, 15u, 23u, 32u, 33u, 50u, 62u, 63u}) {
        // Whatever the byte held before, at least two of these three values change it.
        for (int value : {0x00, 0x4B, 0xFF}) {
            std::string h = base;
            h[at] = static_cast<char>(value);
            EXPECT_TRUE(ktsr_is_container(bytes_of(h), false)) << "byte " << at << " = " << value;
        }
    }
    // key_length 0 and 255 are recognised like any other.
    fixture::header_fields keyless = with_sizes(64, 64);
    keyless.key_length = 0;
    EXPECT_TRUE(ktsr_is_container(bytes_of(fixture::header(keyless)), false));
    keyless.key_length = 255;
    EXPECT_TRUE(ktsr_is_container(bytes_of(fixture::header(keyless)), false));
}

} // namespace
