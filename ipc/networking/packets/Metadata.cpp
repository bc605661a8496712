/*
 * Converts a packet header to and from its fixed byte form. The constructor reads GUID, type and
 * size in the order ToBytes writes them, so a new field has to be added to both and to SIZE.
 */
#include "ipc/networking/packets/Metadata.hpp"

#include "ipc/utilities/exceptions/Exception.hpp"
#include "ostrel/Deserializer.hpp"
#include "ostrel/Serializer.hpp"

namespace IPC::Networking::Packets {

namespace {

// Checked before any field is read, so a short header never reaches the reader.
std::span<const std::uint8_t> Checked(std::span<const std::uint8_t> aBytes) {
    if (aBytes.size() != Metadata::SIZE) {
        throw Utilities::Exception("Metadata as bytes has invalid size!");
    }
    return aBytes;
}

} // namespace

Metadata::Metadata(std::span<const std::uint8_t> aBytes) : mGuid(Utilities::GUID::Bytes{}), mType(), mSize() {
    ostrel::Stream stream;
    stream.Attach(Checked(aBytes));
    ostrel::Deserializer in(&stream);
    in.Read(mGuid);
    if (mGuid.IsNull()) {
        throw Utilities::Exception("Metadata as bytes has null GUID!");
    }
    in.Read(mType);
    in.Read(mSize);
}

std::vector<std::uint8_t> Metadata::ToBytes() const {
    ostrel::Stream stream;
    // The fields take 16 + 1 + 8 = 25 bytes, so a single allocation is enough.
    stream.GetOwned().reserve(SIZE);
    ostrel::Serializer out(&stream);
    out.Write(mGuid);
    out.Write(mType);
    out.Write(mSize);
    // Without the move, returning through the reference would copy the buffer.
    return std::move(stream.GetOwned());
}

} // namespace IPC::Networking::Packets
