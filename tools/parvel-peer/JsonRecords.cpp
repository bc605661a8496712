/*
 * Converts between the engine's records and JSON, in both directions. The ToJson overloads write a
 * record's members under their "m" names; the FromJson functions read them back through Member,
 * StringMember and BoolMember, which check presence and type. Anything wrong is thrown as a
 * JsonError whose text names the field by its path, built by Qualified from the context each
 * caller hands down. Sizes, timestamps and checksums travel as decimal strings through U64ToJson
 * and U64FromJson.
 */
#include "tools/parvel-peer/JsonRecords.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include <fmt/format.h>

#include "ipc/models/ErrorCode.hpp"
#include "ipc/utilities/enums/EnumNames.hpp"
#include "ipc/utilities/exceptions/Exception.hpp"

namespace Tools::Peer {

namespace {

using IPC::Networking::Messages::Contents::ContentError;
using IPC::Networking::Messages::Contents::ContentFileInfo;
using IPC::Networking::Messages::Contents::ContentPeer;
using IPC::Networking::Messages::Contents::ContentStatus;
using IPC::Networking::Messages::Contents::ContentText;
using IPC::Utilities::GUID;

// Context "fileInfo" and key "mSize" give "fileInfo.mSize"; an argument at the top level has no
// context and stays "ip".
std::string Qualified(const std::string& aContext, const std::string& aKey) {
    return aContext.empty() ? aKey : fmt::format("{}.{}", aContext, aKey);
}

template <typename Enum> Enum EnumFromJson(const Json& aValue, const std::string& aField) {
    if (!aValue.is_string()) {
        throw JsonError(fmt::format("\"{}\" must be a string", aField));
    }
    try {
        // An unknown name makes FromString throw without knowing the field, so the error is thrown
        // again as a JsonError with the field in front.
        return IPC::Utilities::FromString<Enum>(aValue.get_ref<const std::string&>());
    } catch (const IPC::Utilities::Exception& aError) {
        throw JsonError(fmt::format("\"{}\": {}", aField, aError.what()));
    }
}

} // namespace

Json ToJson(const ContentPeer& aPeer) {
    // A peer without a fingerprint gets an explicit null, so the key is present either way. Both
    // arms are wrapped in Json because the conditional needs one common type.
    return Json{{"mIp", aPeer.GetIp()},
                {"mName", aPeer.GetName()},
                {"mOnline", aPeer.GetOnline()},
                {"mOs", IPC::Utilities::ToString(aPeer.GetOs())},
                {"mFingerprint", aPeer.GetFingerprint() ? Json(*aPeer.GetFingerprint()) : Json(nullptr)},
                {"mAddresses", aPeer.GetAddresses()}};
}

Json ToJson(const ContentText& aText) {
    return Json{{"mGuid", aText.GetGuid().ToString()},
                {"mText", aText.GetText()},
                {"mTimestamp", U64ToJson(aText.GetTimestamp())}};
}

Json ToJson(const ContentFileInfo& aFileInfo) {
    const auto& checksum = aFileInfo.GetChecksum();
    return Json{{"mGuid", aFileInfo.GetGuid().ToString()},
                {"mPath", aFileInfo.GetPath().string()},
                {"mSize", U64ToJson(aFileInfo.GetSize())},
                {"mTimestamp", U64ToJson(aFileInfo.GetTimestamp())},
                {"mChecksum", checksum ? Json(U64ToJson(*checksum)) : Json(nullptr)}};
}

Json ToJson(const ContentStatus& aStatus) {
    return Json{{"mGuid", aStatus.GetGuid().ToString()}, {"mType", IPC::Utilities::ToString(aStatus.GetType())}};
}

Json ToJson(const ContentError& aError) {
    // The code is not part of the record but looked up from the message text, so a change to a
    // message's wording can change its code.
    return Json{{"mMessage", aError.GetMessage()}, {"mCode", IPC::Models::ErrorCodeOf(aError.GetMessage())}};
}

Json ToJson(const IPC::Models::Progress& aProgress) {
    return Json{{"mGuid", aProgress.GetGuid().ToString()},
                {"mType", IPC::Utilities::ToString(aProgress.GetType())},
                {"mCurrent", aProgress.GetCurrent()},
                {"mTotal", aProgress.GetTotal()},
                {"mPercentage", aProgress.GetPercentage()}};
}

Json ToJson(const IPC::Models::TransferEnd& aEnd) {
    return Json{{"mGuid", aEnd.mGuid.ToString()},
                {"mType", IPC::Utilities::ToString(aEnd.mType)},
                {"mReason", IPC::Utilities::ToString(aEnd.mReason)},
                {"mVerification", IPC::Utilities::ToString(aEnd.mVerification)},
                {"mMessage", aEnd.mMessage},
                {"mCode", aEnd.mCode}};
}

Json ToJson(const IPC::Utilities::IPs::NIC& aNic) {
    return Json{{"mIp", aNic.mIp}, {"mMask", aNic.mMask}, {"mName", aNic.mName}};
}

Json ToJson(const std::vector<IPC::Utilities::IPs::NIC>& aNics) {
    // Started as an array so that an empty list prints as [] and not as null.
    auto list = Json::array();
    for (const auto& nic : aNics) {
        list.push_back(ToJson(nic));
    }
    return list;
}

ContentPeer PeerFromJson(const Json& aValue, const std::string& aField) {
    if (!aValue.is_object()) {
        throw JsonError(fmt::format("\"{}\" must be an object", aField));
    }
    // mFingerprint and mAddresses, which ToJson writes, are not read back: the peer returned here
    // keeps its defaults for them.
    ContentPeer peer;
    peer.SetIp(StringMember(aValue, "mIp", aField));
    peer.SetName(StringMember(aValue, "mName", aField));
    peer.SetOnline(BoolMember(aValue, "mOnline", aField));
    peer.SetOs(EnumFromJson<IPC::Utilities::Platform::OS>(Member(aValue, "mOs", aField), Qualified(aField, "mOs")));
    return peer;
}

ContentFileInfo FileInfoFromJson(const Json& aValue, const std::string& aField) {
    if (!aValue.is_object()) {
        throw JsonError(fmt::format("\"{}\" must be an object", aField));
    }
    const auto guid = GuidFromJson(Member(aValue, "mGuid", aField), Qualified(aField, "mGuid"));
    const auto path = StringMember(aValue, "mPath", aField);
    const auto size = U64FromJson(Member(aValue, "mSize", aField), Qualified(aField, "mSize"));
    const auto timestamp = U64FromJson(Member(aValue, "mTimestamp", aField), Qualified(aField, "mTimestamp"));
    std::optional<std::uint64_t> checksum;
    // The only optional member: absent and null both mean no checksum, while any other value must
    // convert or the whole record is refused.
    if (const auto found = aValue.find("mChecksum"); found != aValue.end() && !found->is_null()) {
        checksum = U64FromJson(*found, Qualified(aField, "mChecksum"));
    }
    return ContentFileInfo(guid, path, size, timestamp, checksum);
}

ContentStatus StatusFromJson(const Json& aValue, const std::string& aField) {
    if (!aValue.is_object()) {
        throw JsonError(fmt::format("\"{}\" must be an object", aField));
    }
    const auto guid = GuidFromJson(Member(aValue, "mGuid", aField), Qualified(aField, "mGuid"));
    const auto type = EnumFromJson<ContentStatus::Type>(Member(aValue, "mType", aField), Qualified(aField, "mType"));
    return ContentStatus(guid, type);
}

ContentText TextFromJson(const Json& aValue, const std::string& aField) {
    if (!aValue.is_object()) {
        throw JsonError(fmt::format("\"{}\" must be an object", aField));
    }
    const auto guid = GuidFromJson(Member(aValue, "mGuid", aField), Qualified(aField, "mGuid"));
    const auto text = StringMember(aValue, "mText", aField);
    const auto timestamp = U64FromJson(Member(aValue, "mTimestamp", aField), Qualified(aField, "mTimestamp"));
    return ContentText(guid, text, timestamp);
}

// JavaScript holds integers exactly only up to 2^53: as a number, 9007199254740993 would arrive
// there as 9007199254740992. A string keeps every digit.
std::string U64ToJson(std::uint64_t aValue) {
    return std::to_string(aValue);
}

std::uint64_t U64FromJson(const Json& aValue, const std::string& aField) {
    // A plain number is accepted too if the parser stored it as an unsigned integer, such as 5.
    // Numbers like -1 and 5.0 are stored as other types and, not being strings either, are refused
    // below.
    if (aValue.is_number_unsigned()) {
        return aValue.get<std::uint64_t>();
    }
    const auto invalid = JsonError(fmt::format("\"{}\" must be a decimal string of an unsigned 64-bit number", aField));
    if (!aValue.is_string()) {
        throw invalid;
    }
    const auto& text = aValue.get_ref<const std::string&>();
    // The largest value, 18446744073709551615, has 20 digits, so longer text is refused, even when
    // leading zeros make it long. Signs, spaces and points fail the digit check.
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) {
        throw invalid;
    }
    std::uint64_t value = 0;
    for (const char digit : text) {
        const auto add = static_cast<std::uint64_t>(digit - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap silently. With value at
        // 1844674407370955161, a last digit 5 gives the bound 1844674407370955161 and passes,
        // reaching exactly the maximum; a 6 gives 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - add) / 10) {
            throw invalid;
        }
        value = value * 10 + add;
    }
    return value;
}

GUID GuidFromJson(const Json& aValue, const std::string& aField) {
    const auto invalid = JsonError(fmt::format("\"{}\" must be a GUID text", aField));
    if (!aValue.is_string()) {
        throw invalid;
    }
    const auto& text = aValue.get_ref<const std::string&>();
    const auto guid = GUID::Parse(text);
    if (!guid) {
        throw invalid;
    }
    return *guid;
}

// Returns a reference into aObject, so the object must outlive its use. A JSON value that is not
// an object has no members to find and gives the same "missing" error.
const Json& Member(const Json& aObject, const std::string& aKey, const std::string& aContext) {
    const auto found = aObject.find(aKey);
    if (found == aObject.end()) {
        throw JsonError(fmt::format("missing \"{}\"", Qualified(aContext, aKey)));
    }
    return *found;
}

std::string StringMember(const Json& aObject, const std::string& aKey, const std::string& aContext) {
    const auto& value = Member(aObject, aKey, aContext);
    if (!value.is_string()) {
        throw JsonError(fmt::format("\"{}\" must be a string", Qualified(aContext, aKey)));
    }
    return value.get<std::string>();
}

bool BoolMember(const Json& aObject, const std::string& aKey, const std::string& aContext) {
    const auto& value = Member(aObject, aKey, aContext);
    if (!value.is_boolean()) {
        throw JsonError(fmt::format("\"{}\" must be true or false", Qualified(aContext, aKey)));
    }
    return value.get<bool>();
}

std::string IpMember(const Json& aObject, const std::string& aKey, const std::string& aContext) {
    auto ip = StringMember(aObject, aKey, aContext);
    in_addr address{};
    if (::inet_pton(AF_INET, ip.c_str(), &address) != 1) {
        throw JsonError(fmt::format("\"{}\" must be an IPv4 address in dotted form", Qualified(aContext, aKey)));
    }
    return ip;
}

std::string ToLine(const Json& aValue) {
    // An indent of -1 puts everything on one line, and line feeds inside strings are escaped, so
    // one value is one line of output. Bytes that are not valid UTF-8, as a file path may contain,
    // become the replacement character, where the default handler would throw.
    return aValue.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json ToJson(const IPC::Networking::Security::PeerSecurity& aSecurity) {
    return Json{{"mIp", aSecurity.mIp},
                {"mEncrypted", aSecurity.mEncrypted},
                {"mVerified", aSecurity.mVerified},
                {"mFingerprint", aSecurity.mFingerprint},
                {"mCode", aSecurity.mCode}};
}

} // namespace Tools::Peer
