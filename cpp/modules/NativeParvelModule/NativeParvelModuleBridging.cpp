/*
 * Converts the engine's records to JavaScript objects and, for those that JavaScript may pass in,
 * back again. Each toJs fills a new object property by property, and each fromJs reads the same
 * property names, so a name must change on both sides and in the JavaScript code together. Nested
 * values go through bridging::toJs and bridging::fromJs, which pick the conversion by type, while
 * 64-bit integers call the helpers in the parvel namespace by name. Records that travel one way
 * only have a fromJs that throws, or none.
 */
#include "cpp/modules/NativeParvelModule/NativeParvelModuleBridging.hpp"

#include "ipc/models/ErrorCode.hpp"

#include <filesystem>

#include <fmt/format.h>

namespace facebook::react {

using IPC::Models::Progress;
using IPC::Networking::Messages::Contents::ContentError;
using IPC::Networking::Messages::Contents::ContentFileInfo;
using IPC::Networking::Messages::Contents::ContentPeer;
using IPC::Networking::Messages::Contents::ContentStatus;
using IPC::Networking::Messages::Contents::ContentText;
using IPC::Utilities::GUID;
using IPC::Utilities::IPs::NIC;

namespace parvel {

// A JavaScript number is a double, exact for whole numbers only up to 2^53: 9007199254740993 would
// arrive as 9007199254740992. As text it keeps its last digit.
jsi::Value UInt64ToJs(jsi::Runtime& rt, std::uint64_t value) {
    return jsi::String::createFromUtf8(rt, fmt::format("{}", value));
}

std::uint64_t UInt64FromJs(jsi::Runtime& rt, const jsi::Value& value) {
    // std::stoull checks the range of unsigned long long. Only when that is as wide as the result
    // does its std::out_of_range cover everything that would not fit: 18446744073709551615 is
    // read, 18446744073709551616 is refused.
    static_assert(sizeof(unsigned long long) == sizeof(std::uint64_t));
    // A JavaScript number is not converted here: 5 is refused by asString, "5" is read.
    return std::stoull(value.asString(rt).utf8(rt), nullptr, 10);
}

jsi::Value OptionalUInt64ToJs(jsi::Runtime& rt, const std::optional<std::uint64_t>& value) {
    // Tests whether a value is present, not whether it is zero: a present 0 becomes "0", and only
    // an absent one becomes null.
    return value ? UInt64ToJs(rt, *value) : jsi::Value::null();
}

std::optional<std::uint64_t> OptionalUInt64FromJs(jsi::Runtime& rt, const jsi::Value& value) {
    // A property that an object lacks reads as undefined, so leaving it out means the same as
    // setting it to null. Anything else must be a decimal string, and "0" stays a present value.
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    return UInt64FromJs(rt, value);
}

// As this never returns, a fromJs can consist of this call alone, with no record to return.
void ThrowIndirection(jsi::Runtime& rt) {
    throw jsi::JSError(rt, "Indirection error!");
}

} // namespace parvel

GUID Bridging<GUID>::fromJs(jsi::Runtime& rt, const jsi::Value& value, const std::shared_ptr<CallInvoker>&) {
    const auto text = value.asString(rt).utf8(rt);
    // A typo would otherwise name the nil GUID, and the call would quietly do nothing.
    const auto guid = GUID::Parse(text);
    // The escaped quotes of {:?} make an empty text or stray blanks visible in the message.
    if (!guid) {
        throw jsi::JSError(rt, fmt::format("The text {:?} is not a GUID!", text));
    }
    return *guid;
}

jsi::Value Bridging<GUID>::toJs(jsi::Runtime& rt, const GUID& value, const std::shared_ptr<CallInvoker>&) {
    return jsi::String::createFromUtf8(rt, value.ToString());
}

// Fills a default peer with four properties. The fingerprint and the addresses that toJs writes
// are not read, so a peer that JavaScript received and hands back, to RefreshPeerStatus for
// instance, arrives without them.
ContentPeer Bridging<ContentPeer>::fromJs(jsi::Runtime& rt, const jsi::Value& value,
                                          const std::shared_ptr<CallInvoker>& jsInvoker) {
    const jsi::Object object = value.asObject(rt);
    ContentPeer peer;
    peer.SetIp(bridging::fromJs<std::string>(rt, object.getProperty(rt, "mIp"), jsInvoker));
    peer.SetName(bridging::fromJs<std::string>(rt, object.getProperty(rt, "mName"), jsInvoker));
    peer.SetOnline(bridging::fromJs<bool>(rt, object.getProperty(rt, "mOnline"), jsInvoker));
    peer.SetOs(bridging::fromJs<IPC::Utilities::Platform::OS>(rt, object.getProperty(rt, "mOs"), jsInvoker));
    return peer;
}

jsi::Value Bridging<ContentPeer>::toJs(jsi::Runtime& rt, const ContentPeer& value,
                                       const std::shared_ptr<CallInvoker>& jsInvoker) {
    jsi::Object object(rt);
    object.setProperty(rt, "mIp", bridging::toJs(rt, value.GetIp(), jsInvoker));
    object.setProperty(rt, "mName", bridging::toJs(rt, value.GetName(), jsInvoker));
    object.setProperty(rt, "mOnline", bridging::toJs(rt, value.GetOnline(), jsInvoker));
    object.setProperty(rt, "mOs", bridging::toJs(rt, value.GetOs(), jsInvoker));
    // This and the next property go to JavaScript only; fromJs ignores them.
    object.setProperty(rt, "mFingerprint", bridging::toJs(rt, value.GetFingerprint(), jsInvoker));
    object.setProperty(rt, "mAddresses", bridging::toJs(rt, value.GetAddresses(), jsInvoker));
    return object;
}

ContentText Bridging<ContentText>::fromJs(jsi::Runtime& rt, const jsi::Value& value,
                                          const std::shared_ptr<CallInvoker>& jsInvoker) {
    const jsi::Object object = value.asObject(rt);
    // All parts are read before the record is built, so a missing or malformed one throws and no
    // half-filled text reaches the engine.
    const auto guid = bridging::fromJs<GUID>(rt, object.getProperty(rt, "mGuid"), jsInvoker);
    const auto text = bridging::fromJs<std::string>(rt, object.getProperty(rt, "mText"), jsInvoker);
    const auto timestamp = parvel::UInt64FromJs(rt, object.getProperty(rt, "mTimestamp"));
    return ContentText(guid, text, timestamp);
}

jsi::Value Bridging<ContentText>::toJs(jsi::Runtime& rt, const ContentText& value,
                                       const std::shared_ptr<CallInvoker>& jsInvoker) {
    jsi::Object object(rt);
    object.setProperty(rt, "mGuid", bridging::toJs(rt, value.GetGuid(), jsInvoker));
    object.setProperty(rt, "mText", bridging::toJs(rt, value.GetText(), jsInvoker));
    // The helper is called by name because the timestamp must leave as a decimal string, the only
    // form UInt64FromJs accepts when the text comes back for ResendText.
    object.setProperty(rt, "mTimestamp", parvel::UInt64ToJs(rt, value.GetTimestamp()));
    return object;
}

ContentFileInfo Bridging<ContentFileInfo>::fromJs(jsi::Runtime& rt, const jsi::Value& value,
                                                  const std::shared_ptr<CallInvoker>& jsInvoker) {
    const jsi::Object object = value.asObject(rt);
    const auto guid = bridging::fromJs<GUID>(rt, object.getProperty(rt, "mGuid"), jsInvoker);
    const auto path = bridging::fromJs<std::string>(rt, object.getProperty(rt, "mPath"), jsInvoker);
    // Size and timestamp are required: an object without them gives undefined, which is not a
    // string and is refused.
    const auto size = parvel::UInt64FromJs(rt, object.getProperty(rt, "mSize"));
    const auto timestamp = parvel::UInt64FromJs(rt, object.getProperty(rt, "mTimestamp"));
    // The checksum is the one optional part: an absent, undefined or null property gives a record
    // without one.
    const auto checksum = parvel::OptionalUInt64FromJs(rt, object.getProperty(rt, "mChecksum"));
    return ContentFileInfo(guid, std::filesystem::path(path), size, timestamp, checksum);
}

jsi::Value Bridging<ContentFileInfo>::toJs(jsi::Runtime& rt, const ContentFileInfo& value,
                                           const std::shared_ptr<CallInvoker>& jsInvoker) {
    jsi::Object object(rt);
    object.setProperty(rt, "mGuid", bridging::toJs(rt, value.GetGuid(), jsInvoker));
    object.setProperty(rt, "mPath", bridging::toJs(rt, value.GetPath().string(), jsInvoker));
    object.setProperty(rt, "mSize", parvel::UInt64ToJs(rt, value.GetSize()));
    object.setProperty(rt, "mTimestamp", parvel::UInt64ToJs(rt, value.GetTimestamp()));
    // Written even when there is no checksum, as null, so the property exists in each object and
    // fromJs reads it back as absent.
    object.setProperty(rt, "mChecksum", parvel::OptionalUInt64ToJs(rt, value.GetChecksum()));
    return object;
}

ContentStatus Bridging<ContentStatus>::fromJs(jsi::Runtime& rt, const jsi::Value& value,
                                              const std::shared_ptr<CallInvoker>& jsInvoker) {
    const jsi::Object object = value.asObject(rt);
    const auto guid = bridging::fromJs<GUID>(rt, object.getProperty(rt, "mGuid"), jsInvoker);
    // The type arrives as the name of an enumerator, not as its number, so renaming an enumerator
    // changes what JavaScript has to send.
    const auto type = bridging::fromJs<ContentStatus::Type>(rt, object.getProperty(rt, "mType"), jsInvoker);
    return ContentStatus(guid, type);
}

jsi::Value Bridging<ContentStatus>::toJs(jsi::Runtime& rt, const ContentStatus& value,
                                         const std::shared_ptr<CallInvoker>& jsInvoker) {
    jsi::Object object(rt);
    object.setProperty(rt, "mGuid", bridging::toJs(rt, value.GetGuid(), jsInvoker));
    object.setProperty(rt, "mType", bridging::toJs(rt, value.GetType(), jsInvoker));
    return object;
}

// The value is not looked at: any attempt to pass an error record in ends in a JSError.
ContentError Bridging<ContentError>::fromJs(jsi::Runtime& rt, const jsi::Value&, const std::shared_ptr<CallInvoker>&) {
    parvel::ThrowIndirection(rt);
}

jsi::Value Bridging<ContentError>::toJs(jsi::Runtime& rt, const ContentError& value,
                                        const std::shared_ptr<CallInvoker>& jsInvoker) {
    jsi::Object object(rt);
    object.setProperty(rt, "mMessage", bridging::toJs(rt, value.GetMessage(), jsInvoker));
    // The code is worked out from the message text at each conversion, so rewording a message in
    // the engine can change the code that JavaScript sees.
    object.setProperty(rt, "mCode", bridging::toJs(rt, IPC::Models::ErrorCodeOf(value.GetMessage()), jsInvoker));
    return object;
}

Progress Bridging<Progress>::fromJs(jsi::Runtime& rt, const jsi::Value&, const std::shared_ptr<CallInvoker>&) {
    parvel::ThrowIndirection(rt);
}

jsi::Value Bridging<Progress>::toJs(jsi::Runtime& rt, const Progress& value,
                                    const std::shared_ptr<CallInvoker>& jsInvoker) {
    jsi::Object object(rt);
    object.setProperty(rt, "mGuid", bridging::toJs(rt, value.GetGuid(), jsInvoker));
    object.setProperty(rt, "mType", bridging::toJs(rt, value.GetType(), jsInvoker));
    // These three are set directly as numbers, not as the strings used for mSize, so a listener
    // can calculate with them without parsing. Whole numbers stay exact up to 2^53.
    object.setProperty(rt, "mCurrent", value.GetCurrent());
    object.setProperty(rt, "mTotal", value.GetTotal());
    object.setProperty(rt, "mPercentage", value.GetPercentage());
    return object;
}

IPC::Models::TransferEnd Bridging<IPC::Models::TransferEnd>::fromJs(jsi::Runtime& rt, const jsi::Value&,
                                                                    const std::shared_ptr<CallInvoker>&) {
    parvel::ThrowIndirection(rt);
}

jsi::Value Bridging<IPC::Models::TransferEnd>::toJs(jsi::Runtime& rt, const IPC::Models::TransferEnd& value,
                                                    const std::shared_ptr<CallInvoker>& jsInvoker) {
    jsi::Object object(rt);
    object.setProperty(rt, "mGuid", bridging::toJs(rt, value.mGuid, jsInvoker));
    object.setProperty(rt, "mType", bridging::toJs(rt, value.mType, jsInvoker));
    object.setProperty(rt, "mReason", bridging::toJs(rt, value.mReason, jsInvoker));
    object.setProperty(rt, "mVerification", bridging::toJs(rt, value.mVerification, jsInvoker));
    object.setProperty(rt, "mMessage", bridging::toJs(rt, value.mMessage, jsInvoker));
    // The record brings its own code, unlike ContentError, whose code is derived from its message.
    object.setProperty(rt, "mCode", bridging::toJs(rt, value.mCode, jsInvoker));
    return object;
}

NIC Bridging<NIC>::fromJs(jsi::Runtime& rt, const jsi::Value&, const std::shared_ptr<CallInvoker>&) {
    parvel::ThrowIndirection(rt);
}

jsi::Value Bridging<NIC>::toJs(jsi::Runtime& rt, const NIC& value, const std::shared_ptr<CallInvoker>& jsInvoker) {
    jsi::Object object(rt);
    object.setProperty(rt, "mIp", bridging::toJs(rt, value.mIp, jsInvoker));
    object.setProperty(rt, "mMask", bridging::toJs(rt, value.mMask, jsInvoker));
    object.setProperty(rt, "mName", bridging::toJs(rt, value.mName, jsInvoker));
    return object;
}

// PeerSecurity has no fromJs at all, so a module method that took one as a parameter would fail to
// compile instead of throwing when called.
jsi::Value Bridging<IPC::Networking::Security::PeerSecurity>::toJs(
    jsi::Runtime& rt, const IPC::Networking::Security::PeerSecurity& value,
    const std::shared_ptr<CallInvoker>& jsInvoker) {
    jsi::Object object(rt);
    object.setProperty(rt, "mIp", bridging::toJs(rt, value.mIp, jsInvoker));
    // The two flags are plain booleans and need no bridging, so they are set directly.
    object.setProperty(rt, "mEncrypted", value.mEncrypted);
    object.setProperty(rt, "mVerified", value.mVerified);
    object.setProperty(rt, "mFingerprint", bridging::toJs(rt, value.mFingerprint, jsInvoker));
    object.setProperty(rt, "mCode", bridging::toJs(rt, value.mCode, jsInvoker));
    return object;
}

} // namespace facebook::react
