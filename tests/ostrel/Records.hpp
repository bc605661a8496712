/*
 * Supplies the sample records and byte helpers that the tests share. A record derives from
 * ostrel::IStreamable and lists its fields twice, once for writing and once for reading; Encode
 * and Decode then drive it through ToBytes and FromBytes. The format carries no field names or
 * tags, so both lists must keep the same order and types. Decode feeds a record from a temporary
 * block of exactly the right size, which makes reads past the end detectable.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/utilities/guids/GUID.hpp"
#include "ostrel/IStreamable.hpp"

namespace RecordsTest {

// The 8-bit underlying type makes a colour one byte on the wire. There is no zero enumerator, so a
// zeroed byte is distinguishable from both named values.
enum class Colour : std::uint8_t { RED = 1, GREEN = 2 };

// "21 05 00" -> {0x21, 0x05, 0x00}
inline std::vector<std::uint8_t> Hex(std::string_view aText) {
    std::vector<std::uint8_t> bytes;
    // Spaces are dropped before pairing, so they may stand anywhere: "2105 00" gives the same
    // bytes as "21 05 00".
    std::string digits;
    for (const char c : aText) {
        if (c != ' ') {
            digits.push_back(c);
        }
    }
    // Comparing i + 1 avoids an unsigned underflow on empty text, which yields no bytes. A single
    // digit left at the end is not turned into a byte.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

inline std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> aParts) {
    std::vector<std::uint8_t> all;
    for (const auto& part : aParts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A heap block of exactly the given bytes, so that the address sanitizer
// reports any read past the end (a vector's spare capacity would hide it).
class ExactBytes {
public:
    explicit ExactBytes(const std::vector<std::uint8_t>& aBytes)
        : mSize(aBytes.size()), mData(new std::uint8_t[aBytes.size()]) {
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // a length of zero.
        if (mSize > 0) {
            std::memcpy(mData.get(), aBytes.data(), mSize);
        }
    }
    // The view points into this object's block and is valid only while the object lives.
    std::span<const std::uint8_t> Span() const { return {mData.get(), mSize}; }

private:
    std::size_t mSize;
    std::unique_ptr<std::uint8_t[]> mData;
};

// One field of any kind, for encoding tables.
template <typename T> struct Field : ostrel::IStreamable {
    T mValue{};
    void Serialize() override { mSerializer.Write(mValue); }
    void Deserialize() override { mDeserializer.Read(mValue); }
};

// Two fields: shows where the first read left the cursor.
template <typename T, typename U> struct Pair : ostrel::IStreamable {
    // Braces give numbers a zero start, but a default-constructed GUID is random, so a test must
    // not count on its starting value.
    T mFirst{};
    U mSecond{};
    void Serialize() override {
        mSerializer.Write(mFirst);
        mSerializer.Write(mSecond);
    }
    void Deserialize() override {
        mDeserializer.Read(mFirst);
        mDeserializer.Read(mSecond);
    }
};

struct Inner : ostrel::IStreamable {
    std::uint64_t mNumber = 0;
    std::string mText;
    void Serialize() override {
        mSerializer.Write(mNumber);
        mSerializer.Write(mText);
    }
    void Deserialize() override {
        mDeserializer.Read(mNumber);
        mDeserializer.Read(mText);
    }
    // Shows the bytes this record itself holds. When it was written as part of an outer record,
    // those are its body without the outer size prefix.
    std::span<const std::uint8_t> Held() const { return mDeserializer.GetSpan(); }
    // Compares fields only and leaves the stored bytes out, so a decoded record can equal one that
    // was filled by hand.
    bool operator==(const Inner& aOther) const { return mNumber == aOther.mNumber && mText == aOther.mText; }
};

// Every field kind, a nested record in the middle.
struct Everything : ostrel::IStreamable {
    std::uint8_t mByte = 0;
    bool mFlag = false;
    Colour mColour = Colour::RED;
    std::uint64_t mUnsigned = 0;
    std::int64_t mSigned = 0;
    double mReal = 0;
    // Starts as the nil GUID because a default-constructed one is random, and two new records
    // would then differ.
    IPC::Utilities::GUID mGuid{IPC::Utilities::GUID::Bytes{}};
    std::string mText;
    Inner mInner;
    std::filesystem::path mPath;
    std::optional<std::uint64_t> mChecksum;
    std::optional<std::string> mNote;
    ostrel::Size mCount;

    // This order is the layout that tests cut at fixed offsets. The seven fields up to mGuid have
    // fixed widths, 1 + 1 + 1 + 8 + 8 + 8 + 16 = 43 bytes, so mText starts at offset 43 whatever
    // the values are.
    void Serialize() override {
        mSerializer.Write(mByte);
        mSerializer.Write(mFlag);
        mSerializer.Write(mColour);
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
        mDeserializer.Read(mColour);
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
    bool operator==(const Everything& aOther) const {
        // The double is compared by value, so a record holding NaN would not equal its own copy.
        return mByte == aOther.mByte && mFlag == aOther.mFlag && mColour == aOther.mColour &&
               mUnsigned == aOther.mUnsigned && mSigned == aOther.mSigned && mReal == aOther.mReal &&
               mGuid == aOther.mGuid && mText == aOther.mText && mInner == aOther.mInner && mPath == aOther.mPath &&
               mChecksum == aOther.mChecksum && mNote == aOther.mNote && mCount == aOther.mCount;
    }
};

// Numbers, flag and colour differ from their initialisers, so a field skipped in decoding makes
// the comparison fail. The whole record encodes to 89 bytes: 43 of fixed fields, then 6, 12, 11,
// 9, 6 and 2.
inline Everything Filled() {
    Everything record;
    record.mByte = 0xAB;
    record.mFlag = true;
    record.mColour = Colour::GREEN;
    record.mUnsigned = 0x0102030405060708;
    record.mSigned = -2;
    record.mReal = 1.5;
    record.mGuid = IPC::Utilities::GUID::FromString("00112233-4455-6677-8899-aabbccddeeff");
    record.mText = "hello";
    record.mInner.mNumber = 7;
    record.mInner.mText = "in";
    // The é takes two bytes in UTF-8, so the path has 9 characters but a prefix of 10.
    record.mPath = "dir/é.txt";
    record.mChecksum = 5;
    record.mNote = "note";
    record.mCount = ostrel::Size(300);
    return record;
}

// Takes a non-const reference because serializing fills the record's own store. The result is
// returned by value and so does not depend on that store afterwards.
template <typename Record> std::vector<std::uint8_t> Encode(Record& aRecord) {
    return aRecord.ToBytes();
}

template <typename T> std::vector<std::uint8_t> EncodeField(const T& aValue) {
    Field<T> field;
    field.mValue = aValue;
    return field.ToBytes();
}

// Decodes from an exact copy of aBytes, which lives as long as the call.
template <typename Record> void Decode(Record& aRecord, const std::vector<std::uint8_t>& aBytes) {
    // The record only borrows these bytes, and they are freed on return. Afterwards its fields may
    // be used, and ToBytes may be called since it starts a new store, but views such as Held must
    // not be read.
    const ExactBytes exact(aBytes);
    aRecord.FromBytes(exact.Span());
}

} // namespace RecordsTest
