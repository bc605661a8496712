/*
 * Checks which protocol class serves each message, what it answers and which events it raises. For
 * an outgoing message GetNextMessage is called repeatedly: it returns what to send and then EOS,
 * with the finished flag kept in the message itself. For a received one HandleMessage does the
 * work and returns ACK, or throws. mHandler collects the events of a whole test, so tests clear it
 * between steps. Texts, announcements and statuses are received here from peers added beforehand,
 * because a text or status from an unknown address is refused.
 */
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/networking/messages/Message.hpp"
#include "ipc/networking/messages/Messages.hpp"
#include "ipc/networking/protocols/MakeProtocol.hpp"
#include "ipc/networking/protocols/Refusal.hpp"
#include "ipc/networking/protocols/raws/ProtocolFileInfo.hpp"
#include "ipc/networking/protocols/raws/ProtocolStatus.hpp"
#include "ipc/networking/protocols/raws/ProtocolText.hpp"
#include "ipc/networking/protocols/requests/ProtocolDiscoverRequest.hpp"
#include "ipc/networking/protocols/requests/ProtocolFileRequest.hpp"
#include "ipc/networking/protocols/responses/ProtocolDiscoverResponse.hpp"
#include "ipc/networking/protocols/responses/ProtocolFileData.hpp"
#include "ipc/utilities/exceptions/Exception.hpp"
#include "support/engine/EngineFixture.hpp"

namespace {

using namespace IPC::Networking;
using namespace IPC::Networking::Messages;
using namespace IPC::Networking::Messages::Contents;
namespace P = IPC::Networking::Protocols;
using P::IProtocol;
using P::MakeProtocol;
using P::MakeProtocolResponse;
using Packets::TypeMessage;
using Parvel::Testing::CoreFixture;

// The address is the destination when the message is passed to GetNextMessage and the sender when
// it is passed to HandleMessage, so one builder serves both directions.
Message MakeText(const std::string& aText, const std::string& aIp) {
    Message message(new MessageText(ContentText(aText)));
    message.SetIP(aIp);
    return message;
}

// Only the description of the file travels in an announcement, so the tests create no file at this
// path.
Message MakeFileInfo(const std::string& aIp) {
    Message message(new MessageFileInfo(ContentFileInfo("/nowhere/file.bin", std::nullopt)));
    message.SetIP(aIp);
    return message;
}

Message MakeStatus(ContentStatus::Type aType, const std::string& aIp) {
    Message message(new MessageStatus(ContentStatus(IPC::Utilities::GUID(), aType)));
    message.SetIP(aIp);
    return message;
}

// Carries no address; a test that needs one sets it afterwards.
Message MakeDiscoverRequest() {
    return Message(new MessageDiscoverRequest());
}

Message MakeDiscoverResponse(const std::string& aName, const std::string& aIp) {
    Message message(new MessageDiscoverResponse(ContentPeer(aName, true)));
    message.SetIP(aIp);
    return message;
}

// Default content is enough, because selection and type checks decide before the content matters.
Message MakeFileRequest() {
    return Message(new MessageFileRequest(ContentFileRequest()));
}

Message MakeFileData() {
    return Message(new MessageFileData(std::vector<std::uint8_t>{1, 2, 3}, IPC::Utilities::GUID()));
}

// Builds a message that has a type but no content. As the type is a template argument, an instance
// such as MakeEmpty<TypeMessage::ACK> can be stored directly as a builder in a case table.
template <TypeMessage T> Message MakeEmpty() {
    return Message(new MessageEmpty<IMessage, T>());
}

// Deriving from the request interface makes the message count as a request, with T as its kind.
// With a T that is no request kind, such as TEXT, it reaches the error for unknown requests
// instead of the one for unknown messages.
template <TypeMessage T> Message MakeEmptyRequest() {
    return Message(new MessageEmpty<Messages::Requests::IMessageRequest, T>());
}

// Compares only the text, not the class of the exception. Something not derived from
// std::exception passes through and fails the test.
void ExpectThrowsText(const std::function<void()>& aCall, const std::string& aText) {
    try {
        aCall();
        ADD_FAILURE() << "expected the exception \"" << aText << "\"";
    } catch (const std::exception& aError) {
        EXPECT_EQ(aError.what(), aText);
    }
}

// GoogleTest builds a new fixture for each test, so the core, its peers and the recorded events do
// not carry over from one test to the next.
class Protocols : public ::testing::Test, public CoreFixture {};

TEST_F(Protocols, SelectsTheProtocolServingEachMessageType) {
    // type_info cannot be copied, so a case refers to it; typeid results live until the program
    // ends. typeid(void) marks a message to which no protocol responds.
    struct Case {
        std::function<Message()> mMake;
        const std::type_info& mProtocol;
        const std::type_info& mResponseProtocol;
    };
    const std::vector<Case> cases = {
        {MakeFileRequest, typeid(P::Requests::ProtocolFileRequest), typeid(P::Responses::ProtocolFileData)},
        {MakeDiscoverRequest, typeid(P::Requests::ProtocolDiscoverRequest),
         typeid(P::Responses::ProtocolDiscoverResponse)},
        {[] { return MakeDiscoverResponse("a", "127.0.0.1"); }, typeid(P::Responses::ProtocolDiscoverResponse),
         typeid(void)},
        {MakeFileData, typeid(P::Responses::ProtocolFileData), typeid(void)},
        {[] { return MakeText("t", "127.0.0.1"); }, typeid(P::Raws::ProtocolText), typeid(void)},
        {[] { return MakeFileInfo("127.0.0.1"); }, typeid(P::Raws::ProtocolFileInfo), typeid(void)},
        {[] { return MakeStatus(ContentStatus::Type::READ, "127.0.0.1"); }, typeid(P::Raws::ProtocolStatus),
         typeid(void)},
    };
    for (const auto& c : cases) {
        const auto message = c.mMake();
        const auto protocol = MakeProtocol(message, mCore);
        // Dereferencing matters: typeid of the object gives its actual class, while typeid of the
        // pointer would be the same for every case.
        EXPECT_EQ(typeid(*protocol), c.mProtocol) << IPC::Utilities::ToString(message.GetType());
        // Only the two requests have a responding protocol; for the other messages the response
        // factory must throw.
        if (c.mResponseProtocol != typeid(void)) {
            const auto response = MakeProtocolResponse(message, mCore);
            EXPECT_EQ(typeid(*response), c.mResponseProtocol) << IPC::Utilities::ToString(message.GetType());
        } else {
            ExpectThrowsText([&] { MakeProtocolResponse(message, mCore); }, "Invalid message type!");
        }
    }
}

TEST_F(Protocols, SelectionRejectsTypesThatNoProtocolServes) {
    struct Case {
        std::function<Message()> mMake;
        std::string mMakeProtocol;
        std::string mMakeProtocolResponse;
    };
    // ACK, EOS and errors are answers, which no protocol starts from. For an unknown request kind
    // the two factories word their errors differently, "message request" and "request message",
    // and the table holds them to the exact text.
    const std::vector<Case> cases = {
        {MakeEmpty<TypeMessage::ACK>, "Invalid message type!", "Invalid message type!"},
        {MakeEmpty<TypeMessage::EOS>, "Invalid message type!", "Invalid message type!"},
        {[] { return Message(new MessageError(ContentError("e"))); }, "Invalid message type!", "Invalid message type!"},
        {MakeEmptyRequest<TypeMessage::TEXT>, "Invalid message request type!", "Invalid request message type!"},
    };
    for (const auto& c : cases) {
        const auto message = c.mMake();
        ExpectThrowsText([&] { MakeProtocol(message, mCore); }, c.mMakeProtocol);
        ExpectThrowsText([&] { MakeProtocolResponse(message, mCore); }, c.mMakeProtocolResponse);
    }
}

TEST_F(Protocols, StepsRejectMessagesOfAnotherTypeByName) {
    struct Case {
        // A case stores builders because the vector copies its elements from the initializer list,
        // and neither a unique_ptr nor a protocol bound to the fixture's core would fit there.
        std::function<std::unique_ptr<IProtocol>(IPC::Networking::Managers::ManagerCore&)> mMakeProtocol;
        std::function<Message()> mMake;
        std::string mText;
    };
    // File and discover requests share the type REQUEST, so their protocols name the kind as well,
    // as in 'REQUEST -> FILE'. ProtocolFileData is no request protocol and reports the plain type
    // 'REQUEST'.
    const std::vector<Case> cases = {
        {[](auto& aCore) { return std::make_unique<P::Raws::ProtocolText>(aCore); },
         [] { return MakeStatus(ContentStatus::Type::READ, "127.0.0.1"); },
         "Invalid message type of 'STATUS' for protocol of type 'TEXT'!"},
        {[](auto& aCore) { return std::make_unique<P::Requests::ProtocolFileRequest>(aCore); }, MakeDiscoverRequest,
         "Invalid message type of 'REQUEST -> DISCOVER' for protocol of type 'REQUEST -> FILE'!"},
        {[](auto& aCore) { return std::make_unique<P::Requests::ProtocolDiscoverRequest>(aCore); }, MakeFileRequest,
         "Invalid message type of 'REQUEST -> FILE' for protocol of type 'REQUEST -> DISCOVER'!"},
        {[](auto& aCore) { return std::make_unique<P::Raws::ProtocolStatus>(aCore); },
         [] { return MakeText("t", "127.0.0.1"); }, "Invalid message type of 'TEXT' for protocol of type 'STATUS'!"},
        {[](auto& aCore) { return std::make_unique<P::Responses::ProtocolFileData>(aCore); }, MakeFileRequest,
         "Invalid message type of 'REQUEST' for protocol of type 'RESPONSE_FILE_DATA'!"},
    };
    for (const auto& c : cases) {
        auto protocol = c.mMakeProtocol(mCore);
        auto message = c.mMake();
        ExpectThrowsText([&] { protocol->HandleMessage(message); }, c.mText);
    }
    // GetNextMessage checks too, except where the step answers a request of another type.
    P::Raws::ProtocolText text(mCore);
    auto status = MakeStatus(ContentStatus::Type::READ, "127.0.0.1");
    ExpectThrowsText([&] { text.GetNextMessage(status); },
                     "Invalid message type of 'STATUS' for protocol of type 'TEXT'!");
    // The check comes before the message is marked finished, so a rejected message is left as it
    // was and could still go out through the right protocol.
    EXPECT_FALSE(status.IsFinished());

    // GetNextMessage of this class takes the file request being served, not a message of its own
    // type. A message that is no request and a request of another kind are both turned away with
    // the same text.
    P::Responses::ProtocolFileData data(mCore);
    auto notARequest = MakeText("t", "127.0.0.1");
    ExpectThrowsText([&] { data.GetNextMessage(notARequest); },
                     "ProtocolFileData::GetNextMessage is used only for responding to MessageFileRequests!");
    auto discover = MakeDiscoverRequest();
    ExpectThrowsText([&] { data.GetNextMessage(discover); },
                     "ProtocolFileData::GetNextMessage is used only for responding to MessageFileRequests!");
    // None of the rejected steps above may raise an event, so the type check has to precede every
    // notification.
    EXPECT_TRUE(mHandler.Events().empty());
}

TEST_F(Protocols, TextGoesOutOnceThenEndsWithEachFinishedCallReportingSent) {
    const auto bob = AddKnownPeer("127.0.0.2", "Bob");
    auto text = MakeText("hello", "127.0.0.2");
    P::Raws::ProtocolText protocol(mCore);

    // The first call hands out the text under its own GUID, marks it finished and reports SENDING.
    // The status event repeats that GUID, which lets a listener tie it to the text.
    auto first = protocol.GetNextMessage(text);
    EXPECT_EQ(first.GetType(), TypeMessage::TEXT);
    EXPECT_EQ(first.GetGUID(), text.GetGUID());
    EXPECT_TRUE(text.IsFinished());
    ASSERT_EQ(mHandler.Names(), std::vector<std::string>{"OnChangeMessageStatus"});
    EXPECT_EQ(mHandler.Events()[0].mStatus->GetType(), ContentStatus::Type::SENDING);
    EXPECT_EQ(mHandler.Events()[0].mStatus->GetGuid(), text.GetGUID());
    EXPECT_EQ(mHandler.Events()[0].mPeer->GetName(), "Bob");

    // Every call on a finished text raises both events again, so a caller must stop at the first
    // EOS to have the text reported as sent once. OnSendText comes before the SENT status.
    for (int call = 0; call < 2; ++call) {
        mHandler.Clear();
        EXPECT_EQ(protocol.GetNextMessage(text).GetType(), TypeMessage::EOS);
        ASSERT_EQ(mHandler.Names(), (std::vector<std::string>{"OnSendText", "OnChangeMessageStatus"}));
        const auto events = mHandler.Events();
        EXPECT_EQ(events[0].mPeer->GetIp(), "127.0.0.2");
        EXPECT_EQ(events[0].mText->GetText(), "hello");
        EXPECT_EQ(events[1].mStatus->GetType(), ContentStatus::Type::SENT);
        EXPECT_EQ(events[1].mStatus->GetGuid(), text.GetGUID());
    }
}

TEST_F(Protocols, FileAnnouncementGoesOutOnceThenEndsReportingSent) {
    AddKnownPeer("127.0.0.2", "Bob");
    auto info = MakeFileInfo("127.0.0.2");
    P::Raws::ProtocolFileInfo protocol(mCore);

    EXPECT_EQ(protocol.GetNextMessage(info).GetType(), TypeMessage::FILE_INFO);
    EXPECT_EQ(mHandler.Names(), std::vector<std::string>{"OnChangeMessageStatus"});
    // Events accumulate, so without clearing the list the next comparison would also see the
    // status from the first call.
    mHandler.Clear();
    EXPECT_EQ(protocol.GetNextMessage(info).GetType(), TypeMessage::EOS);
    ASSERT_EQ(mHandler.Names(), (std::vector<std::string>{"OnSendFileInfo", "OnChangeMessageStatus"}));
    EXPECT_EQ(mHandler.Events()[0].mFileInfo->GetPath(), "/nowhere/file.bin");
    EXPECT_EQ(mHandler.Events()[1].mStatus->GetType(), ContentStatus::Type::SENT);
}

// The receiver raises the event, answers ACK and, on a connection of its own, tells the
// sender that the message was delivered.
TEST_F(Protocols, ReceivedTextAndAnnouncementAreAcknowledgedAndReportedDelivered) {
    AddKnownPeer("127.0.0.2", "Bob");
    struct Case {
        std::function<Message()> mMake;
        std::function<std::unique_ptr<IProtocol>(IPC::Networking::Managers::ManagerCore&)> mMakeProtocol;
        std::string mEvent;
    };
    // Both kinds of message go through the same steps and differ only in the event they raise, so
    // one loop covers them.
    const std::vector<Case> cases = {
        {[] { return MakeText("hi", "127.0.0.2"); },
         [](auto& aCore) { return std::make_unique<P::Raws::ProtocolText>(aCore); }, "OnReceiveText"},
        {[] { return MakeFileInfo("127.0.0.2"); },
         [](auto& aCore) { return std::make_unique<P::Raws::ProtocolFileInfo>(aCore); }, "OnReceiveFileInfo"},
    };
    for (const auto& c : cases) {
        mHandler.Clear();
        auto received = c.mMake();
        auto protocol = c.mMakeProtocol(mCore);
        // ACK only answers the sender on the current connection; the DELIVERED report checked
        // further down is a separate message.
        EXPECT_EQ(protocol->HandleMessage(received).GetType(), TypeMessage::ACK);
        ASSERT_EQ(mHandler.Names(), std::vector<std::string>{c.mEvent});
        EXPECT_EQ(mHandler.Events()[0].mPeer->GetName(), "Bob");

        // Plays Bob's side of the connection that the core opens to deliver its report. Stopping
        // when nothing arrived keeps the lines below from reading an empty result.
        const auto status = AnswerOneConversation();
        ASSERT_TRUE(status) << c.mEvent;
        // The type arrives as a raw byte, hence the cast of the enum value.
        EXPECT_EQ(status->GetType(), static_cast<std::uint8_t>(TypeMessage::STATUS));
        // Kept in a variable of its own, as content may refer to data inside it.
        auto decoded = status->Decode();
        const auto& content = decoded.As<MessageStatus>().GetContent();
        EXPECT_EQ(content.GetType(), ContentStatus::Type::DELIVERED);
        // The report names the GUID of the received message, not one of its own, so the sender can
        // tell which message arrived.
        EXPECT_EQ(content.GetGuid(), received.GetGUID());
    }
}

TEST_F(Protocols, StatusIsRaisedOnBothSides) {
    AddKnownPeer("127.0.0.2", "Bob");
    P::Raws::ProtocolStatus protocol(mCore);

    auto sent = MakeStatus(ContentStatus::Type::READ, "127.0.0.2");
    // The status being sent is itself what the event reports, so the local side learns of READ at
    // the first call.
    EXPECT_EQ(protocol.GetNextMessage(sent).GetType(), TypeMessage::STATUS);
    ASSERT_EQ(mHandler.Names(), std::vector<std::string>{"OnChangeMessageStatus"});
    EXPECT_EQ(mHandler.Events()[0].mStatus->GetType(), ContentStatus::Type::READ);
    mHandler.Clear();
    EXPECT_EQ(protocol.GetNextMessage(sent).GetType(), TypeMessage::EOS);
    // Unlike a text, a finished status raises nothing more: there is no SENT report about a
    // report.
    EXPECT_TRUE(mHandler.Events().empty());

    // On the receiving side the same event is raised, with the sender looked up by address, which
    // is why Bob must be known first.
    auto received = MakeStatus(ContentStatus::Type::TYPING, "127.0.0.2");
    EXPECT_EQ(protocol.HandleMessage(received).GetType(), TypeMessage::ACK);
    ASSERT_EQ(mHandler.Names(), std::vector<std::string>{"OnChangeMessageStatus"});
    EXPECT_EQ(mHandler.Events()[0].mStatus->GetType(), ContentStatus::Type::TYPING);
    EXPECT_EQ(mHandler.Events()[0].mPeer->GetName(), "Bob");
}

TEST_F(Protocols, DiscoverRequestIsSentOnceAndAcknowledged) {
    P::Requests::ProtocolDiscoverRequest protocol(mCore);
    auto request = MakeDiscoverRequest();
    auto first = protocol.GetNextMessage(request);
    EXPECT_EQ(first.GetType(), TypeMessage::REQUEST);
    EXPECT_EQ(first.GetGUID(), request.GetGUID());
    EXPECT_EQ(protocol.GetNextMessage(request).GetType(), TypeMessage::EOS);
    auto received = MakeDiscoverRequest();
    // This address was never added as a peer, yet the request is acknowledged. A discover request
    // has to work between strangers, while a text or status from one is refused.
    received.SetIP("127.0.0.9");
    EXPECT_EQ(protocol.HandleMessage(received).GetType(), TypeMessage::ACK);
    EXPECT_TRUE(mHandler.Events().empty());
}

TEST_F(Protocols, DiscoverResponseAnswersARequestWithTheLocalPeer) {
    // The name set here must show up in the answer, which proves that the response is built from
    // the local peer and not from the request.
    mCore.GetManagerPeers().SetName("Alice");
    P::Responses::ProtocolDiscoverResponse protocol(mCore);

    auto request = MakeDiscoverRequest();
    request.SetIP("127.0.0.2");
    // Given a request, the protocol creates a new response message; the request only records that
    // it has been answered, so the second call returns EOS.
    auto answer = protocol.GetNextMessage(request);
    ASSERT_EQ(answer.GetType(), TypeMessage::RESPONSE);
    EXPECT_EQ(answer.GetTypeResponse(), TypeMessage::DISCOVER);
    EXPECT_EQ(answer.As<MessageDiscoverResponse>().GetContent().GetName(), "Alice");
    EXPECT_EQ(protocol.GetNextMessage(request).GetType(), TypeMessage::EOS);

    // A description this machine sends on its own goes out as it is.
    auto own = MakeDiscoverResponse("Alice", "127.0.0.2");
    // The same protocol object has just ended the request above and still starts from the
    // beginning here, since being finished belongs to the message.
    auto same = protocol.GetNextMessage(own);
    EXPECT_EQ(same.GetGUID(), own.GetGUID());
    EXPECT_EQ(protocol.GetNextMessage(own).GetType(), TypeMessage::EOS);
}

TEST_F(Protocols, DiscoverResponseReceivedAddsThenUpdatesThePeer) {
    P::Responses::ProtocolDiscoverResponse protocol(mCore);
    // No peer is added beforehand: the response itself introduces its sender, using the address it
    // came from and the name inside it.
    auto first = MakeDiscoverResponse("Bob", "127.0.0.2");
    EXPECT_EQ(protocol.HandleMessage(first).GetType(), TypeMessage::ACK);
    auto renamed = MakeDiscoverResponse("Robert", "127.0.0.2");
    EXPECT_EQ(protocol.HandleMessage(renamed).GetType(), TypeMessage::ACK);

    ASSERT_EQ(mHandler.Names(), (std::vector<std::string>{"OnPeerAdd", "OnPeerUpdate"}));
    EXPECT_EQ(mHandler.Events()[0].mPeer->GetName(), "Bob");
    EXPECT_EQ(mHandler.Events()[1].mPeer->GetName(), "Robert");
    EXPECT_EQ(mHandler.Events()[1].mPeer->GetIp(), "127.0.0.2");
    EXPECT_EQ(mCore.GetManagerPeers().GetPeer("127.0.0.2").GetName(), "Robert");
}

// A stranger's message is refused, raising nothing; one of this machine's own to an address outside the table
// goes out, its events naming just the address.
TEST_F(Protocols, StrangersAreRefusedAndUnknownAddressesStillSentTo) {
    const std::string refusal = "The peer at '127.0.0.9' is not known here: it has to identify itself first";
    P::Raws::ProtocolText text(mCore);
    auto received = MakeText("who?", "127.0.0.9");
    // EXPECT_THROW checks only the type, so the inner handler compares the text first. It must
    // rethrow, or the outer check would see no exception and fail.
    EXPECT_THROW(
        {
            try {
                text.HandleMessage(received);
            } catch (const P::Refusal& aRefusal) {
                EXPECT_EQ(aRefusal.what(), refusal);
                throw;
            }
        },
        P::Refusal);
    P::Raws::ProtocolStatus status(mCore);
    auto report = MakeStatus(ContentStatus::Type::READ, "127.0.0.9");
    EXPECT_THROW(status.HandleMessage(report), P::Refusal);
    // The refusal has to come before any event is raised, so a listener never hears of a
    // stranger's text or status.
    EXPECT_TRUE(mHandler.Events().empty());

    // A type that no protocol serves: the engine's fault for its own messages, the sender's for a received one.
    auto ack = MakeEmpty<TypeMessage::ACK>();
    EXPECT_THROW(P::MakeProtocol(ack, mCore), IPC::Utilities::Exception);
    EXPECT_THROW(P::MakeProtocolReceived(ack, mCore), P::Refusal);
    // The answer takes its address from the received message, so it goes back to the stranger, and
    // carries the refusal's text unchanged.
    const auto answer = P::AnswerRefusal(received, P::Refusal(refusal));
    EXPECT_EQ(answer.GetType(), TypeMessage::EROR);
    EXPECT_EQ(answer.GetIP(), "127.0.0.9");
    EXPECT_EQ(answer.As<MessageError>().GetContent().GetMessage(), refusal);

    auto sent = MakeText("to whom?", "127.0.0.9");
    EXPECT_EQ(text.GetNextMessage(sent).GetType(), TypeMessage::TEXT);
    ASSERT_EQ(mHandler.Names(), std::vector<std::string>{"OnChangeMessageStatus"});
    EXPECT_EQ(mHandler.Events()[0].mPeer->GetIp(), "127.0.0.9");
    EXPECT_EQ(mHandler.Events()[0].mPeer->GetName(), "");
    EXPECT_FALSE(mHandler.Events()[0].mPeer->GetOnline());
}

} // namespace
