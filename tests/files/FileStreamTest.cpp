#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "files/FileBytes.hpp"
#include "files/ForgedAnnouncement.hpp"
#include "ipc/networking/managers/ManagerConnections.hpp"
#include "ipc/networking/managers/files/ManagerFilesTransfer.hpp"
#include "ipc/networking/messages/Message.hpp"
#include "ipc/networking/messages/Messages.hpp"
#include "ipc/networking/protocols/requests/ProtocolFileRequest.hpp"
#include "ipc/networking/tcp/servers/ServerDispatcher.hpp"
#include "ipc/networking/tcp/servers/ServerProcessor.hpp"
#include "ipc/networking/tcp/servers/TCPServerRaw.hpp"
#include "ipc/utilities/files/FileChecksum.hpp"
#include "support/TempFolder.hpp"
#include "support/engine/EngineFixture.hpp"

namespace {

using namespace std::chrono_literals;
using namespace FileBytes;
using namespace IPC::Networking;
using namespace IPC::Networking::Messages;
using namespace IPC::Networking::Messages::Contents;
using IPC::Utilities::GUID;
using Packets::TypeMessage;
using Parvel::Testing::Frame;
using Parvel::Testing::FramedSocket;
using std::filesystem::path;

constexpr const char* Honest = "127.0.0.2";
constexpr const char* OtherPeer = "127.0.0.3";
constexpr const char* Stranger = "127.0.0.4";

constexpr std::uint8_t Type(TypeMessage aType) {
    return static_cast<std::uint8_t>(aType);
}

std::vector<std::uint8_t> GuidBytes(const GUID& aGuid) {
    return {aGuid.GetBytes().begin(), aGuid.GetBytes().end()};
}

Message Ack() {
    return Message(new MessageEmpty<IMessage, TypeMessage::ACK>());
}

Message Eos() {
    return Message(new MessageEmpty<IMessage, TypeMessage::EOS>());
}

// What came back for one packet: "ACK", "EOS", the error's text, or "(nothing)" when the connection ended.
std::string Outcome(const std::optional<Frame>& aFrame) {
    if (!aFrame) {
        return "(nothing)";
    }
    switch (static_cast<TypeMessage>(aFrame->GetType())) {
    case TypeMessage::ACK:
        return "ACK";
    case TypeMessage::EOS:
        return "EOS";
    case TypeMessage::EROR:
        return aFrame->Decode().As<MessageError>().GetContent().GetMessage();
    default:
        return fmt::format("type {}", aFrame->GetType());
    }
}

// A sender that waits for each answer before it sends on: what every engine did before answers were pipelined.
struct SequentialSender {
    SequentialSender(asio::io_context& aContext, const std::string& aFrom, std::uint16_t aPort)
        : mSocket(FramedSocket::Connect(aContext, aFrom, "127.0.0.1", aPort)) {}

    // Sends aBytes as one chunk of aGuid and returns the answer.
    std::string Chunk(const GUID& aGuid, std::span<const std::uint8_t> aBytes) {
        try {
            mSocket.WriteRaw(
                Parvel::Testing::MakeMetadata(GuidBytes(aGuid), Type(TypeMessage::RESPONSE_FILE_DATA), aBytes.size()),
                std::vector<std::uint8_t>(aBytes.begin(), aBytes.end()));
        } catch (const std::system_error&) {
            // Closed by the engine while the chunk was on its way.
        }
        return Outcome(mSocket.Read());
    }

    // The chunks of aBytes from aFrom on, aChunk bytes each, then EOS; the answers.
    std::vector<std::string> Rest(const GUID& aGuid, const Bytes& aBytes, std::size_t aFrom, std::size_t aChunk) {
        std::vector<std::string> answers;
        for (auto offset = aFrom; offset < aBytes.size(); offset += aChunk) {
            const auto length = std::min(aChunk, aBytes.size() - offset);
            answers.push_back(Chunk(aGuid, std::span(aBytes).subspan(offset, length)));
        }
        auto eos = Eos();
        mSocket.Write(eos);
        return answers;
    }

    FramedSocket mSocket;
};

// The receiving end of transfers: a core with a server processor on a loopback port, whose peers are 127.0.0.2
// (the one the requests go to) and 127.0.0.3; the test plays the senders with plain sockets.
class ReceivingStream : public ::testing::Test, public Parvel::Testing::CoreFixture {
protected:
    void SetUp() override {
        mServer->AcceptAsync(
            [this](TCP::Clients::TCPClient&& aClient) { mServerProcessor.Process(std::move(aClient)); });
        AddKnownPeer(Honest, "honest");
        AddKnownPeer(OtherPeer, "other");
    }

    Managers::Files::ManagerFilesTransfer& Files() { return mCore.GetManagerFilesTransfer(); }
    path Path(const std::string& aName) const { return mFolder.GetPath() / aName; }

    // This machine asks 127.0.0.2 for an announced file of aSource's bytes, to be written at aDestination.
    GUID Request(const Bytes& aSource, const path& aDestination, std::optional<GUID> aGuid = std::nullopt) {
        WriteWhole(Path("offered"), aSource);
        mInfo = aGuid ? FileBytes::Forge(*aGuid, Path("offered")) : ContentFileInfo(Path("offered"), std::nullopt);
        MessageFileRequest request(ContentFileRequest(aDestination, mInfo));
        request.SetIP(Honest);
        Files().AddRequest(request);
        return mInfo.GetGuid();
    }

    SequentialSender Connect(const std::string& aFrom) {
        return SequentialSender(mTestContext, aFrom, mServer->GetPort());
    }

    // Runs aPeer on a thread of its own while the engine's handlers run here.
    template <typename Function> auto WithPeer(Function&& aPeer) -> decltype(aPeer()) {
        auto peer = std::async(std::launch::async, std::forward<Function>(aPeer));
        mDriver.Until([&] { return peer.wait_for(0s) == std::future_status::ready; }, 60s);
        return peer.get();
    }

    std::vector<double> Received() const {
        std::vector<double> offsets;
        for (const auto& event : mHandler.Events("OnReceiveProgressFile")) {
            offsets.push_back(event.mProgress->GetCurrent());
        }
        return offsets;
    }

    Support::TempFolder mFolder;
    ContentFileInfo mInfo;
    TCP::Servers::ServerDispatcher mServerDispatcher{mCore};
    TCP::Servers::ServerProcessor mServerProcessor{mServerDispatcher, mCore};
    std::shared_ptr<TCP::Servers::TCPServerRaw> mServer = std::make_shared<TCP::Servers::TCPServerRaw>(mCore, 0);
};

// The honest answer is bound by its first chunk; data for the same transfer on any other connection is refused
// with its reason, and none of it reaches the file.
TEST_F(ReceivingStream, DataFromAnyOtherStreamIsRefusedAndTheFileIsTheHonestOne) {
    const auto source = Pattern(4 * MiB + 100, 1);
    const auto destination = Path("copy");
    const auto guid = Request(source, destination);
    const auto forged = Pattern(MiB, 77);

    struct Case {
        std::string mName;
        std::string mFrom;
        std::string mText;
    };
    const std::vector<Case> cases = {
        {"a second connection from the address asked", Honest,
         fmt::format("The file request with GUID '{}' is answered on another connection!", guid)},
        {"another peer", OtherPeer,
         fmt::format("The file request with GUID '{}' was not sent to '{}'!", guid, OtherPeer)},
        // Owed no answer: the connection ends.
        {"an address that never introduced itself", Stranger, "(nothing)"},
    };
    std::vector<std::string> honestAnswers;
    const auto outcomes = WithPeer([&] {
        std::vector<std::string> outcomes;
        auto honest = Connect(Honest);
        honestAnswers.push_back(honest.Chunk(guid, std::span(source).first(MiB)));
        for (const auto& test : cases) {
            auto intruder = Connect(test.mFrom);
            outcomes.push_back(intruder.Chunk(guid, forged));
            // Refused once, refused for good: a later chunk on that connection gets no further.
            outcomes.push_back(intruder.Chunk(guid, forged));
        }
        const auto rest = honest.Rest(guid, source, MiB, MiB);
        honestAnswers.insert(honestAnswers.end(), rest.begin(), rest.end());
        return outcomes;
    });

    ASSERT_EQ(outcomes.size(), 2 * cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].mName);
        EXPECT_EQ(outcomes[2 * i], cases[i].mText);
        EXPECT_EQ(outcomes[2 * i + 1], cases[i].mText);
    }
    EXPECT_EQ(honestAnswers, std::vector<std::string>(5, "ACK"));
    EXPECT_TRUE(ReadWhole(destination) == source);
    EXPECT_EQ(Received().back(), static_cast<double>(source.size()));
    EXPECT_EQ(Received().size(), 5U);
    // A peer's refused connection is raised here, once; the stranger's data is only logged.
    EXPECT_EQ(mHandler.Count("OnError"), 2U);
    EXPECT_EQ(mDriver.GetEscapedExceptions(), 0U);
}

// Chunks of every size on one connection (smaller than a piece, several pieces with an uneven rest, empty): each
// lands at its own offset whatever the buffers held before it, and the checksum taken piece by piece as they are
// written meets the announcement's.
TEST_F(ReceivingStream, ChunksOfMixedSizesOnOneConnectionArriveWholeAndVerified) {
    const std::vector<std::size_t> chunks = {1000, 5 * MiB + 3, 0, 64 * 1024, 2 * MiB + 1, 7};
    std::size_t total = 0;
    for (const auto length : chunks) {
        total += length;
    }
    const auto source = Pattern(total, 9);
    const auto destination = Path("copy");
    WriteWhole(Path("offered"), source);
    mInfo = ContentFileInfo(Path("offered"), IPC::Utilities::Files::HashFile(Path("offered")));
    ASSERT_TRUE(mInfo.GetChecksum());
    MessageFileRequest request(ContentFileRequest(destination, mInfo));
    request.SetIP(Honest);
    Files().ExpectChecksum(mInfo.GetGuid(), mInfo.GetChecksum());
    Files().AddRequest(request);

    const auto answers = WithPeer([&] {
        std::vector<std::string> answers;
        auto honest = Connect(Honest);
        std::size_t offset = 0;
        for (const auto length : chunks) {
            answers.push_back(honest.Chunk(mInfo.GetGuid(), std::span(source).subspan(offset, length)));
            offset += length;
        }
        auto eos = Eos();
        honest.mSocket.Write(eos);
        return answers;
    });

    EXPECT_EQ(answers, std::vector<std::string>(chunks.size(), "ACK"));
    EXPECT_TRUE(ReadWhole(destination) == source);
    ASSERT_TRUE(mDriver.Until([&] { return mHandler.Count("OnTransferEnd") > 0; }));
    const auto end = mHandler.Events("OnTransferEnd").front().mEnd;
    EXPECT_EQ(end->mReason, IPC::Models::TransferEndReason::COMPLETE);
    EXPECT_EQ(end->mVerification, IPC::Models::Verification::VERIFIED);
    EXPECT_EQ(mDriver.GetEscapedExceptions(), 0U);
}

// On the one honest connection: a chunk that does not fit is refused, and so is everything after it, so that
// nothing can land at a shifted offset. The file keeps exactly what was acknowledged; asking again resumes there.
TEST_F(ReceivingStream, AfterARefusalTheStreamTakesNothingAndAskingAgainResumes) {
    const auto source = Pattern(3 * MiB + 5, 2);
    const auto destination = Path("copy");
    const auto guid = Request(source, destination);
    const auto beyond =
        fmt::format("The chunk of {} bytes would take the file '{}' beyond its announced size of {} bytes!", 3 * MiB,
                    destination.native(), source.size());

    const auto first = WithPeer([&] {
        auto honest = Connect(Honest);
        return std::vector<std::string>{
            honest.Chunk(guid, std::span(source).first(MiB)),
            // Too long for what is missing.
            honest.Chunk(guid, Pattern(3 * MiB, 3)),
            // It would fit, but after a refusal nothing on this connection does.
            honest.Chunk(guid, std::span(source).subspan(MiB, MiB)),
        };
    });
    EXPECT_EQ(first, (std::vector<std::string>{"ACK", beyond, beyond}));
    EXPECT_TRUE(ReadWhole(destination) == Bytes(source.begin(), source.begin() + MiB));

    // Asked again: the request resumes after the bytes on disk, and only a new answer is taken.
    Request(source, destination, guid);
    const auto again = WithPeer([&] { return Connect(Honest).Rest(guid, source, MiB, MiB); });
    EXPECT_EQ(again, std::vector<std::string>(3, "ACK"));
    EXPECT_TRUE(ReadWhole(destination) == source);
    EXPECT_EQ(mDriver.GetEscapedExceptions(), 0U);
}

// A request made again revokes the connection that answered the earlier one, even in the middle of the file.
TEST_F(ReceivingStream, AskingAgainRevokesTheEarlierAnswer) {
    const auto source = Pattern(3 * MiB, 4);
    const auto destination = Path("copy");
    const auto guid = Request(source, destination);

    const auto outcomes = WithPeer([&] {
        auto earlier = Connect(Honest);
        std::vector<std::string> outcomes{earlier.Chunk(guid, std::span(source).first(MiB))};
        // Asked again (on this thread: the request needs no engine step).
        Request(source, destination, guid);
        outcomes.push_back(earlier.Chunk(guid, Pattern(MiB, 5)));
        for (const auto& answer : Connect(Honest).Rest(guid, source, MiB, MiB)) {
            outcomes.push_back(answer);
        }
        return outcomes;
    });
    const auto revoked = fmt::format(
        "The file request with GUID '{}' was made again: data for the earlier request is no longer taken!", guid);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"ACK", revoked, "ACK", "ACK"}));
    EXPECT_TRUE(ReadWhole(destination) == source);
}

// Once a transfer is whole its connection is free for the next one, whose first chunk binds it anew; until then
// the connection is its transfer's alone.
TEST_F(ReceivingStream, AnswersFollowOneAnotherOnAConnectionOnceEachTransferIsWhole) {
    const auto first = Pattern(MiB + 10, 11);
    const auto second = Pattern(2 * MiB + 3, 12);
    const auto firstGuid = Request(first, Path("first"));
    const auto secondGuid = Request(second, Path("second"));
    const auto early = Pattern(1000, 13);
    const auto earlyGuid = Request(early, Path("early"));

    std::vector<std::string> tooEarly;
    const auto answers = WithPeer([&] {
        auto sender = Connect(Honest);
        std::vector<std::string> answers{sender.Chunk(firstGuid, std::span(first).first(MiB))};
        // Another connection whose transfer is not whole yet takes nothing else.
        auto other = Connect(Honest);
        tooEarly.push_back(other.Chunk(earlyGuid, std::span(early).first(500)));
        tooEarly.push_back(other.Chunk(secondGuid, std::span(second).first(MiB)));
        answers.push_back(sender.Chunk(firstGuid, std::span(first).subspan(MiB)));
        for (const auto& answer : sender.Rest(secondGuid, second, 0, MiB)) {
            answers.push_back(answer);
        }
        return answers;
    });

    EXPECT_EQ(answers, std::vector<std::string>(5, "ACK"));
    EXPECT_EQ(tooEarly, (std::vector<std::string>{
                            "ACK", fmt::format("The file request with GUID '{}' is answered on another connection!",
                                               secondGuid)}));
    EXPECT_TRUE(ReadWhole(Path("first")) == first);
    EXPECT_TRUE(ReadWhole(Path("second")) == second);
    // Both end complete (the early transfer, whose connection broke off, fails).
    const auto ended = [&](const GUID& aGuid) -> std::optional<IPC::Models::TransferEndReason> {
        for (const auto& event : mHandler.Events("OnTransferEnd")) {
            if (event.mEnd->mGuid == aGuid) {
                return event.mEnd->mReason;
            }
        }
        return std::nullopt;
    };
    ASSERT_TRUE(mDriver.Until([&] { return ended(firstGuid) && ended(secondGuid); }));
    EXPECT_EQ(ended(firstGuid), IPC::Models::TransferEndReason::COMPLETE);
    EXPECT_EQ(ended(secondGuid), IPC::Models::TransferEndReason::COMPLETE);
    EXPECT_EQ(mDriver.GetEscapedExceptions(), 0U);
}

// Data aimed at a transfer this machine is sending (or at no transfer at all) is refused with an error answer.
TEST_F(ReceivingStream, DataForATransferThisMachineSendsIsRefused) {
    const auto offered = Pattern(2 * MiB, 6);
    WriteWhole(Path("mine"), offered);
    const ContentFileInfo info(Path("mine"), std::nullopt);
    Files().AddAnnouncement(info);
    Message sent(new MessageFileRequest(ContentFileRequest(Path("theirs"), info)));
    auto body = sent.GetBytes();
    Message arrived(sent.GetGUID(), TypeMessage::REQUEST, std::move(body));
    arrived.SetIP(Honest);
    Protocols::Requests::ProtocolFileRequest(mCore).HandleMessage(arrived);
    const GUID nobody;

    const auto outcomes = WithPeer([&] {
        auto peer = Connect(Honest);
        auto other = Connect(Honest);
        return std::vector<std::string>{peer.Chunk(info.GetGuid(), Pattern(1000, 7)),
                                        other.Chunk(nobody, Pattern(1000, 7))};
    });
    EXPECT_EQ(outcomes,
              (std::vector<std::string>{fmt::format("The file request with GUID '{}' doesn't exist!", info.GetGuid()),
                                        fmt::format("The file request with GUID '{}' doesn't exist!", nobody)}));
    EXPECT_TRUE(ReadWhole(Path("mine")) == offered);
    EXPECT_FALSE(std::filesystem::exists(Path("theirs")));
    EXPECT_EQ(mDriver.GetEscapedExceptions(), 0U);
}

// The file's owner: the answer conversation goes to a plain socket that plays the requester.
class SendingStream : public ::testing::Test, public Parvel::Testing::CoreFixture {
protected:
    Managers::Files::ManagerFilesTransfer& Files() { return mCore.GetManagerFilesTransfer(); }
    path Path(const std::string& aName) const { return mFolder.GetPath() / aName; }

    // Announces a file of aBytes, takes in a request for it from 127.0.0.1 and starts the answer, which the
    // test accepts on the peers' port.
    GUID Offer(const Bytes& aBytes) {
        WriteWhole(Path("offered"), aBytes);
        const ContentFileInfo info(Path("offered"), std::nullopt);
        Files().AddAnnouncement(info);
        Message sent(new MessageFileRequest(ContentFileRequest(Path("unused"), info)));
        auto body = sent.GetBytes();
        Message arrived(sent.GetGUID(), TypeMessage::REQUEST, std::move(body));
        arrived.SetIP("127.0.0.1");
        EXPECT_EQ(Protocols::Requests::ProtocolFileRequest(mCore).HandleMessage(arrived).GetType(), TypeMessage::ACK);
        mCore.GetManagerConnections().Respond("127.0.0.1", arrived);
        return info.GetGuid();
    }

    template <typename Function> auto WithPeer(Function&& aPeer) -> decltype(aPeer()) {
        auto peer = std::async(std::launch::async, std::forward<Function>(aPeer));
        mDriver.Until([&] { return peer.wait_for(0s) == std::future_status::ready; }, 60s);
        return peer.get();
    }

    Support::TempFolder mFolder;
};

// What a requester saw of an answer conversation.
struct Seen {
    Bytes mData;
    std::vector<std::string> mPackets;
    // Data packets that had arrived before the first ACK went out.
    std::size_t mBeforeFirstAck = 0;
};

// Reads the answer conversation. A strict receiver reads a chunk, acknowledges it and reads on; a lagging one
// first waits for a second chunk, which only a sender that does not wait for each ACK sends. aBetween runs after
// the first chunk arrived.
Seen Receive(FramedSocket& aSocket, bool aLagging, const std::function<void()>& aBetween = {}) {
    Seen seen;
    std::vector<Frame> unanswered;
    for (int i = 0; i < 10000; ++i) {
        auto frame = aSocket.Read();
        seen.mPackets.push_back(Outcome(frame) == "type 8" ? "data" : Outcome(frame));
        if (!frame || frame->GetType() != Type(TypeMessage::RESPONSE_FILE_DATA)) {
            break;
        }
        seen.mData.insert(seen.mData.end(), frame->mBody.begin(), frame->mBody.end());
        if (i == 0 && aBetween) {
            aBetween();
        }
        unanswered.push_back(std::move(*frame));
        if (aLagging && i == 0) {
            continue;
        }
        if (seen.mBeforeFirstAck == 0) {
            seen.mBeforeFirstAck = unanswered.size();
        }
        for (std::size_t k = 0; k < unanswered.size(); ++k) {
            auto ack = Ack();
            try {
                aSocket.Write(ack);
            } catch (const std::system_error&) {
                // The sender has ended the conversation; what it sent before is still to be read.
            }
        }
        unanswered.clear();
    }
    return seen;
}

TEST_F(SendingStream, PipelinedAnswerSuitsAStrictAndALaggingReceiver) {
    struct Case {
        std::string mName;
        bool mZeroCopy;
        bool mLagging;
    };
    const std::vector<Case> cases = {
        {"sendfile, strict receiver", true, false},
        {"sendfile, lagging receiver", true, true},
        {"buffered, strict receiver", false, false},
        {"buffered, lagging receiver", false, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.mName);
        mHandler.Clear();
        Files().SetZeroCopy(test.mZeroCopy);
        const auto source = Pattern(11 * MiB + 321, static_cast<std::uint8_t>(&test - cases.data()));
        Offer(source);

        const auto seen = WithPeer([&] {
            auto answer = mPeerPort.Accept();
            return answer ? Receive(*answer, test.mLagging) : Seen{};
        });

        EXPECT_TRUE(seen.mData == source);
        // 2, 2, 2 and 4 MiB and the rest, then EOS: the packets of a one-at-a-time answer.
        EXPECT_EQ(seen.mPackets, (std::vector<std::string>{"data", "data", "data", "data", "data", "EOS"}));
        if (test.mLagging) {
            EXPECT_EQ(seen.mBeforeFirstAck, 2U);
        }
        const auto progress = mHandler.Events("OnSendProgressFile");
        ASSERT_EQ(progress.size(), 5U);
        EXPECT_EQ(progress[0].mProgress->GetCurrent(), static_cast<double>(2 * MiB));
        EXPECT_EQ(progress.back().mProgress->GetPercentage(), 100.0);
        EXPECT_EQ(mHandler.Count("OnError"), 0U);
    }
}

// A file that shrinks while it is being sent ends the answer with an error; what went out is the file's bytes,
// never zeros in place of the missing ones.
TEST_F(SendingStream, FileThatShrinksEndsTheAnswerWithAnError) {
    for (const bool zeroCopy : {true, false}) {
        SCOPED_TRACE(zeroCopy ? "sendfile" : "buffered");
        mHandler.Clear();
        Files().SetZeroCopy(zeroCopy);
        const auto source = Pattern(16 * MiB, 9);
        Offer(source);

        const auto seen = WithPeer([&] {
            auto answer = mPeerPort.Accept();
            return answer ? Receive(*answer, false, [&] { std::filesystem::resize_file(Path("offered"), 3 * MiB); })
                          : Seen{};
        });

        const auto text = fmt::format("Could not read the file '{}'!", Path("offered").native());
        ASSERT_FALSE(seen.mPackets.empty());
        // In place of the next chunk; or, when the file ended under a chunk already on its way (sendfile), the
        // connection ends there: its length is out, and nothing can follow it.
        EXPECT_TRUE(seen.mPackets.back() == text || (zeroCopy && seen.mPackets.back() == "(nothing)"))
            << seen.mPackets.back();
        ASSERT_LE(seen.mData.size(), source.size());
        // Read into memory, a chunk is the file's bytes or nothing. Sent from the page cache, the bytes of a chunk
        // that was on its way when the file shrank are whatever the kernel found when they left: the sender then
        // refuses to go on (and never sends the last chunk that way), but cannot call them back.
        const auto valid = zeroCopy ? std::min<std::size_t>(seen.mData.size(), 3 * MiB) : seen.mData.size();
        EXPECT_TRUE(std::equal(seen.mData.begin(), seen.mData.begin() + valid, source.begin()));
        ASSERT_TRUE(mDriver.Until([&] { return mHandler.Count("OnError") == 1; }));
        EXPECT_EQ(mHandler.Events("OnError")[0].mError->GetMessage(), text);
        for (const auto& event : mHandler.Events("OnSendProgressFile")) {
            EXPECT_FALSE(event.mProgress->IsCompleted());
        }
    }
}

} // namespace
