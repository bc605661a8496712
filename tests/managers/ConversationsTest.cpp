/*
 * Plays scripted peers against the engine over loopback and checks the frames on the wire, the
 * events raised, the log lines and the failure callbacks. The engine's handlers run on the test's
 * thread, and only while the driver runs them, so a peer's blocking script goes to a second thread
 * through WithPeer. A test typically sends or connects, lets the script answer, drives until the
 * expected event or callback has come, and often drives a little longer so that a surplus one
 * would show. The last tests do without a scripted peer: one sends to a port nobody listens on,
 * the others let one engine talk to itself.
 */
#include <algorithm>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ipc/networking/managers/DeliveryFailure.hpp"
#include "ipc/networking/managers/ManagerConnections.hpp"
#include "ipc/networking/managers/ManagerTCP.hpp"
#include "ipc/networking/messages/Message.hpp"
#include "ipc/networking/messages/Messages.hpp"
#include "ipc/networking/tcp/servers/ServerDispatcher.hpp"
#include "ipc/networking/tcp/servers/ServerProcessor.hpp"
#include "ipc/networking/tcp/servers/TCPServerRaw.hpp"
#include "support/engine/CallCounter.hpp"
#include "support/engine/EngineFixture.hpp"
#include "support/Bytes.hpp"
#include "support/engine/LogReader.hpp"

namespace {

using namespace std::chrono_literals;
using namespace IPC::Networking;
using namespace IPC::Networking::Messages;
using namespace IPC::Networking::Messages::Contents;
using Packets::TypeMessage;
using Parvel::Testing::CallCounter;
using Parvel::Testing::CountLogLines;
using Parvel::Testing::Frame;
using Parvel::Testing::FramedSocket;

// Gives the type as the byte that a frame's GetType returns, so that the two compare directly.
constexpr auto Type(TypeMessage aType) {
    return static_cast<std::uint8_t>(aType);
}

// What a peer answers to a message it accepts. The engine reports a text as sent only after it.
Message Ack() {
    return Message(new MessageEmpty<IMessage, TypeMessage::ACK>());
}

// Ends a conversation from the peer's side; the server closes the connection when it reads one.
Message Eos() {
    return Message(new MessageEmpty<IMessage, TypeMessage::EOS>());
}

// Leaves the GUID and timestamp to ContentText. A test that compares whole frames builds its
// message from fixed ones instead.
Message Text(const std::string& aText) {
    return Message(new MessageText(ContentText(aText)));
}

// The engine's side of every test: a core whose peers listen on mPeerPort, plus a
// server processor of its own on mServer, which the test's peer connects to.
class Conversations : public ::testing::Test, public Parvel::Testing::CoreFixture {
protected:
    // Hands each accepted client over to mServerProcessor by move. The callback refers to the
    // fixture, so it may run only while the fixture lives.
    void SetUp() override {
        mServer->AcceptAsync(
            [this](TCP::Clients::TCPClient&& aClient) { mServerProcessor.Process(std::move(aClient)); });
    }

    // Runs aPeer on a thread of its own while the engine's handlers run here.
    template <typename Function> auto WithPeer(Function&& aPeer) -> decltype(aPeer()) {
        // The async policy is needed: a deferred task would start only at get, so wait_for would
        // not answer ready and the loop below would run out its time.
        auto peer = std::async(std::launch::async, std::forward<Function>(aPeer));
        // Polls without blocking, so the handlers the peer is waiting for get their turn between
        // two looks.
        mDriver.Until([&] { return peer.wait_for(0s) == std::future_status::ready; }, 30s);
        // Returns what the script returned, or throws what it threw. The thread has finished by
        // then, so a test may read variables the script wrote by reference without a lock.
        return peer.get();
    }

    FramedSocket ConnectToServer(const std::string& aFrom) {
        return FramedSocket::Connect(mTestContext, aFrom, "127.0.0.1", mServer->GetPort());
    }

    // The order of these members matters: the processor is built on the dispatcher, and the
    // server, whose callback uses the processor, comes last and so is destroyed first.
    TCP::Servers::ServerDispatcher mServerDispatcher{mCore};
    TCP::Servers::ServerProcessor mServerProcessor{mServerDispatcher, mCore};
    // Port 0 lets the system choose a free port; ConnectToServer asks the server which one it got.
    std::shared_ptr<TCP::Servers::TCPServerRaw> mServer = std::make_shared<TCP::Servers::TCPServerRaw>(mCore, 0);
};

// The three packets are TEXT from the engine, ACK from the peer and EOS from the engine. The test
// also pins when events are raised: OnSendText and SENT wait for the ACK.
TEST_F(Conversations, TextToAPeerThatAcknowledgesTakesThreePackets) {
    AddKnownPeer("127.0.0.2", "Bob");
    CallCounter failed;
    auto text = Text("hello");
    mCore.GetManagerConnections().Send("127.0.0.2", text, failed.Callback());

    // The script hands back what it saw and the checks follow outside, because a gtest ASSERT
    // returns void and cannot stand in a lambda that returns a value.
    const auto frames = WithPeer([&] {
        std::vector<std::uint8_t> types;
        auto connection = mPeerPort.Accept();
        if (!connection) {
            return types;
        }
        auto first = connection->Read();
        // A read that brings no frame is noted as 0, so it shows up as a difference in the
        // comparison below instead of dereferencing an empty optional.
        types.push_back(first ? first->GetType() : 0);
        // Nothing is reported sent before the peer acknowledged.
        types.push_back(static_cast<std::uint8_t>(mHandler.Count("OnSendText")));
        auto ack = Ack();
        connection->Write(ack);
        auto last = connection->Read();
        types.push_back(last ? last->GetType() : 0);
        return types;
    });
    // The 0 in the middle is the number of OnSendText events counted between the text and its ACK.
    EXPECT_EQ(frames, (std::vector<std::uint8_t>{Type(TypeMessage::TEXT), 0, Type(TypeMessage::EOS)}));
    // The two statuses are SENDING, raised first, and SENT, raised after OnSendText; that is why
    // index 1 below is the sent text and index 2 the SENT status.
    ASSERT_TRUE(mDriver.Until([&] { return mHandler.Count("OnChangeMessageStatus") == 2; }));
    EXPECT_EQ(mHandler.Names(),
              (std::vector<std::string>{"OnChangeMessageStatus", "OnSendText", "OnChangeMessageStatus"}));
    EXPECT_EQ(mHandler.Events()[1].mPeer->GetName(), "Bob");
    EXPECT_EQ(mHandler.Events()[2].mStatus->GetType(), ContentStatus::Type::SENT);
    // The caller's handle shares the conversation's message.
    EXPECT_EQ(text.GetIP(), "127.0.0.2");
    EXPECT_TRUE(text.IsFinished());
    EXPECT_EQ(failed.Count(), 0);
}

// The peer reads the text and closes without an ACK, so the engine cannot know that it was taken
// and reports it as undelivered.
TEST_F(Conversations, PeerThatClosesInsteadOfAnsweringFailsTheSendOnce) {
    AddKnownPeer("127.0.0.2", "Bob");
    // Other tests may log the same words, so only the growth of the count says something about
    // this one.
    const auto before = CountLogLines("Message: End of file");
    CallCounter failed;
    auto text = Text("anyone?");
    mCore.GetManagerConnections().Send("127.0.0.2", text, failed.Callback());
    WithPeer([&] {
        auto connection = mPeerPort.Accept();
        if (connection && connection->Read()) {
            connection->Close();
        }
    });
    ASSERT_TRUE(mDriver.Until([&] { return failed.Count() > 0; }));
    // The wait above ends at the first callback; this extra time would let a second one show.
    mDriver.For(200ms);
    EXPECT_EQ(failed.Count(), 1);
    EXPECT_EQ(failed.Last(), CallCounter::Undelivered::Unreachable);
    EXPECT_GT(CountLogLines("Message: End of file"), before);
    EXPECT_EQ(mHandler.Count("OnSendText"), 0U);
}

// An ERROR in place of the ACK ends the conversation as Refused, not Unreachable, and the engine
// closes without the EOS it sends after an ACK.
TEST_F(Conversations, PeerThatAnswersWithAnErrorFailsTheSendAndGetsNoEndOfStream) {
    AddKnownPeer("127.0.0.2", "Bob");
    CallCounter failed;
    auto text = Text("hello");
    mCore.GetManagerConnections().Send("127.0.0.2", text, failed.Callback());
    const bool closedWithoutEos = WithPeer([&] {
        auto connection = mPeerPort.Accept();
        if (!connection || !connection->Read()) {
            return false;
        }
        Message error(new MessageError(ContentError("no thanks, peer-side error")));
        connection->Write(error);
        // After the error the connection has to end without another frame.
        return connection->ReadsEndOfFile();
    });
    EXPECT_TRUE(closedWithoutEos);
    ASSERT_TRUE(mDriver.Until([&] { return failed.Count() > 0; }));
    mDriver.For(200ms);
    EXPECT_EQ(failed.Count(), 1);
    // It is there, and said no.
    EXPECT_EQ(failed.Last(), CallCounter::Undelivered::Refused);
    // The peer's wording is used in this test alone, so the whole log can be counted without a
    // count taken before.
    EXPECT_EQ(CountLogLines(": no thanks, peer-side error"), 1U);
    // An error from the peer raises nothing here.
    EXPECT_EQ(mHandler.Count("OnError"), 0U);
    EXPECT_EQ(mHandler.Count("OnSendText"), 0U);
}

// One of the user's messages that the peer turns down ends with FAILED for its GUID, once, naming the peer; the
// peer answered, so it stays online (a text refused because it did not know this machine yet goes again).
TEST_F(Conversations, MessageThePeerTurnsDownEndsWithFailed) {
    AddKnownPeer("127.0.0.2", "Bob");
    auto text = Text("hello");
    // Takes the callback that ReportUndelivered makes from the address and the text's GUID, where
    // the other tests use a counter. The checks below expect its outcome as a FAILED event.
    mCore.GetManagerConnections().Send("127.0.0.2", text,
                                       Managers::ReportUndelivered(mCore, "127.0.0.2", text.GetGUID()));
    WithPeer([&] {
        auto connection = mPeerPort.Accept();
        if (connection && connection->Read()) {
            Message error(new MessageError(ContentError("The peer at '127.0.0.1' is not known here")));
            connection->Write(error);
            // Keeps the peer's socket open until the engine has closed its side, so the error is
            // not cut off by an early close. The answer itself is not needed.
            connection->ReadsEndOfFile();
        }
    });
    // Looks through the events anew at each call, because more of them arrive while the driver
    // runs.
    const auto failedCount = [&] {
        std::size_t count = 0;
        for (const auto& event : mHandler.Events("OnChangeMessageStatus")) {
            count += event.mStatus->GetType() == ContentStatus::Type::FAILED ? 1 : 0;
        }
        return count;
    };
    ASSERT_TRUE(mDriver.Until([&] { return failedCount() > 0; }));
    mDriver.For(200ms);
    const auto statuses = mHandler.Events("OnChangeMessageStatus");
    // Exactly SENDING and then FAILED: a SENT between them or a second FAILED would change the
    // size.
    ASSERT_EQ(statuses.size(), 2U);
    EXPECT_EQ(statuses[0].mStatus->GetType(), ContentStatus::Type::SENDING);
    EXPECT_EQ(statuses[1].mStatus->GetType(), ContentStatus::Type::FAILED);
    EXPECT_EQ(statuses[1].mStatus->GetGuid(), text.GetGUID());
    EXPECT_EQ(statuses[1].mPeer->GetName(), "Bob");
    EXPECT_EQ(mHandler.Count("OnSendText"), 0U);
    // A refusal must not touch the peer's entry, so there is no update event, and the entry itself
    // still says online below.
    EXPECT_EQ(mHandler.Count("OnPeerUpdate"), 0U);
    const auto bob = mCore.GetManagerPeers().FindPeer("127.0.0.2");
    ASSERT_TRUE(bob);
    EXPECT_TRUE(bob->GetOnline());
}

// Each Send gets a connection, but the message both share goes out on just one of them; the other
// carries nothing except the EOS.
TEST_F(Conversations, SameHandleSentTwiceGoesOutOnceAndTheOtherOnlyEnds) {
    AddKnownPeer("127.0.0.2", "Bob");
    auto text = Text("once");
    mCore.GetManagerConnections().Send("127.0.0.2", text);
    mCore.GetManagerConnections().Send("127.0.0.2", text);
    const auto firsts = WithPeer([&] {
        // Which of the two connections is accepted first is not fixed, so the types are compared
        // without their order.
        std::multiset<std::uint8_t> types;
        // Holds the accepted sockets until the script ends; otherwise the first would be closed at
        // the end of its round, while the engine may still be using it.
        std::vector<FramedSocket> open;
        for (int i = 0; i < 2; ++i) {
            auto connection = mPeerPort.Accept();
            if (!connection) {
                break;
            }
            auto first = connection->Read();
            if (!first) {
                break;
            }
            types.insert(first->GetType());
            // Only the connection with the text needs an answer. The frame read after the ACK is
            // left out of types, which holds the first frame of each connection.
            if (first->GetType() == Type(TypeMessage::TEXT)) {
                auto ack = Ack();
                connection->Write(ack);
                connection->Read();
            }
            open.push_back(std::move(*connection));
        }
        return types;
    });
    EXPECT_EQ(firsts, (std::multiset<std::uint8_t>{Type(TypeMessage::EOS), Type(TypeMessage::TEXT)}));
}

// The frame a text travels as: metadata (the text's GUID, its type, the body's length) and the body, spelled out
// byte by byte, as any peer of the plain protocol reads it.
std::vector<std::uint8_t> PlainTextFrame(const std::vector<std::uint8_t>& aGuid, std::string_view aText,
                                         std::uint8_t aTimestamp) {
    // The GUID stands twice in the body and once more in the metadata. The timestamp takes eight
    // bytes, lowest first, of which only the first is set here: 2 becomes 02 followed by seven
    // zero bytes, so values up to 255 can be spelled this way.
    const auto body = Support::Concat({Support::Hex("40 2D 09"), aGuid, Support::Hex("3B"), aGuid,
                                       Support::Hex("22"), Support::Text(aText),
                                       std::vector<std::uint8_t>{aTimestamp, 0, 0, 0, 0, 0, 0, 0}});
    // The body is built first because the metadata carries its length.
    return Support::Concat({Parvel::Testing::MakeMetadata(aGuid, Type(TypeMessage::TEXT), body.size()), body});
}

// A missing frame becomes an empty list, so the comparison fails with both sides printed instead
// of reading an empty optional.
std::vector<std::uint8_t> WholeFrame(const std::optional<Frame>& aFrame) {
    return aFrame ? Support::Concat({aFrame->mMetadata, aFrame->mBody}) : std::vector<std::uint8_t>{};
}

// Two texts in a row to a peer share one plaintext connection, and each conversation on it is byte for byte the
// one it would be on a connection of its own: the text, the peer's ACK, and the EOS that ends the last one, which
// goes when no further conversation comes.
TEST_F(Conversations, TextsInARowShareOnePlaintextConnectionWithTheBytesOfSeparateConversations) {
    AddKnownPeer("127.0.0.2", "Bob");
    const std::vector<std::uint8_t> firstGuid(16, 0xC1);
    const std::vector<std::uint8_t> secondGuid(16, 0xC2);
    // Copies into the fixed array of a GUID without checking the length, so aBytes must not be
    // longer than that array; both lists here have 16 bytes.
    const auto guid = [](const std::vector<std::uint8_t>& aBytes) {
        IPC::Utilities::GUID::Bytes bytes{};
        std::copy(aBytes.begin(), aBytes.end(), bytes.begin());
        return IPC::Utilities::GUID(bytes);
    };
    CallCounter failed;
    auto first = Message(new MessageText(ContentText(guid(firstGuid), "hi", 1)));
    mCore.GetManagerConnections().Send("127.0.0.2", first, failed.Callback());
    // Lives outside the scripts because the second one goes on with the connection that the first
    // one accepted.
    std::optional<FramedSocket> connection;
    const auto firstFrame = WithPeer([&]() -> std::optional<Frame> {
        connection = mPeerPort.Accept();
        if (!connection) {
            return std::nullopt;
        }
        auto frame = connection->Read();
        auto ack = Ack();
        // The script ends right after the ACK. Another read would wait for the second text, which
        // is not sent yet, or get the EOS and so use up the connection.
        connection->Write(ack);
        return frame;
    });
    ASSERT_TRUE(connection);
    EXPECT_EQ(Support::ToHex(WholeFrame(firstFrame)), Support::ToHex(PlainTextFrame(firstGuid, "hi", 1)));
    // The first conversation has to be finished before the second text is sent, so that its
    // connection is free to be used again.
    ASSERT_TRUE(mDriver.Until([&] { return mHandler.Count("OnSendText") == 1; }));

    auto second = Message(new MessageText(ContentText(guid(secondGuid), "ho", 2)));
    mCore.GetManagerConnections().Send("127.0.0.2", second, failed.Callback());
    // What the peer sees from the second text on: the text, the closing EOS, whether the
    // connection ended then, and whether another one had been opened.
    struct Rest {
        std::optional<Frame> mText;
        std::optional<Frame> mEnd;
        bool mClosed = false;
        bool mAnotherConnection = false;
    };
    const auto rest = WithPeer([&] {
        Rest seen;
        seen.mText = connection->Read();
        auto ack = Ack();
        connection->Write(ack);
        // No third text follows, so the next frame is the EOS the engine sends once it stops
        // waiting for one.
        seen.mEnd = connection->Read();
        seen.mClosed = connection->ReadsEndOfFile();
        // Asked without waiting, after the first connection has closed: a connection opened for
        // the second text would already be there.
        seen.mAnotherConnection = mPeerPort.Accept(0ms).has_value();
        return seen;
    });
    EXPECT_EQ(Support::ToHex(WholeFrame(rest.mText)), Support::ToHex(PlainTextFrame(secondGuid, "ho", 2)));
    ASSERT_TRUE(rest.mEnd);
    // The engine chooses the GUID of the EOS, so the test takes it from the first 16 bytes of the
    // metadata and builds the expected frame around it. This also proves that metadata and body
    // name the same GUID.
    const std::vector<std::uint8_t> endGuid(rest.mEnd->mMetadata.begin(), rest.mEnd->mMetadata.begin() + 16);
    const auto endBody = Support::Concat({Support::Hex("31 03"), endGuid});
    EXPECT_EQ(Support::ToHex(WholeFrame(rest.mEnd)),
              Support::ToHex(Support::Concat(
                  {Parvel::Testing::MakeMetadata(endGuid, Type(TypeMessage::EOS), endBody.size()), endBody})));
    EXPECT_TRUE(rest.mClosed);
    EXPECT_FALSE(rest.mAnotherConnection);
    ASSERT_TRUE(mDriver.Until([&] { return mHandler.Count("OnSendText") == 2; }));
    EXPECT_EQ(failed.Count(), 0);
}

// The texts of each GUID the peer saw, and how often the engine reported each sent and SENDING.
struct TextCounts {
    // The keys are GUIDs as text. Looking up a missing key with [] makes it 0, so counts can be
    // raised and compared without asking first whether the entry exists.
    std::map<std::string, int> mSeen;
    std::map<std::string, int> mSent;
    std::map<std::string, int> mSending;
};

// A peer that closes each connection after its first conversation (as any peer of the plain protocol may) gets
// every text of a burst once, each on a connection of its own: a kept connection it closed, whether the engine
// notices before the next text goes or only as it goes, is replaced for that text. Likewise when it closes a kept
// connection after reading the next text without answering it: the text goes again under its GUID.
TEST_F(Conversations, APeerThatClosesAfterEachConversationGetsEveryTextOnce) {
    // The two ways differ in when the socket goes: AfterItsAnswer lets it close as the script
    // returns, OnTheNextText keeps it in previous until the next text has been read from it.
    enum class Closing { AfterItsAnswer, OnTheNextText };
    struct Case {
        std::string mAddress;
        Closing mClosing;
        // How often the peer reads each text after the first: 1 if it only comes on a new
        // connection, 2 if it came on the kept one before and went unanswered.
        int mSeenEach;
    };
    // Each case has an address of its own, so no connection kept in the first can serve the
    // second.
    for (const auto& [address, closing, seenEach] :
         {Case{"127.0.0.31", Closing::AfterItsAnswer, 1}, Case{"127.0.0.32", Closing::OnTheNextText, 2}}) {
        SCOPED_TRACE(address);
        AddKnownPeer(address, "Bob");
        CallCounter failed;
        constexpr int Texts = 5;
        std::vector<Message> texts;
        TextCounts counts;
        std::optional<FramedSocket> previous;
        // With OnTheNextText, text 0 is read once and its connection kept. Text 1 is then read on
        // that connection, which is closed unanswered, and read again on a new one, which is kept
        // for text 2, and so on.
        for (int i = 0; i < Texts; ++i) {
            texts.push_back(Text(fmt::format("text {}", i)));
            mCore.GetManagerConnections().Send(address, texts.back(), failed.Callback());
            WithPeer([&] {
                if (previous) {
                    // The text came on the connection kept from the last conversation: read, unanswered, closed.
                    if (auto frame = previous->Read()) {
                        ++counts.mSeen[frame->Decode().GetGUID().ToString()];
                    }
                    previous->Close();
                    previous.reset();
                }
                auto connection = mPeerPort.Accept();
                if (!connection) {
                    return;
                }
                if (auto frame = connection->Read()) {
                    ++counts.mSeen[frame->Decode().GetGUID().ToString()];
                }
                auto ack = Ack();
                connection->Write(ack);
                if (closing == Closing::OnTheNextText) {
                    // Moves the socket out of the script so that it stays open. In the other case
                    // it is destroyed with the local variable, which closes it.
                    previous = std::move(connection);
                }
            });
            const auto guid = texts.back().GetGUID();
            // Waits for this very text by its GUID, so the next one is not sent before its
            // conversation is done.
            ASSERT_TRUE(mDriver.Until([&] {
                for (const auto& event : mHandler.Events("OnSendText")) {
                    if (event.mText->GetGuid() == guid) {
                        return true;
                    }
                }
                return false;
            }));
        }
        // Gives a repeated event time to arrive before the counting starts.
        mDriver.For(200ms);
        for (const auto& event : mHandler.Events("OnSendText")) {
            ++counts.mSent[event.mText->GetGuid().ToString()];
        }
        for (const auto& event : mHandler.Events("OnChangeMessageStatus")) {
            // A text that goes again on a new connection must not be announced as SENDING a second
            // time, so this count stays at 1 even where the peer saw the text twice.
            counts.mSending[event.mStatus->GetGuid().ToString()] +=
                event.mStatus->GetType() == ContentStatus::Type::SENDING ? 1 : 0;
        }
        // Goes through the texts by reference, because the first one is recognized below by its
        // address in the list.
        for (const auto& text : texts) {
            const auto guid = text.GetGUID().ToString();
            EXPECT_EQ(counts.mSent[guid], 1) << guid;
            EXPECT_EQ(counts.mSending[guid], 1) << guid;
            // The first text has no kept connection to meet.
            EXPECT_EQ(counts.mSeen[guid], &text == &texts.front() ? 1 : seenEach) << guid;
        }
        // Replacing a closed connection is the engine's own affair and must not reach the caller
        // as a failure.
        EXPECT_EQ(failed.Count(), 0);
        mHandler.Clear();
    }
}

// Follows a received text from the server's side: the ACK, the close after the peer's EOS, the
// OnReceiveText event, and the DELIVERED status for the text's GUID.
TEST_F(Conversations, ServerAcknowledgesTextThenStopsAtEndOfStreamAndReportsDelivered) {
    AddKnownPeer("127.0.0.2", "Bob");
    auto text = Text("hi there");
    const auto textGuid = text.GetGUID();
    const auto answers = WithPeer([&] {
        std::vector<std::uint8_t> types;
        auto connection = ConnectToServer("127.0.0.2");
        connection.Write(text);
        auto ack = connection.Read();
        types.push_back(ack ? ack->GetType() : 0);
        auto eos = Eos();
        connection.Write(eos);
        types.push_back(connection.ReadsEndOfFile() ? 1 : 0);
        return types;
    });
    EXPECT_EQ(answers, (std::vector<std::uint8_t>{Type(TypeMessage::ACK), 1}));
    ASSERT_EQ(mHandler.Count("OnReceiveText"), 1U);
    EXPECT_EQ(mHandler.Events("OnReceiveText")[0].mText->GetText(), "hi there");
    EXPECT_EQ(mHandler.Events("OnReceiveText")[0].mPeer->GetName(), "Bob");

    // The peer's connection has ended by now, so the status comes in a conversation that the
    // engine opens to the peer's port.
    const auto status = AnswerOneConversation();
    ASSERT_TRUE(status);
    auto delivered = status->Decode();
    EXPECT_EQ(delivered.As<MessageStatus>().GetContent().GetType(), ContentStatus::Type::DELIVERED);
    EXPECT_EQ(delivered.As<MessageStatus>().GetContent().GetGuid(), textGuid);
}

// The peer asks who is there and gets only an ACK on its own connection; the answer itself comes
// on one that the engine opens.
TEST_F(Conversations, ServerAnswersARequestOnAConnectionOfItsOwn) {
    // A name set here lets the script tell that the response really describes this engine.
    mCore.GetManagerPeers().SetName("Alice");
    const auto result = WithPeer([&] {
        std::vector<std::uint8_t> types;
        auto connection = ConnectToServer("127.0.0.2");
        Message request(new MessageDiscoverRequest());
        connection.Write(request);
        auto ack = connection.Read();
        types.push_back(ack ? ack->GetType() : 0);
        auto eos = Eos();
        connection.Write(eos);

        // Two conversations come back, in either order: the answer, and the engine's own discover request to an
        // asker it did not know yet.
        bool askedBack = false;
        for (int conversation = 0; conversation < 2; ++conversation) {
            auto incoming = mPeerPort.Accept();
            if (!incoming) {
                return types;
            }
            auto first = incoming->Read();
            if (!first) {
                return types;
            }
            auto decoded = first->Decode();
            // The engine's own question is answered and noted only in askedBack, which is added at
            // the end, so the result reads the same whichever conversation comes first.
            if (decoded.GetType() == TypeMessage::REQUEST) {
                askedBack = true;
                auto ackRequest = Ack();
                incoming->Write(ackRequest);
                incoming->Read();
                continue;
            }
            // The type is tested first, so As is reached only for a response.
            types.push_back(decoded.GetType() == TypeMessage::RESPONSE &&
                                    decoded.As<MessageDiscoverResponse>().GetContent().GetName() == "Alice"
                                ? 1
                                : 0);
            auto ackAnswer = Ack();
            incoming->Write(ackAnswer);
            auto last = incoming->Read();
            types.push_back(last ? last->GetType() : 0);
        }
        types.push_back(askedBack ? 1 : 0);
        return types;
    });
    EXPECT_EQ(result, (std::vector<std::uint8_t>{Type(TypeMessage::ACK), 1, Type(TypeMessage::EOS), 1}));
}

// The sender is not a known peer, yet its error gets no refusal: the server logs it, closes the
// connection and raises no event.
TEST_F(Conversations, ServerStopsAtAnErrorFromThePeer) {
    const auto closed = WithPeer([&] {
        auto connection = ConnectToServer("127.0.0.2");
        Message error(new MessageError(ContentError("peer gave up")));
        connection.Write(error);
        return connection.ReadsEndOfFile();
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ(CountLogLines("Error: peer gave up"), 1U);
    EXPECT_TRUE(mHandler.Events().empty());
}

// A step that fails returns its error: raised here, sent as the answer, and the server reads on.
TEST_F(Conversations, ServerAnswersAFailingStepWithTheErrorAndReadsOn) {
    AddKnownPeer("127.0.0.2", "Bob");
    const auto result = WithPeer([&] {
        std::vector<int> outcome;
        auto connection = ConnectToServer("127.0.0.2");
        // A piece of a file under a GUID that nobody announced, which makes the step fail.
        Message chunk(new MessageFileData(std::vector<std::uint8_t>{1, 2, 3}, IPC::Utilities::GUID()));
        connection.Write(chunk);
        auto error = connection.Read();
        outcome.push_back(error ? error->GetType() : 0);
        // Goes over the same connection as the failed chunk: the ACK shows that the error did not
        // end the conversation.
        auto text = Text("after the error");
        connection.Write(text);
        auto ack = connection.Read();
        outcome.push_back(ack ? ack->GetType() : 0);
        return outcome;
    });
    EXPECT_EQ(result, (std::vector<int>{Type(TypeMessage::EROR), Type(TypeMessage::ACK)}));
    ASSERT_EQ(mHandler.Count("OnError"), 1U);
    // Looks for a part of the message only, so the rest of its wording is free to change.
    EXPECT_NE(mHandler.Events("OnError")[0].mError->GetMessage().find("doesn't exist!"), std::string::npos);
    EXPECT_EQ(mHandler.Count("OnReceiveText"), 1U);
}

// What a stranger sends (a text, an announcement or a status from an address that never identified itself), or
// a type that no protocol serves here, is refused: an error answer, one log line, nothing raised, nothing that
// would go to the crash log; the connection that was waiting and new ones go on.
TEST_F(Conversations, RefusedMessagesGetAnErrorAnswerAndRaiseNothing) {
    AddKnownPeer("127.0.0.12", "Bob");
    struct Case {
        std::string mFrom;
        // Builds the message when its case is played, on the peer's thread. Ack has the right
        // signature and goes in as it is.
        std::function<Message()> mMake;
        std::string mError;
    };
    const std::string unknown = "The peer at '127.0.0.9' is not known here: it has to identify itself first";
    const std::vector<Case> cases{
        {"127.0.0.9", [] { return Text("from nowhere"); }, unknown},
        {"127.0.0.9",
         [] { return Message(new MessageFileInfo(ContentFileInfo(IPC::Utilities::GUID(), "/x", 3, 1, std::nullopt))); },
         unknown},
        {"127.0.0.9",
         [] { return Message(new MessageStatus(ContentStatus(IPC::Utilities::GUID(), ContentStatus::Type::READ))); },
         unknown},
        {"127.0.0.12", Ack, "Invalid message type!"},
    };
    // The late text is answered and acknowledged as usual; only its own statuses may follow it.
    Message late;
    const auto result = WithPeer([&] {
        std::vector<std::string> outcome;
        // Connected before any refusal and first used after the last one, to show that refusals
        // elsewhere leave a waiting connection alone.
        auto waiting = ConnectToServer("127.0.0.12");
        for (const auto& [from, make, error] : cases) {
            auto connection = ConnectToServer(from);
            auto message = make();
            connection.Write(message);
            const auto answer = connection.Read();
            // Any other answer, or none, becomes a fixed text that matches no expected error, so
            // the comparison below names the case that failed.
            outcome.push_back(answer && answer->GetType() == Type(TypeMessage::EROR)
                                  ? answer->Decode().As<MessageError>().GetContent().GetMessage()
                                  : "no error answer");
        }
        late = Text("still there?");
        waiting.Write(late);
        auto ack = waiting.Read();
        outcome.push_back(ack ? std::to_string(ack->GetType()) : "no answer");
        return outcome;
    });
    // An ASSERT, because the loop below indexes result by case; the one extra entry is the answer
    // to the late text.
    ASSERT_EQ(result.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(result[i], cases[i].mError) << i;
    }
    EXPECT_EQ(result.back(), std::to_string(Type(TypeMessage::ACK)));
    // The refusals have to be handled where they arise, with no exception getting out to the
    // driver.
    EXPECT_EQ(mDriver.GetEscapedExceptions(), 0U);
    EXPECT_EQ(CountLogLines("Refused a message of type 'TEXT' from '127.0.0.9': " + unknown), 1U);
    EXPECT_EQ(CountLogLines("Refused a message of type 'ACK' from '127.0.0.12': Invalid message type!"), 1U);
    std::vector<std::string> raised;
    for (const auto& event : mHandler.Events()) {
        // The name is tested first, so mStatus is read only from status events. The late text's
        // own statuses are skipped because they may or may not have arrived by now; its
        // OnReceiveText stays as the one event expected.
        if (event.mName != "OnChangeMessageStatus" || event.mStatus->GetGuid() != late.GetGUID()) {
            raised.push_back(event.mName);
        }
    }
    EXPECT_EQ(raised, std::vector<std::string>{"OnReceiveText"});
}

// A text to an address outside the peer table goes out all the same, its events naming just the address.
TEST_F(Conversations, TextToAnAddressThatIsNoPeerNamesJustTheAddress) {
    CallCounter failed;
    auto text = Text("hello, whoever");
    mCore.GetManagerConnections().Send("127.0.0.3", text, failed.Callback());
    const auto first = AnswerOneConversation();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetType(), Type(TypeMessage::TEXT));
    ASSERT_TRUE(mDriver.Until([&] { return mHandler.Count("OnSendText") == 1; }));
    const auto peer = *mHandler.Events("OnSendText")[0].mPeer;
    EXPECT_EQ(peer.GetIp(), "127.0.0.3");
    // With no entry in the peer table, the fields other than the address keep their empty values.
    EXPECT_EQ(peer.GetName(), "");
    EXPECT_EQ(peer.GetOs(), IPC::Utilities::Platform::OS::UNKNOWN);
    EXPECT_EQ(failed.Count(), 0);
    EXPECT_EQ(mDriver.GetEscapedExceptions(), 0U);
}

// A packet whose body is empty decodes to no message: it is dropped and its conversation ends.
TEST_F(Conversations, PacketWithoutAMessageEndsItsConversation) {
    AddKnownPeer("127.0.0.2", "Bob");
    const auto result = WithPeer([&] {
        std::vector<int> outcome;
        auto connection = ConnectToServer("127.0.0.2");
        const std::vector<std::uint8_t> guid(16, 0x5A);
        // The metadata is well formed and announces a body of length 0, so the packet is read in
        // full and fails only at decoding.
        connection.WriteRaw(Parvel::Testing::MakeMetadata(guid, Type(TypeMessage::TEXT), 0), {});
        outcome.push_back(connection.ReadsEndOfFile() ? 1 : 0);

        // A second connection from the same address shows that only the bad conversation ended and
        // the server still takes messages from this peer.
        auto fresh = ConnectToServer("127.0.0.2");
        auto text = Text("proper");
        fresh.Write(text);
        auto ack = fresh.Read();
        outcome.push_back(ack ? ack->GetType() : 0);
        return outcome;
    });
    EXPECT_EQ(result, (std::vector<int>{1, Type(TypeMessage::ACK)}));
    EXPECT_EQ(mHandler.Count("OnReceiveText"), 1U);
    EXPECT_EQ(mDriver.GetEscapedExceptions(), 0U);
}

// Builds its own core instead of using the fixture, because it needs a port where nobody listens.
TEST(ConnectionsFailing, RefusedConnectionLogsOnceAndFailsOnce) {
    Parvel::Testing::RecordingContextHandler handler;
    const auto configuration = Parvel::Testing::MakeConfiguration(Parvel::Testing::FreeTcpPort());
    Managers::ManagerCore core(handler, configuration);
    Parvel::Testing::Driver driver(core.GetContext());
    const auto before = CountLogLines("Connection refused");

    CallCounter failed;
    auto text = Text("into the void");
    core.GetManagerConnections().Send("127.0.0.1", text, failed.Callback());
    ASSERT_TRUE(driver.Until([&] { return failed.Count() > 0; }));
    // The answer to a request from a requester that is gone: one line, nothing else.
    Message request(new MessageDiscoverRequest());
    core.GetManagerConnections().Respond("127.0.0.1", request);
    // One line for the refused text and one for the refused answer make two. The count after the
    // extra time below must be the same, so neither is logged again.
    ASSERT_TRUE(driver.Until([&] { return CountLogLines("Connection refused") == before + 2; }));
    driver.For(200ms);
    EXPECT_EQ(failed.Count(), 1);
    EXPECT_EQ(CountLogLines("Connection refused"), before + 2);
    // The connection never came about, so not even SENDING is raised, and the text is not given an
    // address, unlike one that went out.
    EXPECT_TRUE(handler.Events().empty());
    EXPECT_TRUE(text.GetIP().empty());
}

// One engine talking to itself over loopback: every step of both sides, on one event sink.
class SelfLoop : public ::testing::Test {
protected:
    // The order matters: the core is built from the handler and the configuration, and the TCP
    // manager and the driver from the core, so they have to be declared in this sequence.
    Parvel::Testing::RecordingContextHandler mHandler;
    IPC::Networking::Configuration mConfiguration{Parvel::Testing::MakeConfiguration(Parvel::Testing::FreeTcpPort())};
    Managers::ManagerCore mCore{mHandler, mConfiguration};
    Managers::ManagerTCP mManagerTCP{mCore};
    Parvel::Testing::Driver mDriver{mCore.GetContext()};
};

TEST_F(SelfLoop, TextRaisesEveryEventOfBothSides) {
    auto text = Text("to myself");
    mCore.GetManagerConnections().Send("127.0.0.1", text);
    auto delivered = [&] {
        std::size_t count = 0;
        for (const auto& event : mHandler.Events("OnChangeMessageStatus")) {
            count += event.mStatus->GetType() == ContentStatus::Type::DELIVERED ? 1 : 0;
        }
        return count;
    };
    // Both sides report to the one handler, so DELIVERED is expected twice. OnSendText is waited
    // for as well, since it may come later than those.
    ASSERT_TRUE(mDriver.Until([&] { return delivered() == 2 && mHandler.Count("OnSendText") == 1; }));
    mDriver.For(200ms);
    std::multiset<std::string> names;
    for (const auto& event : mHandler.Events()) {
        // Status events all have the same name, so their type is added to tell them apart. The set
        // ignores order, because the two sides' events may interleave differently from run to run.
        names.insert(event.mName == "OnChangeMessageStatus"
                         ? "Status " + IPC::Utilities::ToString(event.mStatus->GetType())
                         : event.mName);
    }
    EXPECT_EQ(names, (std::multiset<std::string>{"Status SENDING", "OnReceiveText", "OnSendText", "Status SENT",
                                                 "Status DELIVERED", "Status DELIVERED"}));
    // Sender and receiver have to speak of the same text, so the statuses of both sides carry the
    // GUID of the caller's message.
    for (const auto& event : mHandler.Events("OnChangeMessageStatus")) {
        EXPECT_EQ(event.mStatus->GetGuid(), text.GetGUID());
    }
}

// Only the address is given. The engine tests it, its own server answers, and that answer turns
// the candidate into a peer, which is why the new peer bears the engine's own name.
TEST_F(SelfLoop, CandidateThatAnswersBecomesAPeer) {
    mCore.GetManagerPeers().AddCandidate("127.0.0.1");
    ASSERT_TRUE(mDriver.Until([&] { return mHandler.Count("OnPeerAdd") == 1; }));
    const auto peer = *mHandler.Events("OnPeerAdd")[0].mPeer;
    EXPECT_EQ(peer.GetIp(), "127.0.0.1");
    EXPECT_EQ(peer.GetName(), mCore.GetManagerPeers().GetPeerSelf().GetName());
    EXPECT_TRUE(mCore.GetManagerPeers().ContainsPeer("127.0.0.1"));
}

} // namespace
