/*
 * Covers the GUID's life as bytes and as text: random creation, formatting, parsing and ordering.
 * One sample exists in both forms, and most checks convert between them. Parsing reports failure
 * by returning the nil GUID and not by throwing, so callers have to test IsNull.
 */
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ipc/utilities/guids/GUID.hpp"

namespace {

using IPC::Utilities::GUID;

// Every byte is different, so swapped or reversed groups change the text.
const GUID::Bytes SAMPLE{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0,
                         0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const char* SAMPLE_TEXT = "12345678-9abc-def0-0123-456789abcdef";

TEST(GUID, FreshOnesAreRandomVersionFour) {
    std::set<GUID> seen;
    for (int i = 0; i < 64; ++i) {
        const GUID guid;
        EXPECT_FALSE(guid.IsNull());
        // In a random GUID the high half of byte 6 is the version, 4, and the top two bits of byte
        // 8 are the variant, binary 10.
        EXPECT_EQ(guid.GetBytes()[6] >> 4, 4) << guid.ToString();
        EXPECT_EQ(guid.GetBytes()[8] >> 6, 2) << guid.ToString();
        seen.insert(guid);
    }
    // The set drops equal entries, so a repeated GUID would leave fewer than 64.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(GUID, TextFormIsLowerCaseGroupsInStoredOrder) {
    EXPECT_EQ(GUID(SAMPLE).ToString(), SAMPLE_TEXT);
    EXPECT_EQ(fmt::format("{}", GUID(SAMPLE)), SAMPLE_TEXT);
    // The text is 36 characters long, so a width of 38 adds two spaces and shows that string
    // format options are honoured.
    EXPECT_EQ(fmt::format("[{:>38}]", GUID(SAMPLE)), fmt::format("[  {}]", SAMPLE_TEXT));
    EXPECT_EQ(GUID(GUID::Bytes{}).ToString(), "00000000-0000-0000-0000-000000000000");
    EXPECT_TRUE(GUID(GUID::Bytes{}).IsNull());
    GUID::Bytes lastByte{};
    // Only the last byte is set, so a null check that stopped early would miss it.
    lastByte[15] = 1;
    EXPECT_FALSE(GUID(lastByte).IsNull());
}

TEST(GUID, ParsingIsLenientAboutBracesCaseAndDashes) {
    const GUID sample(SAMPLE);
    const char* accepted[] = {
        "12345678-9abc-def0-0123-456789abcdef", "{12345678-9abc-def0-0123-456789abcdef}",
        "12345678-9ABC-DEF0-0123-456789ABCDEF", "{12345678-9ABC-def0-0123-456789AbCdEf}",
        "123456789abcdef00123456789abcdef",     "-1-2345678-9abc-def0-0123-456789abcde--f-",
    };
    // Dashes may stand anywhere, even at the ends, as long as 32 hex digits remain. Braces are
    // accepted only as an outer pair.
    for (const auto* text : accepted) {
        EXPECT_EQ(GUID::FromString(text), sample) << text;
    }
    const GUID fresh;
    EXPECT_EQ(GUID::FromString(fresh.ToString()), fresh);
}

TEST(GUID, MalformedTextsParseToNil) {
    const char* rejected[] = {
        "",
        "{}",
        "{",
        "}",
        "12345678-9abc-def0-0123-456789abcde",   // 31 digits
        "12345678-9abc-def0-0123-456789abcdef0", // 33 digits
        "{12345678-9abc-def0-0123-456789abcdef", // opening brace only
        "12345678-9abc-def0-0123-456789abcdef}", // closing brace only
        "{{12345678-9abc-def0-0123-456789abcdef}}",
        "12345678-9abc-def0-0123-456789abcdeg",
        "12345678 9abc def0 0123 456789abcdef",
        "0x345678-9abc-def0-0123-456789abcdef",
    };
    for (const auto* text : rejected) {
        EXPECT_TRUE(GUID::FromString(text).IsNull()) << text;
    }
    // The length of 37 keeps the NUL inside the string. There are still 32 hex digits around it,
    // so the text is refused for the foreign character and not for its digit count.
    EXPECT_TRUE(GUID::FromString(std::string("12345678-9abc-def0-0123-456789abcde\0f", 37)).IsNull());
}

TEST(GUID, OrderIsByBytes) {
    GUID::Bytes low{};
    GUID::Bytes high{};
    // The large value sits in the last byte and the small one in the first, so the test fails if
    // bytes are compared from the wrong end.
    low[15] = 0xFF;
    high[0] = 0x01;
    EXPECT_LT(GUID(low), GUID(high));
    EXPECT_EQ(GUID(SAMPLE), GUID(SAMPLE));
    EXPECT_NE(GUID(low), GUID(high));
}

} // namespace
