#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ipc/networking/packets/TypeMessage.hpp"
#include "ipc/utilities/guids/GUID.hpp"

namespace IPC::Networking::Packets {

// The fixed header in front of every message on a TCP connection:
// GUID (16 bytes), type (1), body length (8, little-endian).
class Metadata {
public:
    static constexpr std::size_t SIZE = 25;

    Metadata(const Utilities::GUID& aGuid, TypeMessage aType, std::uint64_t aSize)
        : mGuid(aGuid), mType(aType), mSize(aSize) {}

    // Parses the 25-byte form; the type and the size are taken unchecked.
    // Throws "Metadata as bytes has invalid size!" for any other length and
    // "Metadata as bytes has null GUID!" for a nil GUID.
    explicit Metadata(std::span<const std::uint8_t> aBytes);

    std::vector<std::uint8_t> ToBytes() const;

    const Utilities::GUID& GetGUID() const { return mGuid; }
    TypeMessage GetType() const { return mType; }
    std::uint64_t GetSize() const { return mSize; }

    bool operator==(const Metadata&) const = default;

private:
    Utilities::GUID mGuid;
    TypeMessage mType;
    std::uint64_t mSize;
};

} // namespace IPC::Networking::Packets
