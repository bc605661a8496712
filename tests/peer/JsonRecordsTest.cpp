/*
 * Checks the conversion of records to JSON and back, and the one-line text made from it. ToJson
 * builds a value with a fixed key order, ToLine prints it, and the FromJson readers take a value
 * plus a label that prefixes the field name in any JsonError. Sizes, timestamps and checksums
 * travel as decimal strings, because a JavaScript number is exact only up to 2^53, while progress
 * figures are plain numbers.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/parvel-peer/JsonRecords.hpp"

namespace {

using namespace Tools::Peer;
using IPC::Models::Progress;
using IPC::Networking::Messages::Contents::ContentError;
using IPC::Networking::Messages::Contents::ContentFileInfo;
using IPC::Networking::Messages::Contents::ContentPeer;
using IPC::Networking::Messages::Contents::ContentStatus;
using IPC::Networking::Messages::Contents::ContentText;
using IPC::Utilities::GUID;

// A fixed value, so that whole output lines can be compared literally.
const GUID Guid = GUID::FromString("0123abcd-4567-89ef-0123-456789abcdef");

TEST(JsonRecordsTest, RecordsTakeTheirJavaScriptShape) {
    // An unset fingerprint is written as null and an unset address list as [], so both keys stay
    // present for the reader.
    ContentPeer peer;
    peer.SetIp("10.0.0.7");
    peer.SetName("desk");
    peer.SetOnline(true);
    peer.SetOs(IPC::Utilities::Platform::OS::WINDOWS);
    EXPECT_EQ(
        ToLine(ToJson(peer)),
        R"({"mIp":"10.0.0.7","mName":"desk","mOnline":true,"mOs":"WINDOWS","mFingerprint":null,"mAddresses":[]})");
    peer.SetFingerprint(std::string(64, 'a'));
    peer.SetAddresses({"10.0.0.7", "10.0.1.7"});
    EXPECT_EQ(ToLine(ToJson(peer)),
              R"({"mIp":"10.0.0.7","mName":"desk","mOnline":true,"mOs":"WINDOWS","mFingerprint":")" +
                  std::string(64, 'a') + R"(","mAddresses":["10.0.0.7","10.0.1.7"]})");

    EXPECT_EQ(ToLine(ToJson(ContentText(Guid, "hi", UINT64_MAX))),
              R"({"mGuid":"0123abcd-4567-89ef-0123-456789abcdef","mText":"hi","mTimestamp":"18446744073709551615"})");

    // Zero is a real size and is written as "0"; only the absent checksum becomes null.
    EXPECT_EQ(ToLine(ToJson(ContentFileInfo(Guid, "/a b/c.bin", 0, 17, std::nullopt))),
              R"({"mGuid":"0123abcd-4567-89ef-0123-456789abcdef","mPath":"/a b/c.bin","mSize":"0",)"
              R"("mTimestamp":"17","mChecksum":null})");
    EXPECT_EQ(ToJson(ContentFileInfo(Guid, "x", 5, 6, 42))["mChecksum"], "42");

    EXPECT_EQ(ToLine(ToJson(ContentStatus(Guid, ContentStatus::Type::READ))),
              R"({"mGuid":"0123abcd-4567-89ef-0123-456789abcdef","mType":"READ"})");
    EXPECT_EQ(ToLine(ToJson(ContentError("no \"file\""))), R"({"mMessage":"no \"file\"","mCode":""})");

    // 2097152 of 5242880 is 40 percent. Comparing the figures as numbers keeps the test
    // independent of how a double is printed.
    const auto progress = ToJson(Progress(Progress::Type::RECEIVE, 2097152, 5242880, 40, Guid));
    EXPECT_EQ(progress["mType"], "RECEIVE");
    EXPECT_TRUE(progress["mCurrent"].is_number());
    EXPECT_DOUBLE_EQ(progress["mPercentage"].get<double>(), 40.0);
    EXPECT_DOUBLE_EQ(progress["mTotal"].get<double>(), 5242880.0);

    EXPECT_EQ(ToLine(ToJson(std::vector<IPC::Utilities::IPs::NIC>{{"10.0.0.7", "255.255.255.0", "eth0"}})),
              R"([{"mIp":"10.0.0.7","mMask":"255.255.255.0","mName":"eth0"}])");
    EXPECT_EQ(ToLine(ToJson(std::vector<IPC::Utilities::IPs::NIC>{})), "[]");
}

TEST(JsonRecordsTest, RecordsComeBackUnchanged) {
    // A double would round both UINT64_MAX and UINT64_MAX - 1 to 2^64, so these values come back
    // intact only if no step passes through one. Their difference also exposes swapped fields.
    const ContentFileInfo withChecksum(Guid, "/data/f", UINT64_MAX, 1700000000000, UINT64_MAX - 1);
    const auto back = FileInfoFromJson(ToJson(withChecksum), "fileInfo");
    EXPECT_EQ(back.GetGuid(), Guid);
    EXPECT_EQ(back.GetPath(), "/data/f");
    EXPECT_EQ(back.GetSize(), UINT64_MAX);
    EXPECT_EQ(back.GetTimestamp(), 1700000000000u);
    EXPECT_EQ(back.GetChecksum(), UINT64_MAX - 1);

    auto withoutChecksum = ToJson(ContentFileInfo(Guid, "f", 1, 2, std::nullopt));
    // A null checksum and a missing one both read as no checksum, whereas a missing mSize is an
    // error in the test below.
    EXPECT_FALSE(FileInfoFromJson(withoutChecksum, "fileInfo").GetChecksum());
    withoutChecksum.erase("mChecksum");
    EXPECT_FALSE(FileInfoFromJson(withoutChecksum, "fileInfo").GetChecksum());

    // The online flag, fingerprint and addresses are left unset, so the reader must also accept
    // the null and the empty list that ToJson writes for the last two.
    ContentPeer peer;
    peer.SetIp("10.0.0.9");
    peer.SetName("n");
    peer.SetOs(IPC::Utilities::Platform::OS::ANDRO1D);
    const auto peerBack = PeerFromJson(ToJson(peer), "peer");
    EXPECT_EQ(peerBack.GetIp(), "10.0.0.9");
    EXPECT_EQ(peerBack.GetName(), "n");
    EXPECT_FALSE(peerBack.GetOnline());
    EXPECT_EQ(peerBack.GetOs(), IPC::Utilities::Platform::OS::ANDRO1D);

    // The GUID is given in braces, in capitals and without dashes, and still equals the dashed
    // lower-case one.
    const auto status =
        StatusFromJson(Json{{"mGuid", "{0123ABCD456789EF0123456789ABCDEF}"}, {"mType", "DELIVERED"}}, "s");
    EXPECT_EQ(status.GetGuid(), Guid);
    EXPECT_EQ(status.GetType(), ContentStatus::Type::DELIVERED);
}

TEST(JsonRecordsTest, BadValuesAreRefusedWithTheFieldNamed) {
    // Starts from a valid record and spoils one field, so the error can only stem from that field.
    // The returned closure owns a copy of the value, because it runs later, inside the try block.
    const auto fileInfo = [](const char* aKey, Json aValue) {
        auto value = ToJson(ContentFileInfo(Guid, "f", 1, 2, std::nullopt));
        // A discarded value stands for "remove the key"; null could not, as it is a legal field
        // value.
        if (aValue.is_discarded()) {
            value.erase(aKey);
        } else {
            value[aKey] = aValue;
        }
        return [value] { FileInfoFromJson(value, "fileInfo"); };
    };
    const auto peer = [](const char* aKey, Json aValue) {
        Json value{{"mIp", "1.2.3.4"}, {"mName", "x"}, {"mOnline", true}, {"mOs", "MAC"}};
        value[aKey] = aValue;
        return [value] { PeerFromJson(value, "peer"); };
    };
    const auto status = [](Json aValue) { return [aValue] { StatusFromJson(aValue, "status"); }; };
    const Json absent = Json::value_t::discarded;

    // The texts "-1", " 1" and "12a" would pass a lenient parser such as strtoull, and
    // 18446744073709551616 is one above the maximum, so a wrapping parser would return 0. Type
    // names are case-sensitive: "read" is refused although "READ" is valid.
    const std::vector<std::pair<std::function<void()>, std::string>> cases{
        {fileInfo("mSize", absent), "missing \"fileInfo.mSize\""},
        {fileInfo("mSize", "-1"), "\"fileInfo.mSize\" must be a decimal string of an unsigned 64-bit number"},
        {fileInfo("mSize", " 1"), "\"fileInfo.mSize\" must be a decimal string of an unsigned 64-bit number"},
        {fileInfo("mSize", "12a"), "\"fileInfo.mSize\" must be a decimal string of an unsigned 64-bit number"},
        {fileInfo("mSize", "18446744073709551616"),
         "\"fileInfo.mSize\" must be a decimal string of an unsigned 64-bit number"},
        {fileInfo("mSize", ""), "\"fileInfo.mSize\" must be a decimal string of an unsigned 64-bit number"},
        {fileInfo("mSize", -3), "\"fileInfo.mSize\" must be a decimal string of an unsigned 64-bit number"},
        {fileInfo("mSize", 1.5), "\"fileInfo.mSize\" must be a decimal string of an unsigned 64-bit number"},
        {fileInfo("mChecksum", true), "\"fileInfo.mChecksum\" must be a decimal string of an unsigned 64-bit number"},
        {fileInfo("mPath", 3), "\"fileInfo.mPath\" must be a string"},
        {fileInfo("mGuid", "not-a-guid"), "\"fileInfo.mGuid\" must be a GUID text"},
        {fileInfo("mGuid", "0"), "\"fileInfo.mGuid\" must be a GUID text"},
        {[] { FileInfoFromJson(Json::array(), "fileInfo"); }, "\"fileInfo\" must be an object"},
        {peer("mOs", ""), "\"peer.mOs\": Stringified type cannot be empty!"},
        {peer("mOs", "LINUX"), "\"peer.mOs\": Invalid stringified type!"},
        {peer("mOnline", "yes"), "\"peer.mOnline\" must be true or false"},
        {status(Json{{"mGuid", "00000000-0000-0000-0000-000000000000"}}), "missing \"status.mType\""},
        {status(Json{{"mGuid", "00000000-0000-0000-0000-000000000000"}, {"mType", "read"}}),
         "\"status.mType\": Invalid stringified type!"},
    };
    for (const auto& [call, text] : cases) {
        try {
            // A normal return is recorded as a failure and the loop goes on; an exception of
            // another type is not caught here and ends the test as failed.
            call();
            ADD_FAILURE() << "accepted; expected: " << text;
        } catch (const JsonError& aError) {
            // what() is a C string but text is a std::string, so the characters are compared, not
            // the pointers.
            EXPECT_EQ(aError.what(), text);
        }
    }
}

TEST(JsonRecordsTest, NumbersAndGuidsAsText) {
    // Reading takes both decimal text and an unsigned JSON number, while writing produces text.
    EXPECT_EQ(U64FromJson("0", "n"), 0u);
    EXPECT_EQ(U64FromJson("18446744073709551615", "n"), UINT64_MAX);
    EXPECT_EQ(U64FromJson(Json(std::uint64_t{7}), "n"), 7u);
    EXPECT_EQ(U64ToJson(0), "0");

    // A GUID of zeros is well formed and reads as the null GUID instead of being refused.
    EXPECT_TRUE(GuidFromJson("00000000-0000-0000-0000-000000000000", "g").IsNull());
    EXPECT_EQ(GuidFromJson("0123abcd456789ef0123456789abcdef", "g"), Guid);
    EXPECT_THROW(GuidFromJson(Json(5), "g"), JsonError);
}

// The bytes 0xff and 0xfe are invalid in UTF-8 and a strict dump would throw on them, so ToLine
// has to substitute. The literal is split before "b" because b is a hex digit and would otherwise
// be read as part of the \xfe escape.
TEST(JsonRecordsTest, TextThatIsNotUtf8StillMakesALine) {
    // Texts and paths come from peers and disks byte for byte.
    const auto line = ToLine(ToJson(ContentText(Guid,
                                                std::string("a\xff\xfe"
                                                            "b"),
                                                1)));
    // EF BF BD is U+FFFD, the replacement character, in UTF-8.
    EXPECT_NE(line.find("a\xEF\xBF\xBD"), std::string::npos) << line;
    // Parsing with exceptions off reports failure as a discarded value, so this shows that the
    // line is still valid JSON.
    EXPECT_FALSE(Json::parse(line, nullptr, false).is_discarded());
}

} // namespace
