// Decodes arbitrary bytes as a record of every field kind, as packet metadata
// and as the texts that name enumerations and GUIDs. Besides staying inside
// the input, what was decoded must survive an encode/decode round trip.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/models/ProgressType.hpp"
#include "ipc/networking/messages/contents/ContentStatusType.hpp"
#include "ipc/networking/packets/Metadata.hpp"
#include "ipc/networking/packets/Packet.hpp"
#include "ipc/networking/packets/TypeMessage.hpp"
#include "ipc/utilities/exceptions/Exception.hpp"
#include "ipc/utilities/guids/GUID.hpp"
#include "ipc/utilities/platforms/OS.hpp"
#include "ostrel/IStreamable.hpp"

namespace {

using IPC::Networking::Packets::Metadata;
using IPC::Networking::Packets::Packet;
using IPC::Networking::Packets::TypeMessage;
using IPC::Utilities::GUID;

// The trap ends the process at once, which the fuzzer records as a crash. Unlike assert, it stays
// in force when NDEBUG is defined.
void Check(bool aCondition) {
    if (!aCondition) {
        __builtin_trap();
    }
}

// Sits inside Record so that a streamable within a streamable is decoded too. Serialize,
// Deserialize and operator== must cover the same fields, the first two in the same order, or the
// round trip in DecodeRecord traps.
struct Inner : ostrel::IStreamable {
    std::uint64_t mNumber = 0;
    std::string mText;
    std::optional<std::uint64_t> mChecksum;

    void Serialize() override {
        mSerializer.Write(mNumber);
        mSerializer.Write(mText);
        mSerializer.Write(mChecksum);
    }
    void Deserialize() override {
        mDeserializer.Read(mNumber);
        mDeserializer.Read(mText);
        mDeserializer.Read(mChecksum);
    }
    bool operator==(const Inner& aOther) const {
        return mNumber == aOther.mNumber && mText == aOther.mText && mChecksum == aOther.mChecksum;
    }
};

// Field order: u8, bool, TypeMessage, u64, i64, double, GUID, string,
// nested Inner, path, optional<u64>, optional<string>, Size.
struct Record : ostrel::IStreamable {
    std::uint8_t mByte = 0;
    bool mFlag = false;
    TypeMessage mType = TypeMessage::UNKNOWN;
    std::uint64_t mUnsigned = 0;
    std::int64_t mSigned = 0;
    double mReal = 0;
    GUID mGuid{GUID::Bytes{}};
    std::string mText;
    Inner mInner;
    std::filesystem::path mPath;
    std::optional<std::uint64_t> mChecksum;
    std::optional<std::string> mNote;
    ostrel::Size mCount;

    void Serialize() override {
        mSerializer.Write(mByte);
        mSerializer.Write(mFlag);
        mSerializer.Write(mType);
        mSerializer.Write(mUnsigned);
        mSerializer.Write(mSigned);
        mSerializer.Write(mReal);
        mSerializer.Write(mGuid);
        mSerializer.Write(mText);
        mSerializer.Write(mInner);
        mSerializer.Write(mPath);
        mSerializer.Write(mChecksum);
        mSerializer.Write(mNote);
        mSerializer.Write(mCount);
    }
    void Deserialize() override {
        mDeserializer.Read(mByte);
        mDeserializer.Read(mFlag);
        mDeserializer.Read(mType);
        mDeserializer.Read(mUnsigned);
        mDeserializer.Read(mSigned);
        mDeserializer.Read(mReal);
        mDeserializer.Read(mGuid);
        mDeserializer.Read(mText);
        mDeserializer.Read(mInner);
        mDeserializer.Read(mPath);
        mDeserializer.Read(mChecksum);
        mDeserializer.Read(mNote);
        mDeserializer.Read(mCount);
    }
    bool operator==(const Record& aOther) const {
        // The double is compared by its bits. With a plain ==, a decoded NaN would differ from
        // itself and trap for no reason, while 0.0 and -0.0 would count as equal and hide a lost
        // sign.
        return mByte == aOther.mByte && mFlag == aOther.mFlag && mType == aOther.mType &&
               mUnsigned == aOther.mUnsigned && mSigned == aOther.mSigned &&
               std::bit_cast<std::uint64_t>(mReal) == std::bit_cast<std::uint64_t>(aOther.mReal) &&
               mGuid == aOther.mGuid && mText == aOther.mText && mInner == aOther.mInner && mPath == aOther.mPath &&
               mChecksum == aOther.mChecksum && mNote == aOther.mNote && mCount == aOther.mCount;
    }
};

// Arbitrary input need not be what the encoder would have written, so the encoding is never
// compared with aBytes. The first decode settles the values, and from there on values and bytes
// have to stay the same.
void DecodeRecord(std::span<const std::uint8_t> aBytes) {
    Record decoded;
    // Nothing is caught here: truncated or malformed input has to be decoded without throwing,
    // because an escaping exception ends the fuzz run.
    decoded.FromBytes(aBytes);
    const auto encoded = decoded.ToBytes();

    Record again;
    again.FromBytes(encoded);
    Check(again == decoded);
    // Finds differences that operator== lets pass. Paths, for one, compare by element, so "a//b"
    // equals "a/b" although the bytes differ.
    Check(again.ToBytes() == encoded);
}

void ParseMetadata(std::span<const std::uint8_t> aBytes) {
    // Refusing the input by exception is a valid outcome. Accepting it is valid only for exactly
    // SIZE bytes that are written back unchanged. Check traps instead of throwing, so the catch
    // cannot swallow a failed check.
    try {
        const Metadata whole(aBytes);
        Check(aBytes.size() == Metadata::SIZE);
        Check(whole.ToBytes() == std::vector<std::uint8_t>(aBytes.begin(), aBytes.end()));
    } catch (const IPC::Utilities::Exception&) {
    }
    // A shorter input has no full head, and begin() + SIZE below would point past its end.
    if (aBytes.size() < Metadata::SIZE) {
        return;
    }
    const std::vector<std::uint8_t> head(aBytes.begin(), aBytes.begin() + Metadata::SIZE);
    try {
        // The rest of the input becomes the payload: SIZE + 3 bytes give a payload of 3, and
        // exactly SIZE bytes give an empty one.
        Packet packet(head, std::vector<std::uint8_t>(aBytes.begin() + Metadata::SIZE, aBytes.end()));
        Check(!packet.GetMetadata().GetGUID().IsNull());
        Check(packet.GetMetadata().ToBytes() == head);
    } catch (const IPC::Utilities::Exception&) {
        // A null GUID, which is a head starting with GUID::SIZE zero bytes, is the one accepted
        // ground for refusing a packet. A refusal for another reason traps here.
        Check(std::all_of(head.begin(), head.begin() + GUID::SIZE, [](std::uint8_t aByte) { return aByte == 0; }));
    }
}

// A name must match to the letter. "SEND" parses as a ProgressType and prints as "SEND"; if "send"
// were accepted too, it would print differently and trap.
template <typename Enum> void ParseName(std::string_view aText) {
    try {
        const auto value = IPC::Utilities::FromString<Enum>(aText);
        Check(IPC::Utilities::ToString(value) == aText);
    } catch (const IPC::Utilities::Exception&) {
    }
}

void ParseTexts(std::span<const std::uint8_t> aBytes) {
    // Views the input in place: the text has no terminator and may hold zero bytes, so the parsers
    // have to go by its length.
    const std::string_view text(reinterpret_cast<const char*>(aBytes.data()), aBytes.size());

    // Called outside a try block, so text that is no GUID has to yield the null GUID and not an
    // exception. Values are compared here, not texts, which leaves room for several spellings of
    // one GUID.
    const auto guid = GUID::FromString(text);
    if (!guid.IsNull()) {
        Check(GUID::FromString(guid.ToString()) == guid);
    }

    ParseName<TypeMessage>(text);
    ParseName<IPC::Utilities::Platform::OS>(text);
    ParseName<IPC::Networking::Messages::Contents::ContentStatusType>(text);
    ParseName<IPC::Models::ProgressType>(text);
}

} // namespace

// Every input goes through all three decoders, and nothing is kept between calls, so a crash can
// be reproduced from its input alone.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
    const std::span<const std::uint8_t> bytes(aData, aSize);
    DecodeRecord(bytes);
    ParseMetadata(bytes);
    ParseTexts(bytes);
    return 0;
}
