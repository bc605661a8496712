#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/models/Progress.hpp"
#include "ipc/networking/security/PeerSecurity.hpp"
#include "ipc/models/TransferEnd.hpp"
#include "ipc/networking/messages/contents/ContentError.hpp"
#include "ipc/networking/messages/contents/ContentFileInfo.hpp"
#include "ipc/networking/messages/contents/ContentPeer.hpp"
#include "ipc/networking/messages/contents/ContentStatus.hpp"
#include "ipc/networking/messages/contents/ContentText.hpp"
#include "ipc/utilities/guids/GUID.hpp"
#include "ipc/utilities/ips/NIC.hpp"

// The engine's records as JSON objects, in the shapes the JavaScript side sees: 64-bit integers as decimal
// strings, GUIDs as text, enumerations by name, progress figures as numbers.
namespace Tools::Peer {

// Keys stay in the order they were set.
using Json = nlohmann::ordered_json;

// A JSON value that does not make the record it should; the text names the field.
class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

Json ToJson(const IPC::Networking::Messages::Contents::ContentPeer& aPeer);
Json ToJson(const IPC::Networking::Messages::Contents::ContentText& aText);
Json ToJson(const IPC::Networking::Messages::Contents::ContentFileInfo& aFileInfo);
Json ToJson(const IPC::Networking::Messages::Contents::ContentStatus& aStatus);
Json ToJson(const IPC::Networking::Messages::Contents::ContentError& aError);
Json ToJson(const IPC::Models::Progress& aProgress);
Json ToJson(const IPC::Utilities::IPs::NIC& aNic);
Json ToJson(const std::vector<IPC::Utilities::IPs::NIC>& aNics);
// {"mIp", "mEncrypted", "mVerified", "mFingerprint", "mCode"}.
Json ToJson(const IPC::Networking::Security::PeerSecurity& aSecurity);
Json ToJson(const IPC::Models::TransferEnd& aEnd);

// Each throws JsonError naming the first field that is missing or malformed, as aField.member.
IPC::Networking::Messages::Contents::ContentPeer PeerFromJson(const Json& aValue, const std::string& aField);
IPC::Networking::Messages::Contents::ContentFileInfo FileInfoFromJson(const Json& aValue, const std::string& aField);
IPC::Networking::Messages::Contents::ContentStatus StatusFromJson(const Json& aValue, const std::string& aField);
IPC::Networking::Messages::Contents::ContentText TextFromJson(const Json& aValue, const std::string& aField);

// The decimal text of aValue.
std::string U64ToJson(std::uint64_t aValue);
// Digits only, or a non-negative JSON integer; aField names the value in the error.
std::uint64_t U64FromJson(const Json& aValue, const std::string& aField);
// The text form, with or without braces and dashes, in either case. Text that is not a GUID is refused rather
// than read as the nil GUID, so that a typo cannot silently address nothing.
IPC::Utilities::GUID GuidFromJson(const Json& aValue, const std::string& aField);

// The member aKey of aObject as the given kind; JsonError when it is absent or of another kind. aContext
// qualifies the name in the error ("fileInfo" gives "fileInfo.mPath").
const Json& Member(const Json& aObject, const std::string& aKey, const std::string& aContext = {});
std::string StringMember(const Json& aObject, const std::string& aKey, const std::string& aContext = {});
bool BoolMember(const Json& aObject, const std::string& aKey, const std::string& aContext = {});
// A string member that holds an IPv4 address in dotted form.
std::string IpMember(const Json& aObject, const std::string& aKey, const std::string& aContext = {});

// One line of output: compact, and text that is not valid UTF-8 (a peer's text, a file name) gets U+FFFD for
// the bad bytes instead of failing the whole line.
std::string ToLine(const Json& aValue);

} // namespace Tools::Peer
