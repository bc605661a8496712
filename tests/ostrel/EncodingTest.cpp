/*
 * Encodes single fields through EncodeField and compares them with hand-written bytes, which pins
 * the wire format down to the last bit. Two further tests go the whole way round: a value is
 * encoded, decoded into a fresh record and compared with where it began. Expected bytes are built
 * with Hex for literal parts and Repeated for long runs, joined by Concat. A failure in the table
 * points to a changed format, while a failure only in the round trips points to reading and
 * writing that no longer agree.
 */
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ostrel/Records.hpp"

namespace {

using namespace RecordsTest;

// Parentheses matter here: they select the count-and-value constructor, whereas braces would make
// a two-element vector.
std::vector<std::uint8_t> Repeated(std::size_t aCount, std::uint8_t aByte) {
    return std::vector<std::uint8_t>(aCount, aByte);
}

// Strings, paths, nested records and sizes begin with a prefix whose top three bits give its own
// length in bytes and whose other bits hold the value, highest first. So 300 = 0x012C becomes 0x40
// | 0x01 = 41, then 2C. Fixed-width numbers have no prefix and are little-endian, which is why the
// same 300 as a uint64_t starts with 2C 01.
TEST(Encoding, EachFieldKindHasItsExactBytes) {
    struct Case {
        const char* name;
        // Rows encode different types, so each wraps its call in the same signature and runs it
        // only inside the loop.
        std::function<std::vector<std::uint8_t>()> encode;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty string", [] { return EncodeField(std::string()); }, Hex("20")},
        {"empty path", [] { return EncodeField(std::filesystem::path()); }, Hex("20")},
        {"size 0", [] { return EncodeField(ostrel::Size(0)); }, Hex("20")},
        {"31-byte string", [] { return EncodeField(std::string(31, 'a')); }, Concat({Hex("3F"), Repeated(31, 'a')})},
        {"32-byte string", [] { return EncodeField(std::string(32, 'a')); }, Concat({Hex("40 20"), Repeated(32, 'a')})},
        {"300-byte string", [] { return EncodeField(std::string(300, 'a')); },
         Concat({Hex("41 2C"), Repeated(300, 'a')})},
        {"string bytes untouched", [] { return EncodeField(std::string("a\0\xff", 3)); }, Hex("23 61 00 FF")},
        {"UTF-8 path", [] { return EncodeField(std::filesystem::path("d/é")); }, Hex("24 64 2F C3 A9")},
        {"absent optional<uint64_t>", [] { return EncodeField(std::optional<std::uint64_t>()); }, Hex("20")},
        {"optional<uint64_t> 5", [] { return EncodeField(std::optional<std::uint64_t>(5)); },
         Hex("21 05 00 00 00 00 00 00 00")},
        {"optional<string> \"hi\"", [] { return EncodeField(std::optional<std::string>("hi")); }, Hex("21 22 68 69")},
        {"uint8_t", [] { return EncodeField(std::uint8_t{0xAB}); }, Hex("AB")},
        {"bool true", [] { return EncodeField(true); }, Hex("01")},
        {"bool false", [] { return EncodeField(false); }, Hex("00")},
        {"8-bit enumeration", [] { return EncodeField(Colour::GREEN); }, Hex("02")},
        {"uint64_t little-endian", [] { return EncodeField(std::uint64_t{0x0102030405060708}); },
         Hex("08 07 06 05 04 03 02 01")},
        {"uint64_t 300", [] { return EncodeField(std::uint64_t{300}); }, Hex("2C 01 00 00 00 00 00 00")},
        {"int64_t -2", [] { return EncodeField(std::int64_t{-2}); }, Hex("FE FF FF FF FF FF FF FF")},
        {"double 1.0", [] { return EncodeField(1.0); }, Hex("00 00 00 00 00 00 F0 3F")},
        {"double -0.0", [] { return EncodeField(-0.0); }, Hex("00 00 00 00 00 00 00 80")},
        {"GUID in stored order",
         [] { return EncodeField(IPC::Utilities::GUID::FromString("00010203-0405-0607-0809-0a0b0c0d0e0f")); },
         Hex("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F")},
        {"nested record",
         [] {
             // The record's body is 8 bytes of number plus 21 41 for the text, 10 in all, so its
             // prefix is 0x20 | 10 = 2A.
             Field<Inner> field;
             field.mValue.mNumber = 5;
             field.mValue.mText = "A";
             return field.ToBytes();
         },
         Hex("2A 05 00 00 00 00 00 00 00 21 41")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.encode(), c.bytes) << c.name;
    }
}

TEST(Encoding, EveryKindRoundTrips) {
    auto original = Filled();
    const auto bytes = Encode(original);

    Everything decoded;
    Decode(decoded, bytes);
    EXPECT_TRUE(decoded == original);

    // The encoding of what was read is the same bytes again.
    EXPECT_EQ(Encode(decoded), bytes);
}

TEST(Encoding, DoublesKeepTheirExactBits) {
    // The values include the smallest subnormal, infinity and a NaN, where a conversion through
    // text or a narrower type would lose bits.
    for (const double value :
         {0.1, -1e308, 5e-324, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        Field<double> decoded;
        Decode(decoded, EncodeField(value));
        // Comparing bit patterns is needed because a NaN never equals itself as a double.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(decoded.mValue), std::bit_cast<std::uint64_t>(value)) << value;
    }
}

} // namespace
