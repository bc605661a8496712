#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/Deserializer.hpp"
#include "ostrel/Serializer.hpp"
#include "ostrel/Stream.hpp"

namespace ostrel {

// The base of every record that is encoded into bytes: a record is its wire
// fields in declaration order, with no tags and no version. Each record carries
// its own store and a serializer and deserializer over it.
class IStreamable {
public:
    IStreamable() : mSerializer(&mStream), mDeserializer(&mStream) {}

    // What a store holds between operations means nothing, so a copy starts
    // with an empty store of its own and its cursors point at that one.
    IStreamable(const IStreamable&) : IStreamable() {}
    IStreamable& operator=(const IStreamable&) { return *this; }

    virtual void Serialize() = 0;
    virtual void Deserialize() = 0;
    virtual void SerializeHeader() {}
    virtual void DeserializeHeader() {}

    // Serialises into a fresh owned store and returns its bytes; the caller
    // may move them out.
    std::vector<std::uint8_t>& ToBytes();

    // Deserialises from a borrowed view of aBytes, which must outlive the call.
    void FromBytes(std::span<const std::uint8_t> aBytes);

protected:
    // Not virtual: records that are deleted through a base pointer declare
    // their own virtual destructor.
    ~IStreamable() = default;

    Stream mStream;
    Serializer mSerializer;
    Deserializer mDeserializer;
};

} // namespace ostrel
