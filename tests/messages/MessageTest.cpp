/*
 * Checks how a typed message becomes the body of a packet and how a received body becomes a typed
 * message again. Make wraps a new typed message in a Message, GetBytes turns it into bytes, and
 * Decode goes the other way. BodyCases pairs non-data messages with their expected bytes and feeds
 * both the encoding and the decoding tests, so a change of the wire format shows in both. File
 * data stands apart: its body is the chunk itself, moved rather than copied. Failures are compared
 * as text through ErrorOf.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/networking/messages/Message.hpp"
#include "ipc/networking/messages/Messages.hpp"
#include "ipc/networking/packets/Packet.hpp"
#include "ipc/utilities/exceptions/Exception.hpp"
#include "support/Bytes.hpp"

namespace {

using namespace IPC::Networking::Messages;
using namespace IPC::Networking::Messages::Contents;
using IPC::Networking::Packets::Packet;
using IPC::Networking::Packets::TypeMessage;
using IPC::Utilities::GUID;
using Support::Concat;
using Support::Hex;
using Support::Text;
using Support::ToHex;

// The bytes of M and C run upwards from different starts, so a swapped, shifted or reversed GUID
// shows in the hex dumps.
const GUID M(GUID::Bytes{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E,
                         0x1F});
const GUID C(GUID::Bytes{0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE,
                         0xCF});
const GUID PACKET(GUID::Bytes{0xEE, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
// M and C must be defined above these: globals of one translation unit are initialised in the
// order they are written.
const auto MB = std::vector<std::uint8_t>(M.GetBytes().begin(), M.GetBytes().end());
const auto CB = std::vector<std::uint8_t>(C.GetBytes().begin(), C.GetBytes().end());

// What arrives on the wire: the metadata's GUID deliberately differs from the record's.
Message Decode(const std::vector<std::uint8_t>& aBody, TypeMessage aType = TypeMessage::TEXT) {
    // The copy is what gets moved from, so the caller's bytes, often an entry of a case table,
    // stay intact.
    auto body = aBody;
    return Message(PACKET, aType, std::move(body));
}

// Returns the text of the library's exception, copied out before the exception object dies. Other
// exception types pass through and fail the test. A call that throws nothing yields a marker that
// matches no expected text, so the comparison fails readably.
template <typename F> std::string ErrorOf(F&& aCall) {
    try {
        aCall();
    } catch (const IPC::Utilities::Exception& error) {
        return error.what();
    }
    return "<no exception>";
}

template <typename T, typename... Args> Message Make(Args&&... aArgs) {
    return Message(new T(std::forward<Args>(aArgs)...));
}

// make is a factory rather than a finished Message because copies share their typed message: each
// test gets a fresh one that it may change.
struct BodyCase {
    const char* name;
    std::function<Message()> make;
    std::vector<std::uint8_t> body;
};

// Every kind of non-data message, built with known GUIDs, and the body it travels as.
std::vector<BodyCase> BodyCases() {
    // The lambda of the discover response outlives this function, so it captures the peer by
    // value. Tests below pick cases by position (4 text, 6 discover response, 7 file request), so
    // new cases belong at the end.
    auto peer = ContentPeer("A", true);
    // A size up to 31 travels as one byte, 0x20 | size. An ACK record is 1 type byte + 16 GUID
    // bytes = 17 = 0x11, which gives 0x31. A status record is 1 + 16 + 1 + 17 = 35 = 0x23, too
    // large for that form, so its prefix is two bytes, 40 23. Strings and nested contents carry
    // such a prefix too: "hi" starts with 22.
    return {
        {"ACK", [] { return Make<MessageAck>(M); }, Concat({Hex("31 01"), MB})},
        {"EOS", [] { return Make<MessageEos>(M); }, Concat({Hex("31 03"), MB})},
        {"discover request", [] { return Make<MessageDiscoverRequest>(M); }, Concat({Hex("32 04"), MB, Hex("06")})},
        {"status", [] { return Make<MessageStatus>(ContentStatus(C, ContentStatus::Type::DELIVERED)); },
         Concat({Hex("40 23 0B"), CB, Hex("31"), CB, Hex("05")})},
        {"text",
         [] {
             auto message = Make<MessageText>(ContentText(C, "hi", 1));
             return message;
         },
         Concat({Hex("40 2D 09"), CB, Hex("3B"), CB, Hex("22"), Text("hi"), Hex("01 00 00 00 00 00 00 00")})},
        {"error",
         [] {
             auto message = Make<MessageError>(ContentError("bad"));
             // An error content has no GUID to lend, so the message would keep a freshly made one
             // and its bytes could not be predicted.
             message.As<MessageError>().SetGUID(M);
             return message;
         },
         Concat({Hex("36 02"), MB, Hex("24 23"), Text("bad")})},
        {"discover response",
         [peer] {
             auto message = Make<MessageDiscoverResponse>(peer);
             message.As<MessageDiscoverResponse>().SetGUID(M);
             return message;
         },
         Concat({Hex("38 05"), MB, Hex("06 25 20 21 41 01 03")})},
        {"file request",
         [] {
             // The path /nowhere/x and the values 9 and 1 do not travel: after the sub-type 07 the
             // body holds only the content's GUID, the path /f and eight zero bytes.
             auto message =
                 Make<MessageFileRequest>(ContentFileRequest("/nowhere/x", ContentFileInfo(C, "/f", 9, 1, {})));
             return message;
         },
         Concat({Hex("40 2E 04"), CB, Hex("07 3B"), CB, Hex("22"), Text("/f"), Hex("00 00 00 00 00 00 00 00")})},
        {"file info", [] { return Make<MessageFileInfo>(ContentFileInfo(C, "/f", 9, 1, {})); },
         Concat({Hex("40 37 0A"), CB, Hex("40 24"), CB, Hex("22"), Text("/f"),
                 Hex("09 00 00 00 00 00 00 00  01 00 00 00 00 00 00 00  20")})},
    };
}

TEST(Message, BodyIsTheSizePrefixedRecord) {
    for (const auto& c : BodyCases()) {
        auto message = c.make();
        EXPECT_EQ(ToHex(message.GetBytes()), ToHex(c.body)) << c.name;
    }
    // An ACK is 1 prefix byte + 17 = 18 bytes, the sub-type of a discover request adds one, and
    // the status record of 35 bytes needs two prefix bytes, which makes 37.
    EXPECT_EQ(Make<MessageAck>().GetBytes().size(), 18u);
    EXPECT_EQ(Make<MessageDiscoverRequest>().GetBytes().size(), 19u);
    EXPECT_EQ(Make<MessageStatus>(ContentStatus(C, ContentStatus::Type::SENT)).GetBytes().size(), 37u);
}

TEST(Message, DecodesEveryKindFromItsBody) {
    for (const auto& c : BodyCases()) {
        auto sent = c.make();
        const auto received = Decode(c.body, sent.GetType());
        ASSERT_TRUE(received.HasMessage()) << c.name;
        EXPECT_EQ(received.GetType(), sent.GetType()) << c.name;
        EXPECT_EQ(received.GetGUID(), sent.GetGUID()) << c.name << ": the record's GUID, not the metadata's";
        auto again = received;
        EXPECT_EQ(ToHex(again.GetBytes()), ToHex(c.body)) << c.name;
    }

    const auto text = Decode(BodyCases()[4].body);
    EXPECT_EQ(text.As<MessageText>().GetContent(), ContentText(C, "hi", 1));
    EXPECT_EQ(text.As<MessageText>().GetContent().GetGuid(), C);

    // Decode passes TEXT as the metadata's type here and for the discover response below: the type
    // that counts is the one in the record.
    const auto request = Decode(BodyCases()[7].body);
    EXPECT_EQ(request.GetTypeRequest(), TypeMessage::FILE);
    const auto& content = request.As<MessageFileRequest>().GetContent();
    EXPECT_EQ(content.GetDirection(), ContentFileRequest::Direction::SENDER);
    EXPECT_EQ(content.GetPathSender(), "/f");

    const auto response = Decode(BodyCases()[6].body);
    EXPECT_EQ(response.GetTypeResponse(), TypeMessage::DISCOVER);
    EXPECT_EQ(response.As<MessageDiscoverResponse>().GetContent().GetName(), "A");
}

TEST(Message, ReceivedBodiesThatAreNoMessageThrow) {
    // 0x31 and 0x32 announce 17 and 18 bytes: type and GUID, then in record18 a sub-type. A
    // record17 with a request or response type therefore lacks its sub-type, which reads as
    // UNKNOWN.
    const auto record17 = [](const char* aType) { return Concat({Hex("31"), Hex(aType), MB}); };
    const auto record18 = [](const char* aType, const char* aSubType) {
        return Concat({Hex("32"), Hex(aType), MB, Hex(aSubType)});
    };
    struct Case {
        std::vector<std::uint8_t> body;
        std::string error;
    };
    // Values past COUNT (0C), such as 0D and FF, are refused as no enum value at all, while known
    // values in the wrong place are named in the error. The "Invalid" text spells the enum's
    // mangled name, so renaming TypeMessage or moving it to another namespace changes it. A prefix
    // that announces nothing (20) gives UNKNOWN, not a Message without content.
    const Case cases[] = {
        {record18("04", "09"), "TEXT type is not a request!"},
        {record18("04", "04"), "REQUEST type is not a request!"},
        {record17("04"), "UNKNOWN type is not a request!"},
        {record18("05", "07"), "FILE type is not a response!"},
        {record17("05"), "UNKNOWN type is not a response!"},
        {record17("00"), "UNKNOWN type is not a message!"},
        {record18("06", "06"), "DISCOVER type is not a message!"},
        {record17("07"), "FILE type is not a message!"},
        {record17("0C"), "COUNT type is not a message!"},
        {record17("0D"), "Invalid N3IPC10Networking7Packets11TypeMessageE"},
        {record18("04", "FF"), "Invalid N3IPC10Networking7Packets11TypeMessageE"},
        {Hex("20"), "UNKNOWN type is not a message!"},
        {Hex("00"), "UNKNOWN type is not a message!"},
        // A chunk is never a record: only a data packet carries one.
        {record17("08"), "For performance use the ctor directly!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf([&] { Decode(c.body); }), c.error) << ToHex(c.body);
    }
}

TEST(Message, RecordIsCutAtTheBodyAndTrailingBytesAreIgnored) {
    // The prefix announces 31 bytes of which 17 are there.
    const auto cut = Decode(Concat({Hex("3F 01"), MB}));
    EXPECT_EQ(cut.GetType(), TypeMessage::ACK);
    EXPECT_EQ(cut.GetGUID(), M);

    const auto trailing = Decode(Concat({Hex("31 03"), MB, Hex("DE AD BE EF")}));
    EXPECT_EQ(trailing.GetType(), TypeMessage::EOS);
    EXPECT_EQ(trailing.GetGUID(), M);

    // A text record that stops after its header keeps the defaults of its content.
    const auto header = Decode(Concat({Hex("31 09"), MB}));
    EXPECT_EQ(header.As<MessageText>().GetContent().GetText(), "");
    EXPECT_EQ(header.As<MessageText>().GetContent().GetTimestamp(), 0u);
}

TEST(Message, EmptyBodyOfANonDataPacketHoldsNoMessage) {
    // With an empty body the metadata's type is not checked: even 200, outside the enum, throws
    // nothing until the message is used.
    for (const auto type : {TypeMessage::TEXT, TypeMessage::ACK, TypeMessage::UNKNOWN, TypeMessage::COUNT,
                            static_cast<TypeMessage>(200)}) {
        auto message = Decode({}, type);
        EXPECT_FALSE(message.HasMessage());
        EXPECT_FALSE(message);
        const std::string error = "Message holds no typed message!";
        EXPECT_EQ(ErrorOf([&] { (void)message.GetType(); }), error);
        EXPECT_EQ(ErrorOf([&] { (void)message.GetGUID(); }), error);
        EXPECT_EQ(ErrorOf([&] { message.SetIP("10.0.0.1"); }), error);
        EXPECT_EQ(ErrorOf([&] { message.GetBytes(); }), error);
        EXPECT_EQ(ErrorOf([&] { message.As<MessageText>(); }), error);
    }
    EXPECT_FALSE(Message().HasMessage());
    EXPECT_FALSE(Message(nullptr).HasMessage());

    // A data packet may be empty: that is an empty chunk.
    auto data = Decode({}, TypeMessage::RESPONSE_FILE_DATA);
    ASSERT_TRUE(data.HasMessage());
    EXPECT_TRUE(data.As<MessageFileData>().GetBytes().empty());
}

TEST(Message, AsChecksTypeThenSubType) {
    auto status = Make<MessageStatus>(ContentStatus(C, ContentStatus::Type::READ));
    auto discover = Make<MessageDiscoverRequest>();
    auto text = Make<MessageText>(ContentText("x"));
    struct Case {
        std::function<void()> call;
        std::string error;
    };
    // The main type is compared first. discover.As<MessageFileRequest>() passes that check and
    // fails on the sub-type, and the error names the type asked for, FILE.
    // discover.As<MessageDiscoverResponse>() already fails the first check, although both are
    // DISCOVER. The lambdas hold references, so the three messages must outlive the table.
    const Case cases[] = {
        {[&] { status.As<MessageText>(); }, "Message type mismatch STATUS != TEXT!"},
        {[&] { discover.As<MessageFileRequest>(); }, "Message type FILE is not a request!"},
        {[&] { text.As<MessageDiscoverRequest>(); }, "Message type mismatch TEXT != REQUEST!"},
        {[&] { discover.As<MessageDiscoverResponse>(); }, "Message type mismatch REQUEST != RESPONSE!"},
        {[&] { text.As<MessageFileData>(); }, "Message type mismatch TEXT != RESPONSE_FILE_DATA!"},
        {[&] { status.As<MessageAck>(); }, "Message type mismatch STATUS != ACK!"},
        {[&] { (void)text.GetTypeRequest(); }, "Message type mismatch TEXT != REQUEST!"},
        {[&] { (void)discover.GetTypeResponse(); }, "Message type mismatch REQUEST != RESPONSE!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf(c.call), c.error);
    }

    EXPECT_EQ(status.As<MessageStatus>().GetContent().GetType(), ContentStatus::Type::READ);
    EXPECT_EQ(discover.As<MessageDiscoverRequest>().GetTypeRequest(), TypeMessage::DISCOVER);
    EXPECT_EQ(discover.GetTypeRequest(), TypeMessage::DISCOVER);
}

TEST(Message, ContentMessagesTakeTheirContentsIdentity) {
    const ContentText content(C, "hello", 5);
    auto text = Make<MessageText>(content);
    EXPECT_EQ(text.GetGUID(), C);

    auto body = std::move(text.GetBytes());
    const Packet packet(std::move(body), text.GetType(), text.GetGUID());
    EXPECT_EQ(packet.GetMetadata().GetGUID(), C);

    // Changing a text's identity changes its content's; a status keeps reporting on its message.
    text.As<MessageText>().SetGUID(M);
    EXPECT_EQ(text.GetGUID(), M);
    EXPECT_EQ(text.As<MessageText>().GetContent().GetGuid(), M);
    auto status = Make<MessageStatus>(ContentStatus(C, ContentStatus::Type::SENT));
    status.As<MessageStatus>().SetGUID(M);
    EXPECT_EQ(status.GetGUID(), C);

    // Without an identity of their own, contents leave the message's: an error keeps a fresh one.
    auto error = Make<MessageError>(ContentError("x"));
    EXPECT_FALSE(error.GetGUID().IsNull());
    EXPECT_NE(error.GetGUID(), Make<MessageError>(ContentError("x")).GetGUID());
}

TEST(Message, DiscoverResponseAddressIsThePeersAddress) {
    ContentPeer peer("B", true);
    peer.SetIp("10.1.1.1");
    auto built = Make<MessageDiscoverResponse>(peer);
    EXPECT_EQ(built.GetIP(), "10.1.1.1");

    // Whatever the sender wrote, the address the message came from wins.
    auto received = Decode(built.GetBytes());
    EXPECT_EQ(received.GetIP(), "10.1.1.1");
    received.SetIP("192.168.0.9");
    EXPECT_EQ(received.GetIP(), "192.168.0.9");
    EXPECT_EQ(received.As<MessageDiscoverResponse>().GetContent().GetIp(), "192.168.0.9");

    auto text = Make<MessageText>(ContentText("x"));
    text.SetIP("192.168.0.9");
    EXPECT_EQ(text.GetIP(), "192.168.0.9");
}

TEST(Message, CopiesShareTheTypedMessage) {
    auto original = Make<MessageText>(ContentText("x"));
    EXPECT_FALSE(original.IsFinished());
    auto copy = original;
    copy.SetFinished(true);
    copy.SetIP("10.0.0.2");
    EXPECT_TRUE(original.IsFinished());
    EXPECT_EQ(original.GetIP(), "10.0.0.2");
    EXPECT_EQ(&copy.As<MessageText>(), &original.As<MessageText>());

    // Each copy builds its body in a store of its own.
    auto& body = original.GetBytes();
    const auto kept = body;
    copy.GetBytes().clear();
    EXPECT_EQ(body, kept);
}

TEST(Message, BodyAskedForTwiceIsTheSameBody) {
    auto message = Make<MessageAck>(M);
    const auto first = message.GetBytes();
    EXPECT_EQ(message.GetBytes(), first);

    // After the body has been moved out, GetBytes still delivers the full body. A chunk differs:
    // once moved out, it is gone.
    auto moved = std::move(message.GetBytes());
    EXPECT_EQ(moved, first);
    EXPECT_EQ(message.GetBytes(), first);
}

TEST(MessageFileData, IsNeverARecord) {
    MessageFileData data({1, 2, 3}, M);
    EXPECT_EQ(ErrorOf([&] { data.ToBytes(); }), "For performance use Release/GetBytes instead!");
    EXPECT_EQ(ErrorOf([&] { data.FromBytes(Hex("31 08")); }), "For performance use the ctor directly!");
}

TEST(MessageFileData, ChunkMovesThroughWithoutACopy) {
    std::vector<std::uint8_t> chunk(4096, 0x5A);
    // A moved vector keeps its buffer, so an unchanged address all the way from sender to receiver
    // proves that the chunk was not copied.
    const auto* storage = chunk.data();

    auto sent = Message(new MessageFileData(std::move(chunk), C));
    EXPECT_EQ(sent.GetType(), TypeMessage::RESPONSE_FILE_DATA);
    EXPECT_EQ(sent.GetGUID(), C);
    auto body = std::move(sent.GetBytes());
    EXPECT_EQ(body.data(), storage) << "the body is the chunk itself, no prefix, no header";
    EXPECT_EQ(body.size(), 4096u);
    EXPECT_TRUE(sent.GetBytes().empty()) << "a sent chunk is gone from its message";

    auto received = Message(C, TypeMessage::RESPONSE_FILE_DATA, std::move(body));
    EXPECT_EQ(received.GetGUID(), C) << "a chunk's GUID is the metadata's";
    auto& data = received.As<MessageFileData>();
    EXPECT_EQ(data.GetBytes().data(), storage);
    const auto released = data.Release();
    EXPECT_EQ(released.data(), storage);
    EXPECT_TRUE(data.GetBytes().empty());
}

TEST(Message, TypeIsFixedByTheClass) {
    // A status record read into a text message does not make it claim to be a status.
    MessageText text;
    // auto copies the bytes, which is needed because GetBytes returns a reference and the Message
    // behind it is a temporary that ends with this line.
    auto body = Make<MessageStatus>(ContentStatus(C, ContentStatus::Type::SENT)).GetBytes();
    // FromBytes takes the record without its prefix. The status record has the two-byte prefix 40
    // 23, so two bytes are skipped; a record of up to 31 bytes would need subspan(1).
    text.FromBytes(std::span(body).subspan(2));
    EXPECT_EQ(text.GetType(), TypeMessage::TEXT);
}

} // namespace
