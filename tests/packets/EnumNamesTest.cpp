/*
 * Pins the text names of four enumerations, since these spellings are what ToString, FromString
 * and fmt exchange. One helper walks a full name table in both directions, and another turns a
 * thrown Exception into its text so that failures can be compared as strings. The remaining tests
 * cover numbers beyond the table and texts that match no name.
 */
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ipc/models/ProgressType.hpp"
#include "ipc/networking/messages/contents/ContentStatusType.hpp"
#include "ipc/networking/packets/TypeMessage.hpp"
#include "ipc/utilities/exceptions/Exception.hpp"
#include "ipc/utilities/platforms/OS.hpp"

namespace {

using IPC::Models::ProgressType;
using IPC::Networking::Messages::Contents::ContentStatusType;
using IPC::Networking::Packets::TypeMessage;
using IPC::Utilities::Exception;
using IPC::Utilities::FromString;
using IPC::Utilities::ToString;
using IPC::Utilities::Platform::OS;

// Every value from 0 to COUNT against its name, both ways, and through fmt.
template <typename Enum> void ExpectNames(const std::vector<std::string_view>& aNames) {
    // COUNT has a name of its own, hence the + 1. The assertion also ends the helper before a list
    // of the wrong length is walked, and forces this test to be updated when an enumerator is
    // added.
    ASSERT_EQ(aNames.size(), static_cast<std::size_t>(Enum::COUNT) + 1);
    for (std::size_t value = 0; value < aNames.size(); ++value) {
        const auto typed = static_cast<Enum>(value);
        EXPECT_EQ(ToString(typed), aNames[value]);
        EXPECT_EQ(FromString<Enum>(aNames[value]), typed) << aNames[value];
        EXPECT_EQ(fmt::format("{}", typed), aNames[value]);
    }
}

TEST(EnumNames, TablesMatchValues) {
    // A name's position is its numeric value, so TEXT in tenth place is 9. Reordering the list or
    // the enumeration breaks the match.
    ExpectNames<TypeMessage>({"UNKNOWN", "ACK", "EROR", "EOS", "REQUEST", "RESPONSE", "DISCOVER", "FILE",
                              "RESPONSE_FILE_DATA", "TEXT", "FILE_INFO", "STATUS", "COUNT"});
    ExpectNames<OS>({"UNKNOWN", "WINDOWS", "ANDRO1D", "I", "MAC", "COUNT"});
    ExpectNames<ContentStatusType>(
        {"UNKNOWN", "TYPING", "RECORDING", "SENDING", "SENT", "DELIVERED", "READ", "FAILED", "CLEAR", "VERIFIED",
         "MISMATCH", "COUNT"});
    ExpectNames<ProgressType>({"UNKNOWN", "SEND", "RECEIVE", "CHECKSUM", "COUNT"});
}

// Only the project's Exception is caught; another type escapes and fails the test. The text is
// returned as a std::string because the pointer from what() does not outlive the exception.
template <typename Function> std::string ThrownText(Function&& aFunction) {
    try {
        aFunction();
    } catch (const Exception& error) {
        return error.what();
    }
    // A marker that differs from the expected messages, so a call that fails to throw shows up as
    // a plain mismatch.
    return "<no exception>";
}

TEST(EnumNames, ValuesAboveCountThrowWithTheTypeName) {
    // COUNT is 12 here and still has a name, so 13 is the first value to be refused. The text
    // holds the type's mangled name in the Itanium C++ ABI, where each part follows its length, as
    // in 3IPC; other ABIs spell it differently.
    EXPECT_EQ(ThrownText([] { ToString(static_cast<TypeMessage>(13)); }),
              "Invalid N3IPC10Networking7Packets11TypeMessageE");
    EXPECT_EQ(ThrownText([] { ToString(static_cast<TypeMessage>(255)); }),
              "Invalid N3IPC10Networking7Packets11TypeMessageE");
    EXPECT_EQ(ThrownText([] { ToString(static_cast<OS>(6)); }), "Invalid N3IPC9Utilities8Platform2OSE");
    EXPECT_EQ(ThrownText([] { ToString(static_cast<ContentStatusType>(12)); }),
              "Invalid N3IPC10Networking8Messages8Contents17ContentStatusTypeE");
    EXPECT_EQ(ThrownText([] { ToString(static_cast<ProgressType>(5)); }), "Invalid N3IPC6Models12ProgressTypeE");
    // Formatting fails in the same way, with the exception passing out through fmt::format.
    EXPECT_EQ(ThrownText([] { (void)fmt::format("{}", static_cast<TypeMessage>(13)); }),
              "Invalid N3IPC10Networking7Packets11TypeMessageE");
}

TEST(EnumNames, TextsThatNameNoValueThrow) {
    const std::string empty = "Stringified type cannot be empty!";
    const std::string invalid = "Invalid stringified type!";
    struct Case {
        const char* text;
        std::string error;
    };
    // Matching is exact: case, surrounding spaces, a missing underscore and the number in place of
    // the name all lead to a refusal.
    const Case typeMessage[] = {
        {"", empty},        {"text", invalid},  {"ERROR", invalid}, {"Text", invalid},
        {" TEXT", invalid}, {"TEXT ", invalid}, {"9", invalid},     {"FILEINFO", invalid},
    };
    for (const auto& c : typeMessage) {
        EXPECT_EQ(ThrownText([&] { FromString<TypeMessage>(c.text); }), c.error) << c.text;
    }
    // The explicit length keeps the NUL in the view. Passed as a plain literal, the text would end
    // at the NUL and parse as the valid name EROR.
    EXPECT_EQ(ThrownText([] { FromString<TypeMessage>(std::string_view("EROR\0", 5)); }), invalid);
    EXPECT_EQ(ThrownText([] { FromString<OS>("ANDROID"); }), invalid);
    EXPECT_EQ(ThrownText([] { FromString<OS>("i"); }), invalid);
    EXPECT_EQ(ThrownText([] { FromString<OS>(""); }), empty);
    EXPECT_EQ(ThrownText([] { FromString<ContentStatusType>("delivered"); }), invalid);
    // SENT belongs to ContentStatusType; names are looked up only in the requested enumeration.
    EXPECT_EQ(ThrownText([] { FromString<ProgressType>("SENT"); }), invalid);
}

TEST(EnumNames, OnlyTheseSpellingsParse) {
    EXPECT_EQ(FromString<TypeMessage>("EROR"), TypeMessage::EROR);
    // Fixes the number as well as the name, so the two cannot move together unnoticed.
    EXPECT_EQ(static_cast<int>(FromString<TypeMessage>("EROR")), 2);
    EXPECT_EQ(static_cast<int>(FromString<OS>("I")), 3);
    EXPECT_EQ(static_cast<int>(FromString<OS>("ANDRO1D")), 2);
    EXPECT_EQ(fmt::format("type {}", TypeMessage::TEXT), "type TEXT");
}

} // namespace
