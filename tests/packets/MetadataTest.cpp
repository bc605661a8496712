/*
 * Checks the 25-byte header that precedes a message body, and the Packet that joins the two. The
 * header is 16 GUID bytes, one type byte and an 8-byte little-endian body size. It is built from
 * values on sending and parsed from bytes on receipt, and the tests compare both directions
 * against the same literal bytes.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/networking/packets/Metadata.hpp"
#include "ipc/networking/packets/Packet.hpp"
#include "ipc/utilities/exceptions/Exception.hpp"

namespace {

using IPC::Networking::Packets::Metadata;
using IPC::Networking::Packets::Packet;
using IPC::Networking::Packets::TypeMessage;
using IPC::Utilities::GUID;

const GUID::Bytes GUID_BYTES{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::vector<std::uint8_t> WithGuid(std::initializer_list<std::uint8_t> aTail) {
    std::vector<std::uint8_t> bytes(GUID_BYTES.size() + aTail.size());
    // The inner copy runs first and returns the position just after the GUID, where the outer copy
    // puts the tail. A nine-byte tail therefore gives the full 16 + 9 = 25 bytes.
    std::copy(aTail.begin(), aTail.end(), std::copy(GUID_BYTES.begin(), GUID_BYTES.end(), bytes.begin()));
    return bytes;
}

// Returns the message of a failed parse, or a marker text when the bytes are accepted.
std::string ErrorOf(const std::vector<std::uint8_t>& aBytes) {
    try {
        Metadata metadata(aBytes);
    } catch (const IPC::Utilities::Exception& error) {
        return error.what();
    }
    return "<no exception>";
}

TEST(Metadata, IsGuidTypeAndLittleEndianSize) {
    struct Case {
        TypeMessage type;
        std::uint64_t size;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {TypeMessage::TEXT, 300, WithGuid({0x09, 0x2C, 0x01, 0, 0, 0, 0, 0, 0})},
        {TypeMessage::ACK, 18, WithGuid({0x01, 0x12, 0, 0, 0, 0, 0, 0, 0})},
        {TypeMessage::RESPONSE_FILE_DATA, 0, WithGuid({0x08, 0, 0, 0, 0, 0, 0, 0, 0})},
        {static_cast<TypeMessage>(200), ~std::uint64_t{0},
         WithGuid({0xC8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
    };
    for (const auto& c : cases) {
        // For size 300 = 0x012C the low byte goes first, so 2C 01 follows the type byte. The last
        // row uses a type with no name and the largest size to show that both survive unchanged.
        const Metadata built(GUID(GUID_BYTES), c.type, c.size);
        EXPECT_EQ(built.ToBytes(), c.bytes) << c.size;

        // Type and size are taken as they stand, without a range check.
        const Metadata parsed(c.bytes);
        EXPECT_EQ(parsed.GetGUID(), GUID(GUID_BYTES));
        EXPECT_EQ(parsed.GetType(), c.type);
        EXPECT_EQ(parsed.GetSize(), c.size);
    }
}

TEST(Metadata, RejectsWrongSizesAndTheNilGuid) {
    const std::string invalidSize = "Metadata as bytes has invalid size!";
    EXPECT_EQ(ErrorOf({}), invalidSize);
    // One byte less and one byte more than the required 25 are both refused.
    EXPECT_EQ(ErrorOf(std::vector<std::uint8_t>(24, 1)), invalidSize);
    EXPECT_EQ(ErrorOf(std::vector<std::uint8_t>(26, 1)), invalidSize);
    // This input is also all zeros where the GUID would be, yet the size error is reported, so the
    // length is checked first.
    EXPECT_EQ(ErrorOf(std::vector<std::uint8_t>(16, 0)), invalidSize);

    auto nil = std::vector<std::uint8_t>(25, 0);
    // Type and size are filled in, which leaves the GUID as the only reason for the refusal.
    nil[16] = 0x09;
    nil[17] = 0x2C;
    EXPECT_EQ(ErrorOf(nil), "Metadata as bytes has null GUID!");

    // One non-zero GUID byte is enough.
    auto almost = std::vector<std::uint8_t>(25, 0);
    // Index 15 is the last GUID byte. Type and size stay zero, and that is accepted.
    almost[15] = 1;
    EXPECT_EQ(ErrorOf(almost), "<no exception>");
}

TEST(Packet, ForSendingAnnouncesTheBodyLength) {
    const GUID guid(GUID_BYTES);
    // The size in the header comes from the body's own length; the caller does not pass it.
    Packet packet(std::vector<std::uint8_t>(300, 0x41), TypeMessage::TEXT, guid);
    EXPECT_EQ(packet.GetMetadata().ToBytes(), WithGuid({0x09, 0x2C, 0x01, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(packet.GetBody().size(), 300u);
}

TEST(Packet, ReceivedParsesTheMetadataAndTakesTheBody) {
    const auto metadata = WithGuid({0x01, 0x02, 0, 0, 0, 0, 0, 0, 0});
    std::vector<std::uint8_t> body{0xAA, 0xBB};
    // Remembers where the buffer is, to prove later that the body was moved in and out and not
    // copied.
    const auto* data = body.data();
    Packet packet(metadata, std::move(body));
    EXPECT_EQ(packet.GetMetadata().GetType(), TypeMessage::ACK);
    EXPECT_EQ(packet.GetMetadata().GetSize(), 2u);
    EXPECT_EQ(packet.GetMetadata().GetGUID(), GUID(GUID_BYTES));
    const auto released = packet.ReleaseBody();
    EXPECT_EQ(released.data(), data);

    // Bad metadata makes the constructor throw, so no Packet exists with an unparsed header: first
    // a wrong length, then a nil GUID.
    EXPECT_THROW(Packet(std::vector<std::uint8_t>(24, 1), {}), IPC::Utilities::Exception);
    EXPECT_THROW(Packet(std::vector<std::uint8_t>(25, 0), {}), IPC::Utilities::Exception);
}

} // namespace
