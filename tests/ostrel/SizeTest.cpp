/*
 * Checks the variable-length size prefix at its limits, both through Size directly and through
 * records that contain one. A table of values and bytes is run in both directions, then values too
 * large to encode and prefixes that are damaged or cut short are tried. Reading tests place a byte
 * after the prefix, because a wrong cursor position would otherwise go unnoticed.
 */
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/Size.hpp"
#include "tests/ostrel/Records.hpp"

namespace {

using namespace RecordsTest;
using ostrel::Size;

// A prefix of n bytes has 5 + 8 * (n - 1) value bits. Two bytes thus hold 13 bits and end at 8191,
// and seven bytes hold 53 bits, the most the format can express.
struct SizeCase {
    std::uint64_t value;
    const char* bytes;
};

// The examples, and both sides of every change of prefix length.
const SizeCase SIZE_CASES[] = {
    {0, "20"},
    {1, "21"},
    {5, "25"},
    {31, "3F"},
    {32, "40 20"},
    {300, "41 2C"},
    {8191, "5F FF"},
    {8192, "60 20 00"},
    {2097151, "7F FF FF"},
    {2097152, "80 20 00 00"},
    {536870911, "9F FF FF FF"},
    {536870912, "A0 20 00 00 00"},
    {(std::uint64_t{1} << 37) - 1, "BF FF FF FF FF"},
    {std::uint64_t{1} << 37, "C0 20 00 00 00 00"},
    {(std::uint64_t{1} << 45) - 1, "DF FF FF FF FF FF"},
    {std::uint64_t{1} << 45, "E0 20 00 00 00 00 00"},
    {(std::uint64_t{1} << 53) - 1, "FF FF FF FF FF FF FF"},
};

TEST(Size, EncodesAndDecodesEveryPrefixLength) {
    for (const auto& c : SIZE_CASES) {
        const auto expected = Hex(c.bytes);
        const auto made = Size::MakeSize(c.value);
        EXPECT_EQ(std::vector<std::uint8_t>(made.begin(), made.end()), expected) << c.value;
        // The length is computed from the value alone, so it must agree with what MakeSize really
        // produces.
        EXPECT_EQ(Size::GetLength(c.value), expected.size()) << c.value;
        EXPECT_EQ(EncodeField(Size(c.value)), expected) << c.value;

        // Followed by a marker byte: the prefix must consume exactly its own bytes.
        Pair<Size, std::uint8_t> decoded;
        auto withMarker = expected;
        // If the prefix took one byte too few or too many, mSecond would not come out as 0x99.
        withMarker.push_back(0x99);
        Decode(decoded, withMarker);
        EXPECT_EQ(decoded.mFirst.GetValue(), c.value) << c.bytes;
        EXPECT_EQ(decoded.mSecond, 0x99) << c.bytes;
    }
}

TEST(Size, TwoToTheFiftyThreeAndAboveAreRejectedBeforeAnythingIsWritten) {
    for (const std::uint64_t value : {std::uint64_t{1} << 53, std::uint64_t{1} << 60, ~std::uint64_t{0}}) {
        EXPECT_THROW(Size::MakeSize(value), std::length_error) << value;

        Field<Size> field;
        // Building the Size succeeds even for these values; the range is enforced when the field
        // is written.
        field.mValue = Size(value);
        EXPECT_THROW(field.ToBytes(), std::length_error) << value;
    }
    try {
        Size::MakeSize(std::uint64_t{1} << 53);
        // Reached only if MakeSize did not throw, so a missing exception cannot pass unnoticed.
        FAIL();
    } catch (const std::length_error& error) {
        EXPECT_STREQ(error.what(), "Size 9007199254740992 exceeds the largest size prefix (2^53 - 1)!");
    }
}

// For "60 20" the first byte announces three bytes with value bits 0; then comes 0x20, and the
// absent third byte counts as 0, giving 0x002000.
TEST(Size, MalformedPrefixesStayInsideTheBytes) {
    struct Case {
        const char* name;
        const char* bytes;
        std::uint64_t value;
        std::uint8_t next; // the byte read after the prefix; 0xEE when nothing is left
    };
    const Case cases[] = {
        // Length bits 0: reads as 0 and consumes the one byte.
        {"zero length bits", "00 07", 0, 0x07},
        {"zero length bits, value bits set", "1F 07", 0, 0x07},
        // Longer than what remains: the missing bytes read as zero.
        {"3 bytes announced, 2 present", "60 20", 0x2000, 0xEE},
        {"7 bytes announced, 1 present", "FF", std::uint64_t{0x1F} << 48, 0xEE},
        {"2 bytes announced, 1 present", "41", 0x100, 0xEE},
    };
    for (const auto& c : cases) {
        Pair<Size, std::uint8_t> decoded;
        // Preset so that an untouched field can be told from one that was read as zero.
        decoded.mSecond = 0xEE;
        Decode(decoded, Hex(c.bytes));
        EXPECT_EQ(decoded.mFirst.GetValue(), c.value) << c.name;
        EXPECT_EQ(decoded.mSecond, c.next) << c.name;
    }
}

} // namespace
