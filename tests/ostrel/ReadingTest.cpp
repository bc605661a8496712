#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ostrel/Records.hpp"

namespace {

using namespace RecordsTest;

TEST(Reading, NoBytesLeaveEveryFieldAsItWas) {
    auto record = Filled();
    Decode(record, {});
    EXPECT_TRUE(record == Filled());
}

TEST(Reading, AShorterRecordKeepsItsMissingTail) {
    auto full = Filled();
    const auto bytes = Encode(full);

    // Cut right after the nested record: byte, bool, colour, 8, 8, 8, 16, "hello", then the nested record.
    const std::size_t head = 1 + 1 + 1 + 8 + 8 + 8 + 16 + 6 + (1 + 8 + 3);
    Everything decoded;
    decoded.mPath = "kept";
    decoded.mChecksum = 99;
    decoded.mCount = ostrel::Size(4);
    Decode(decoded, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + head));
    EXPECT_EQ(decoded.mText, "hello");
    EXPECT_EQ(decoded.mInner.mText, "in");
    EXPECT_EQ(decoded.mPath.string(), "kept");
    EXPECT_EQ(decoded.mChecksum, 99u);
    EXPECT_EQ(decoded.mCount.GetValue(), 4u);
}

TEST(Reading, TrailingBytesAreIgnored) {
    auto full = Filled();
    auto bytes = Encode(full);
    bytes.insert(bytes.end(), {0x21, 0x41, 0xFF, 0x00});
    Everything decoded;
    Decode(decoded, bytes);
    EXPECT_TRUE(decoded == full);
}

TEST(Reading, FieldsCutShortTakeOnlyTheBytesThatArePresent) {
    // Each case: a truncated first field, and a second field that must stay
    // untouched because the first one reached the end.
    {
        Pair<std::uint64_t, std::uint8_t> decoded;
        decoded.mFirst = 0xAAAAAAAAAAAAAAAA;
        decoded.mSecond = 0xEE;
        Decode(decoded, Hex("05 01 02"));
        EXPECT_EQ(decoded.mFirst, 0x020105u);
        EXPECT_EQ(decoded.mSecond, 0xEE);
    }
    {
        Pair<IPC::Utilities::GUID, std::uint8_t> decoded;
        decoded.mSecond = 0xEE;
        Decode(decoded, Hex("01 02 03"));
        EXPECT_EQ(decoded.mFirst.ToString(), "01020300-0000-0000-0000-000000000000");
        EXPECT_EQ(decoded.mSecond, 0xEE);
    }
    {
        // Announces 1000 bytes, holds 2.
        Pair<std::string, std::uint8_t> decoded;
        decoded.mSecond = 0xEE;
        Decode(decoded, Hex("43 E8 41 42"));
        EXPECT_EQ(decoded.mFirst, "AB");
        EXPECT_EQ(decoded.mSecond, 0xEE);
    }
    {
        // The largest prefix there is, with nothing after it.
        Pair<std::filesystem::path, std::uint8_t> decoded;
        decoded.mFirst = "before";
        decoded.mSecond = 0xEE;
        Decode(decoded, Hex("FF FF FF FF FF FF FF"));
        EXPECT_EQ(decoded.mFirst.string(), "");
        EXPECT_EQ(decoded.mSecond, 0xEE);
    }
    {
        // A string whose prefix is itself cut short.
        Field<std::string> decoded;
        decoded.mValue = "before";
        Decode(decoded, Hex("60"));
        EXPECT_EQ(decoded.mValue, "");
    }
}

TEST(Reading, OptionalFlags) {
    struct Case {
        const char* name;
        const char* bytes;
        std::optional<std::uint64_t> before;
        std::optional<std::uint64_t> after;
    };
    const Case cases[] = {
        {"absent leaves an engaged value", "20", 7, 7},
        {"absent leaves an empty one", "20", std::nullopt, std::nullopt},
        {"present", "21 05 00 00 00 00 00 00 00", std::nullopt, 5},
        {"present, value missing, reads 0", "21", 7, 0},
        {"present, value cut short", "21 05 01", std::nullopt, 0x0105},
        {"any non-zero flag counts as present", "25 09", std::nullopt, 9},
        {"no bytes at all", "", 7, 7},
    };
    for (const auto& c : cases) {
        Field<std::optional<std::uint64_t>> decoded;
        decoded.mValue = c.before;
        Decode(decoded, Hex(c.bytes));
        EXPECT_EQ(decoded.mValue, c.after) << c.name;
    }
}

TEST(Reading, ANestedRecordReadsExactlyTheBytesItsPrefixAnnounces) {
    // Announces 12: the inner record's 8 + 2 bytes and 2 it does not know.
    // The outer cursor still moves past all 12.
    Pair<Inner, std::uint8_t> longer;
    Decode(longer, Hex("2C 05 00 00 00 00 00 00 00 21 41 DD DD 77"));
    EXPECT_EQ(longer.mFirst.mNumber, 5u);
    EXPECT_EQ(longer.mFirst.mText, "A");
    EXPECT_EQ(longer.mSecond, 0x77);

    // Announces 6: the inner record sees only those, not the outer bytes after them.
    Pair<Inner, std::uint8_t> shorter;
    shorter.mFirst.mText = "kept";
    Decode(shorter, Hex("26 01 02 03 04 05 06 77"));
    EXPECT_EQ(shorter.mFirst.mNumber, 0x060504030201u);
    EXPECT_EQ(shorter.mFirst.mText, "kept");
    EXPECT_EQ(shorter.mSecond, 0x77);

    // Announces 16, holds 10: the inner record gets the 10, the outer ends there.
    Pair<Inner, std::uint8_t> cut;
    cut.mSecond = 0xEE;
    Decode(cut, Hex("30 05 00 00 00 00 00 00 00 21 41"));
    EXPECT_EQ(cut.mFirst.mNumber, 5u);
    EXPECT_EQ(cut.mFirst.mText, "A");
    EXPECT_EQ(cut.mSecond, 0xEE);

    // An empty nested record leaves the inner fields alone.
    Pair<Inner, std::uint8_t> empty;
    empty.mFirst.mNumber = 3;
    Decode(empty, Hex("20 77"));
    EXPECT_EQ(empty.mFirst.mNumber, 3u);
    EXPECT_EQ(empty.mSecond, 0x77);
}

TEST(Reading, EveryTruncationOfAFullRecordStaysInsideTheBytes) {
    auto full = Filled();
    const auto bytes = Encode(full);
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        Everything decoded;
        Decode(decoded, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + length));
        if (length == bytes.size()) {
            EXPECT_TRUE(decoded == full);
        }
    }
}

TEST(Reading, BytesReadAsAnyValueOfTheirKind) {
    Pair<bool, Colour> decoded;
    Decode(decoded, Hex("02 FE"));
    EXPECT_TRUE(decoded.mFirst);
    EXPECT_EQ(static_cast<int>(decoded.mSecond), 0xFE);
}

} // namespace
