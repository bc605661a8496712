#pragma once

#include <cstdint>
#include <vector>

#include "ipc/networking/packets/Metadata.hpp"
#include "ipc/networking/packets/TypeMessage.hpp"
#include "ipc/utilities/guids/GUID.hpp"

namespace IPC::Networking::Packets {

// One framed message: the metadata and the body bytes it announces.
class Packet {
public:
    // A received packet; the metadata bytes are parsed as Metadata does.
    Packet(const std::vector<std::uint8_t>& aMetadataBytes, std::vector<std::uint8_t>&& aBody)
        : mMetadata(aMetadataBytes), mBody(std::move(aBody)) {}

    // A packet for sending; the metadata announces the body's length.
    Packet(std::vector<std::uint8_t>&& aBody, TypeMessage aType, const Utilities::GUID& aGuid)
        : mMetadata(aGuid, aType, aBody.size()), mBody(std::move(aBody)) {}

    const Metadata& GetMetadata() const { return mMetadata; }

    std::vector<std::uint8_t>& GetBody() { return mBody; }
    const std::vector<std::uint8_t>& GetBody() const { return mBody; }

    // Moves the body out, leaving the packet without one.
    std::vector<std::uint8_t> ReleaseBody() { return std::move(mBody); }

private:
    Metadata mMetadata;
    std::vector<std::uint8_t> mBody;
};

} // namespace IPC::Networking::Packets
