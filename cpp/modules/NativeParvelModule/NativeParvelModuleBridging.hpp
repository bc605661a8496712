#pragma once

// How the engine's records look in JavaScript: one plain object per record,
// one property per member, named as the member. 64-bit integers travel as
// decimal strings (a number could not hold them exactly), GUIDs as their text
// form, enumerations by name.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "cpp/host/jsi/jsi.hpp"
#include "cpp/host/react/Bridging.hpp"
#include "ipc/models/Progress.hpp"
#include "ipc/models/TransferEnd.hpp"
#include "ipc/networking/messages/contents/ContentError.hpp"
#include "ipc/networking/messages/contents/ContentFileInfo.hpp"
#include "ipc/networking/messages/contents/ContentPeer.hpp"
#include "ipc/networking/security/PeerSecurity.hpp"
#include "ipc/networking/messages/contents/ContentStatus.hpp"
#include "ipc/networking/messages/contents/ContentText.hpp"
#include "ipc/utilities/enums/EnumNames.hpp"
#include "ipc/utilities/guids/GUID.hpp"
#include "ipc/utilities/ips/NIC.hpp"

namespace facebook::react::parvel {

// The decimal digits, no sign, no leading zeros.
jsi::Value UInt64ToJs(jsi::Runtime& rt, std::uint64_t value);
// The value must be a string; read as std::stoull reads base 10, so
// std::invalid_argument or std::out_of_range refuse it.
std::uint64_t UInt64FromJs(jsi::Runtime& rt, const jsi::Value& value);
// Null when absent; undefined and null read as absent.
jsi::Value OptionalUInt64ToJs(jsi::Runtime& rt, const std::optional<std::uint64_t>& value);
std::optional<std::uint64_t> OptionalUInt64FromJs(jsi::Runtime& rt, const jsi::Value& value);

// The conversion of records that only ever go to JavaScript.
[[noreturn]] void ThrowIndirection(jsi::Runtime& rt);

} // namespace facebook::react::parvel

namespace facebook::react {

// The text form; a text that is not a GUID throws a JSError.
template <> struct Bridging<IPC::Utilities::GUID> {
    static IPC::Utilities::GUID fromJs(jsi::Runtime& rt, const jsi::Value& value,
                                       const std::shared_ptr<CallInvoker>& jsInvoker);
    static jsi::Value toJs(jsi::Runtime& rt, const IPC::Utilities::GUID& value,
                           const std::shared_ptr<CallInvoker>& jsInvoker);
};

// By name, from the enumeration's name table.
template <typename Enum> struct Bridging<Enum, std::enable_if_t<IPC::Utilities::NamedEnum<Enum>>> {
    static Enum fromJs(jsi::Runtime& rt, const jsi::Value& value, const std::shared_ptr<CallInvoker>&) {
        return IPC::Utilities::FromString<Enum>(value.asString(rt).utf8(rt));
    }
    static jsi::Value toJs(jsi::Runtime& rt, Enum value, const std::shared_ptr<CallInvoker>&) {
        return jsi::String::createFromUtf8(rt, IPC::Utilities::ToString(value));
    }
};

// "mIp", "mName", "mOnline", "mOs".
template <> struct Bridging<IPC::Networking::Messages::Contents::ContentPeer> {
    static IPC::Networking::Messages::Contents::ContentPeer fromJs(jsi::Runtime& rt, const jsi::Value& value,
                                                                   const std::shared_ptr<CallInvoker>& jsInvoker);
    static jsi::Value toJs(jsi::Runtime& rt, const IPC::Networking::Messages::Contents::ContentPeer& value,
                           const std::shared_ptr<CallInvoker>& jsInvoker);
};

// "mGuid", "mText", "mTimestamp".
template <> struct Bridging<IPC::Networking::Messages::Contents::ContentText> {
    static IPC::Networking::Messages::Contents::ContentText fromJs(jsi::Runtime& rt, const jsi::Value& value,
                                                                   const std::shared_ptr<CallInvoker>& jsInvoker);
    static jsi::Value toJs(jsi::Runtime& rt, const IPC::Networking::Messages::Contents::ContentText& value,
                           const std::shared_ptr<CallInvoker>& jsInvoker);
};

// "mGuid", "mPath", "mSize", "mTimestamp", "mChecksum".
template <> struct Bridging<IPC::Networking::Messages::Contents::ContentFileInfo> {
    static IPC::Networking::Messages::Contents::ContentFileInfo fromJs(jsi::Runtime& rt, const jsi::Value& value,
                                                                       const std::shared_ptr<CallInvoker>& jsInvoker);
    static jsi::Value toJs(jsi::Runtime& rt, const IPC::Networking::Messages::Contents::ContentFileInfo& value,
                           const std::shared_ptr<CallInvoker>& jsInvoker);
};

// "mGuid", "mType".
template <> struct Bridging<IPC::Networking::Messages::Contents::ContentStatus> {
    static IPC::Networking::Messages::Contents::ContentStatus fromJs(jsi::Runtime& rt, const jsi::Value& value,
                                                                     const std::shared_ptr<CallInvoker>& jsInvoker);
    static jsi::Value toJs(jsi::Runtime& rt, const IPC::Networking::Messages::Contents::ContentStatus& value,
                           const std::shared_ptr<CallInvoker>& jsInvoker);
};

// "mMessage", "mCode"; only to JavaScript.
template <> struct Bridging<IPC::Networking::Messages::Contents::ContentError> {
    static IPC::Networking::Messages::Contents::ContentError fromJs(jsi::Runtime& rt, const jsi::Value& value,
                                                                    const std::shared_ptr<CallInvoker>& jsInvoker);
    static jsi::Value toJs(jsi::Runtime& rt, const IPC::Networking::Messages::Contents::ContentError& value,
                           const std::shared_ptr<CallInvoker>& jsInvoker);
};

// "mIp", "mEncrypted", "mVerified", "mFingerprint", "mCode"; only to JavaScript.
template <> struct Bridging<IPC::Networking::Security::PeerSecurity> {
    static jsi::Value toJs(jsi::Runtime& rt, const IPC::Networking::Security::PeerSecurity& value,
                           const std::shared_ptr<CallInvoker>& jsInvoker);
};

// "mGuid", "mType", then "mCurrent", "mTotal", "mPercentage" as numbers; only to JavaScript.
template <> struct Bridging<IPC::Models::Progress> {
    static IPC::Models::Progress fromJs(jsi::Runtime& rt, const jsi::Value& value,
                                        const std::shared_ptr<CallInvoker>& jsInvoker);
    static jsi::Value toJs(jsi::Runtime& rt, const IPC::Models::Progress& value,
                           const std::shared_ptr<CallInvoker>& jsInvoker);
};

// "mGuid", "mType", "mReason", "mVerification", "mMessage", "mCode"; only to JavaScript.
template <> struct Bridging<IPC::Models::TransferEnd> {
    static IPC::Models::TransferEnd fromJs(jsi::Runtime& rt, const jsi::Value& value,
                                           const std::shared_ptr<CallInvoker>& jsInvoker);
    static jsi::Value toJs(jsi::Runtime& rt, const IPC::Models::TransferEnd& value,
                           const std::shared_ptr<CallInvoker>& jsInvoker);
};

// "mIp", "mMask", "mName"; only to JavaScript.
template <> struct Bridging<IPC::Utilities::IPs::NIC> {
    static IPC::Utilities::IPs::NIC fromJs(jsi::Runtime& rt, const jsi::Value& value,
                                           const std::shared_ptr<CallInvoker>& jsInvoker);
    static jsi::Value toJs(jsi::Runtime& rt, const IPC::Utilities::IPs::NIC& value,
                           const std::shared_ptr<CallInvoker>& jsInvoker);
};

} // namespace facebook::react
