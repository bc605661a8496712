/*
 * Pins the byte layout and the rules of the message contents: text, status, peer, error, file info
 * and file request. Encoding is compared with hand-written bytes and decoding with the values that
 * were encoded, so a layout change made alike on both sides still fails. The file tests then use
 * real files in temporary folders, because sizes and resume offsets come from the disk. A file
 * request behaves differently at its two ends: the receiver builds it from an announcement, and
 * the sender obtains it by decoding the receiver's bytes.
 */
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/networking/messages/contents/Clock.hpp"
#include "ipc/networking/messages/contents/ContentError.hpp"
#include "ipc/networking/messages/contents/ContentFileInfo.hpp"
#include "ipc/networking/messages/contents/ContentFileRequest.hpp"
#include "ipc/networking/messages/contents/ContentPeer.hpp"
#include "ipc/networking/messages/contents/ContentStatus.hpp"
#include "ipc/networking/messages/contents/ContentText.hpp"
#include "ipc/utilities/exceptions/Exception.hpp"
#include "ostrel/Size.hpp"
#include "support/Bytes.hpp"
#include "support/LogFile.hpp"
#include "support/TempFolder.hpp"

namespace {

using namespace IPC::Networking::Messages::Contents;
using IPC::Utilities::GUID;
using IPC::Utilities::Platform::OS;
using Support::Concat;
using Support::Hex;
using Support::Text;
using Support::ToHex;

// Sixteen different, rising bytes, so that a swapped, dropped or repeated byte shows up in a
// comparison.
const GUID G(GUID::Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE,
                         0xAF});
// The GUID as it travels: 16 raw bytes with no length before them. It is built from G, so it has
// to stay below it.
const auto GB = std::vector<std::uint8_t>(G.GetBytes().begin(), G.GetBytes().end());

// The constructor takes only the name and the online flag, so the address and the system are set
// afterwards.
ContentPeer Peer(const std::string& aIp, const std::string& aName, bool aOnline, OS aOs) {
    ContentPeer peer(aName, aOnline);
    peer.SetIp(aIp);
    peer.SetOs(aOs);
    return peer;
}

// The request that a sender decodes from the receiver's bytes.
ContentFileRequest AsSender(ContentFileRequest aReceiverEnd) {
    // Only the bytes pass between the two ends. What they don't carry, such as the receiver's path
    // and the announced size, is lost to the sender, as it would be over a network.
    const auto bytes = aReceiverEnd.ToBytes();
    ContentFileRequest sender;
    sender.FromBytes(bytes);
    return sender;
}

TEST(Contents, EncodeToTheirWireFieldsInOrder) {
    // Size 9 is there to be left out: it must not appear in the request's bytes below.
    const ContentFileInfo announced(G, "/s", 9, 0, std::nullopt);
    struct Case {
        const char* name;
        std::function<std::vector<std::uint8_t>()> encode;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"status DELIVERED", [] { return ContentStatus(G, ContentStatus::Type::DELIVERED).ToBytes(); },
         Concat({GB, Hex("05")})},
        {"peer A, online, no address", [] { return ContentPeer("A", true).ToBytes(); }, Hex("20 21 41 01 03")},
        {"peer with address, offline, MAC", [] { return Peer("10.0.0.7", "", false, OS::MAC).ToBytes(); },
         Concat({Hex("28"), Text("10.0.0.7"), Hex("20 00 04")})},
        {"text", [] { return ContentText(G, "hi", 0x0102030405060708).ToBytes(); },
         Concat({GB, Hex("22"), Text("hi"), Hex("08 07 06 05 04 03 02 01")})},
        {"text of 32 bytes", [] { return ContentText(G, std::string(32, 't'), 0).ToBytes(); },
         Concat({GB, Hex("40 20"), Text(std::string(32, 't')), Hex("00 00 00 00 00 00 00 00")})},
        {"file info without checksum", [] { return ContentFileInfo(G, "/a", 5, 7, std::nullopt).ToBytes(); },
         Concat({GB, Hex("22"), Text("/a"), Hex("05 00 00 00 00 00 00 00  07 00 00 00 00 00 00 00  20")})},
        {"file info with checksum 5", [] { return ContentFileInfo(G, "/a", 5, 7, 5).ToBytes(); },
         Concat({GB, Hex("22"), Text("/a"),
                 Hex("05 00 00 00 00 00 00 00  07 00 00 00 00 00 00 00  21 05 00 00 00 00 00 00 00")})},
        // Only the GUID, the sender's path and the offset travel.
        {"file request", [&] { return ContentFileRequest("/nowhere/at/all", announced).ToBytes(); },
         Concat({GB, Hex("22"), Text("/s"), Hex("00 00 00 00 00 00 00 00")})},
        {"error", [] { return ContentError("bad").ToBytes(); }, Concat({Hex("23"), Text("bad")})},
        {"empty error", [] { return ContentError().ToBytes(); }, Hex("20")},
    };
    for (const auto& c : cases) {
        // Compared as hex text, so that a failure prints readable bytes along with the name of the
        // case.
        EXPECT_EQ(ToHex(c.encode()), ToHex(c.bytes)) << c.name;
    }
}

TEST(Contents, DecodeWhatTheyEncode) {
    ContentText text;
    // The target starts with a GUID of its own, so finding G afterwards proves that decoding
    // replaced it.
    text.FromBytes(ContentText(G, "hello, world", 1700000000123).ToBytes());
    EXPECT_EQ(text.GetGuid(), G);
    EXPECT_EQ(text.GetText(), "hello, world");
    EXPECT_EQ(text.GetTimestamp(), 1700000000123u);

    ContentFileInfo info;
    // The largest 64-bit checksum is an ordinary value and must not be mistaken for a missing one.
    info.FromBytes(ContentFileInfo(G, "/home/u/f.bin", 1234, 99, 0xFFFFFFFFFFFFFFFF).ToBytes());
    EXPECT_EQ(info.GetGuid(), G);
    EXPECT_EQ(info.GetPath(), "/home/u/f.bin");
    EXPECT_EQ(info.GetSize(), 1234u);
    EXPECT_EQ(info.GetTimestamp(), 99u);
    EXPECT_EQ(info.GetChecksum(), std::optional<std::uint64_t>(0xFFFFFFFFFFFFFFFF));

    ContentStatus status;
    status.FromBytes(ContentStatus(G, ContentStatus::Type::READ).ToBytes());
    EXPECT_EQ(status.GetGuid(), G);
    EXPECT_EQ(status.GetType(), ContentStatus::Type::READ);

    ContentPeer peer;
    peer.FromBytes(Peer("192.168.1.20", "Desk", true, OS::WINDOWS).ToBytes());
    EXPECT_EQ(peer.GetIp(), "192.168.1.20");
    EXPECT_EQ(peer.GetName(), "Desk");
    EXPECT_TRUE(peer.GetOnline());
    EXPECT_EQ(peer.GetOs(), OS::WINDOWS);

    ContentError error;
    // At 43 bytes this text is past the one-byte length, so decoding the longer form is covered
    // too.
    error.FromBytes(ContentError("The file '/x' has been already transferred!").ToBytes());
    EXPECT_EQ(error.GetMessage(), "The file '/x' has been already transferred!");
}

TEST(Contents, DefaultsDrawFreshIdentitiesAndAnnounceThisPlatform) {
    EXPECT_NE(ContentText().GetGuid(), ContentText().GetGuid());
    EXPECT_FALSE(ContentStatus().GetGuid().IsNull());
    EXPECT_EQ(ContentStatus().GetType(), ContentStatus::Type::UNKNOWN);

    const ContentPeer peer;
    EXPECT_EQ(peer.GetIp(), "");
    EXPECT_FALSE(peer.GetOnline());
    EXPECT_EQ(peer.GetOs(), OS::I);
    EXPECT_EQ(ContentPeer("Laptop", true).GetOs(), OS::I);

    // The exact time can't be known in advance, so it is bracketed by a reading before and one
    // after.
    const auto before = NowMilliseconds();
    const ContentText text("now");
    EXPECT_GE(text.GetTimestamp(), before);
    EXPECT_LE(text.GetTimestamp(), NowMilliseconds());
    // Only the constructor that takes just a text stamps the current time; the default one leaves
    // 0.
    EXPECT_EQ(ContentText().GetTimestamp(), 0u);
}

TEST(Contents, EqualityIgnoresTheIdentity) {
    EXPECT_EQ(ContentText(GUID(), "same", 5), ContentText(GUID(), "same", 5));
    EXPECT_NE(ContentText(G, "same", 5), ContentText(G, "same", 6));
    EXPECT_NE(ContentText(G, "same", 5), ContentText(G, "other", 5));

    EXPECT_EQ(ContentFileInfo(GUID(), "/f", 1, 2, 3), ContentFileInfo(GUID(), "/f", 1, 2, 3));
    EXPECT_EQ(ContentFileInfo(GUID(), "/f", 1, 2, std::nullopt), ContentFileInfo(GUID(), "/f", 1, 2, std::nullopt));
    // A missing checksum differs from a checksum of 0.
    EXPECT_NE(ContentFileInfo(G, "/f", 1, 2, std::nullopt), ContentFileInfo(G, "/f", 1, 2, 0));
    EXPECT_NE(ContentFileInfo(G, "/f", 1, 2, 3), ContentFileInfo(G, "/f", 1, 2, 4));
    // From here each pair differs in a single field, so a failure names the field that equality
    // overlooks.
    EXPECT_NE(ContentFileInfo(G, "/f", 1, 2, 3), ContentFileInfo(G, "/g", 1, 2, 3));
    EXPECT_NE(ContentFileInfo(G, "/f", 1, 2, 3), ContentFileInfo(G, "/f", 9, 2, 3));
    EXPECT_NE(ContentFileInfo(G, "/f", 1, 2, 3), ContentFileInfo(G, "/f", 1, 9, 3));
}

TEST(ContentFileInfo, IsSizedFromTheFileSystem) {
    const Support::TempFolder folder;
    const auto file = folder.MakeFile("f.bin", 1234);
    const auto before = NowMilliseconds();
    // Given a path and a checksum, the constructor reads the size from disk, stamps the current
    // time and draws a GUID.
    const ContentFileInfo info(file, 77);
    EXPECT_EQ(info.GetPath(), file);
    EXPECT_EQ(info.GetSize(), 1234u);
    EXPECT_GE(info.GetTimestamp(), before);
    EXPECT_EQ(info.GetChecksum(), std::optional<std::uint64_t>(77));
    EXPECT_FALSE(info.GetGuid().IsNull());
}

TEST(ContentFileInfo, MissingPathHasSizeZeroIsLoggedAndStillEncodes) {
    const Support::TempFolder folder;
    const auto missing = folder.GetPath() / "missing.bin";
    // A missing file doesn't make the constructor throw: the size becomes 0 and the cause goes to
    // the log.
    const ContentFileInfo info(missing, std::nullopt);
    EXPECT_EQ(info.GetSize(), 0u);
    EXPECT_NE(Support::ReadLog().find(missing.string() + " does not exists: No such file or directory\n"),
              std::string::npos);

    ContentFileInfo copy(info);
    const auto bytes = copy.ToBytes();
    const auto path = missing.string();
    // GUID, path length, path, size, timestamp and the one byte for the missing checksum. The
    // length is computed because the temporary folder's path varies.
    ASSERT_EQ(bytes.size(), 16 + ostrel::Size::GetLength(path.size()) + path.size() + 8 + 8 + 1);
    EXPECT_EQ(bytes.back(), 0x20);
}

// A directory exists but has no size to read: it is announced, and resumed, as 0 bytes rather than the -1 that
// the failed size query answers.
TEST(ContentFileInfo, PathWithoutReadableSizeCountsAsEmpty) {
    const Support::TempFolder folder;
    const ContentFileInfo info(folder.GetPath(), std::nullopt);
    EXPECT_EQ(info.GetSize(), 0u);
    EXPECT_NE(Support::ReadLog().find(folder.GetPath().string() + " has no readable size: "), std::string::npos);

    // The offset is the size of what lies at the destination, so the directory must count as 0
    // here as well.
    const ContentFileRequest request(folder.GetPath(), ContentFileInfo(G, "/s", 10, 0, std::nullopt));
    EXPECT_EQ(request.GetOffset(), 0u);

    // Here the directory is the sender's path. The sender asks the disk, so the announced 10 plays
    // no part.
    const auto sender = AsSender(ContentFileRequest("/r", ContentFileInfo(G, folder.GetPath(), 10, 0, std::nullopt)));
    EXPECT_EQ(sender.GetSize(), 0u);
}

TEST(ContentFileRequest, ReceiverEndResumesAfterTheBytesItHolds) {
    const Support::TempFolder folder;
    const ContentFileInfo announced(G, "/home/a/movie.mp4", 5000, 1, std::nullopt);
    const auto destination = folder.MakeFile("partial.mp4", 1000);

    ContentFileRequest request(destination, announced);
    EXPECT_EQ(request.GetDirection(), ContentFileRequest::Direction::RECEIVER);
    EXPECT_EQ(request.GetGuid(), G);
    EXPECT_EQ(request.GetPathSender(), "/home/a/movie.mp4");
    EXPECT_EQ(request.GetPathReceiver(), destination);
    // The receiver reports the announced size, since its own file holds only a part.
    EXPECT_EQ(request.GetSize(), 5000u);
    EXPECT_EQ(request.GetOffset(), 1000u);
    // The path has 17 characters, hence 0x20 + 17 = 31, and offset 1000 is 0x03E8, sent as E8 03.
    EXPECT_EQ(ToHex(request.ToBytes()),
              ToHex(Concat({GB, Hex("31"), Text("/home/a/movie.mp4"), Hex("E8 03 00 00 00 00 00 00")})));

    // With nothing at the destination yet, the transfer starts from the first byte.
    EXPECT_EQ(ContentFileRequest(folder.GetPath() / "new.mp4", announced).GetOffset(), 0u);
}

TEST(ContentFileRequest, SenderEndKnowsNoDestinationAndAsksTheDiskForTheSize) {
    const Support::TempFolder folder;
    const auto source = folder.MakeFile("source.bin", 300);
    // The announced 9999 differs from the real 300 on purpose, to show which of the two the sender
    // uses.
    auto sender = AsSender(ContentFileRequest("/dest/on/receiver", ContentFileInfo(G, source, 9999, 1, std::nullopt)));

    EXPECT_EQ(sender.GetDirection(), ContentFileRequest::Direction::SENDER);
    EXPECT_EQ(sender.GetGuid(), G);
    EXPECT_EQ(sender.GetPathSender(), source);
    try {
        (void)sender.GetPathReceiver();
        // Reached only if nothing was thrown. The failure is recorded and the test goes on to the
        // size checks.
        ADD_FAILURE() << "no exception";
    } catch (const IPC::Utilities::Exception& error) {
        EXPECT_STREQ(error.what(), "The receiver's path is not valid for the sender!");
    }

    // Not the announced 9999: the file as it is now, each time.
    EXPECT_EQ(sender.GetSize(), 300u);
    // The same name again, now with 450 bytes: a size remembered from the first call would still
    // say 300.
    folder.MakeFile("source.bin", 450);
    EXPECT_EQ(sender.GetSize(), 450u);
    std::filesystem::remove(source);
    EXPECT_EQ(sender.GetSize(), 0u);

    // The file is gone by now and its size reads 0, yet an offset of 200 is kept and encoded as
    // set, without a check against the disk.
    sender.SetOffset(200);
    const auto bytes = sender.ToBytes();
    // The offset is the last field, so the final 8 bytes suffice whatever the length of the path;
    // 200 is 0xC8.
    EXPECT_EQ(ToHex(std::span(bytes).last(8)), "C8 00 00 00 00 00 00 00");
}

} // namespace
