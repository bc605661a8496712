/*
 * Drives a sending and a receiving engine core, both in this process, through single steps of a
 * file transfer and compares the end events that their handlers recorded. A test first has Request
 * register an offer and its request on both ends, then takes a transfer or a stream binding from a
 * file manager, and then applies the competing ways of ending it. The request message is carried
 * between the cores by hand, so the tests decide the order of the steps. Events are matched to a
 * transfer by the offer's GUID, which lets many transfers share one fixture.
 */
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/post.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <xxhash.h>

#include "files/FileBytes.hpp"
#include "ipc/networking/managers/files/ManagerFilesTransfer.hpp"
#include "ipc/networking/messages/Message.hpp"
#include "ipc/networking/messages/Messages.hpp"
#include "ipc/networking/protocols/requests/ProtocolFileRequest.hpp"
#include "ipc/networking/security/ManagerSecurity.hpp"
#include "support/TempFolder.hpp"
#include "support/engine/EngineFixture.hpp"

// How each end of a transfer ends: once, whichever of the ways that end it comes first.
namespace TransferEndTests {

using namespace FileBytes;
using namespace IPC::Networking::Messages;
using namespace IPC::Networking::Messages::Contents;
using IPC::Models::TransferEnd;
using IPC::Models::TransferEndReason;
using IPC::Models::Verification;
using IPC::Networking::Managers::Files::ManagerFilesTransfer;
using IPC::Networking::Managers::Files::SendingTransfer;
using IPC::Networking::Managers::Files::StreamBinding;
using IPC::Networking::Packets::TypeMessage;
using IPC::Networking::Protocols::Requests::ProtocolFileRequest;
using IPC::Utilities::GUID;
using Parvel::Testing::CoreFixture;
using Status = ContentStatus;
using std::filesystem::path;

// Each core knows the other under its address, so calls on the sender's files name ReceiverIp as
// the peer and calls on the receiver's files name SenderIp.
constexpr const char* SenderIp = "10.98.0.1";
constexpr const char* ReceiverIp = "10.98.0.2";

// One offer from the sender to the receiver, asked for by the receiver.
struct Offer {
    // Carries the GUID that both ends use as the key of the transfer, and the checksum the
    // receiver is told to expect.
    ContentFileInfo mInfo;
    // Where the receiver wants the file: next to the source, with ".copy" appended, so one folder
    // holds both without a clash.
    path mDestination;
    GUID Guid() const { return mInfo.GetGuid(); }
};

// A sender whose engine can speak TLS and a plaintext receiver, each with an engine core of its own; the steps of a
// transfer are taken on their file managers the way the answer conversations take them.
class TransferEnds : public ::testing::Test {
protected:
    // The security folder's path goes into the core's constructor, so the folder has to exist by
    // then; the order of the members below sees to that.
    TransferEnds() : mSender(mSecurityFolder.GetPath().native()) {
        mSender.AddKnownPeer(ReceiverIp, "receiver");
        mReceiver.AddKnownPeer(SenderIp, "sender");
    }

    ManagerFilesTransfer& SenderFiles() { return mSender.mCore.GetManagerFilesTransfer(); }
    ManagerFilesTransfer& ReceiverFiles() { return mReceiver.mCore.GetManagerFilesTransfer(); }

    // From now on the sender speaks TLS with the receiver, which tells its verdicts.
    void Encrypt() { ASSERT_TRUE(mSender.mCore.GetManagerSecurity().AdmitEncrypted(ReceiverIp, std::string(64, 'a'))); }

    // A file of aBytes offered to the receiver (with its checksum), and the receiver's request registered on both
    // ends, as the file-request protocol registers it.
    Offer Request(const Bytes& aBytes) {
        // The counter gives each request names of its own, "file1" and "file1.copy" for the first,
        // so a test that loops never overwrites the files of an earlier round.
        const auto name = fmt::format("file{}", ++mFiles);
        WriteWhole(mFolder.GetPath() / name, aBytes);
        // Built from the path alone to obtain the GUID, size and timestamp. The offer below
        // repeats exactly these values and adds the XXH3 hash of the bytes, so both objects stand
        // for the same GUID.
        const ContentFileInfo announced(mFolder.GetPath() / name, std::nullopt);
        Offer offer{ContentFileInfo(announced.GetGuid(), announced.GetPath(), announced.GetSize(),
                                    announced.GetTimestamp(), XXH3_64bits(aBytes.data(), aBytes.size())),
                    mFolder.GetPath() / (name + ".copy")};
        // Both ends must know the offer before the request is made: the sender as something it
        // announced to this peer, the receiver as something this peer offered, with the checksum
        // to compare against.
        SenderFiles().AddAnnouncement(offer.mInfo, ReceiverIp);
        ReceiverFiles().AddReceivedOffer(offer.mInfo, SenderIp);
        ReceiverFiles().ExpectChecksum(offer.Guid(), offer.mInfo.GetChecksum());

        Message outgoing(new MessageFileRequest(ContentFileRequest(offer.mDestination, offer.mInfo)));
        // SetIP names the other end as seen by the core that handles the message: the receiver
        // addresses its request to SenderIp, and the sender sees it arrive from ReceiverIp.
        outgoing.SetIP(SenderIp);
        auto sent = ProtocolFileRequest(mReceiver.mCore).GetNextMessage(outgoing);
        auto body = sent.GetBytes();
        // The sender gets a new message made from the GUID and the serialized bytes, as after a
        // real arrival, so its protocol has to read the request from the bytes and shares no
        // object with the receiver.
        Message arrived(sent.GetGUID(), TypeMessage::REQUEST, std::move(body));
        arrived.SetIP(ReceiverIp);
        EXPECT_EQ(ProtocolFileRequest(mSender.mCore).HandleMessage(arrived).GetType(), TypeMessage::ACK);
        return offer;
    }

    // The sending end's answer to aOffer, started.
    SendingTransfer StartSending(const Offer& aOffer) {
        auto transfer = SenderFiles().StartSending(aOffer.Guid());
        EXPECT_TRUE(transfer.has_value());
        // A fatal gtest assertion cannot be used in a function that returns a value, so a refused
        // start is recorded as a failure and the caller goes on with an empty transfer.
        return transfer ? std::move(*transfer) : SendingTransfer{};
    }

    // Reads what the handler has recorded up to now, in the order of recording. An end raised
    // later by another thread would be missed, so call it after the enders are joined or the pool
    // is drained.
    static std::vector<TransferEnd> Ends(const Parvel::Testing::RecordingContextHandler& aHandler, const GUID& aGuid) {
        std::vector<TransferEnd> ends;
        for (const auto& event : aHandler.Events("OnTransferEnd")) {
            if (event.mEnd->mGuid == aGuid) {
                ends.push_back(*event.mEnd);
            }
        }
        return ends;
    }

    // Members are built in this order and destroyed in reverse, so both folders exist before the
    // cores start and outlive them.
    Support::TempFolder mSecurityFolder;
    Support::TempFolder mFolder;
    CoreFixture mSender;
    CoreFixture mReceiver;
    int mFiles = 0;
};

// The sending end of a peer that tells its verdict: the verdict, the last acknowledgement, a cancel on either end
// and the receiver's cancel on the stream, in the orders they may come, raise one end.
TEST_F(TransferEnds, TheSendingEndEndsOnceWhateverComesAfterItsEnd) {
    // A peer that tells its verdict keeps the transfer open after the last acknowledgement, which
    // is what lets a mismatch or a cancel still become its end below. Without this call the last
    // acknowledgement completes the transfer, as the race test relies on.
    Encrypt();
    // Used for the file's length and for the acknowledgement, so one acknowledgement of 1000 bytes
    // covers the whole file.
    constexpr std::size_t Size = 1000;
    // What the steps of one case share. They get it by reference, so each step works on the
    // transfer as the step before left it.
    struct Context {
        ManagerFilesTransfer& mFiles;
        SendingTransfer mTransfer;
        GUID mGuid;
    };
    using Step = std::function<void(Context&)>;
    const Step acknowledgeAll = [](Context& aContext) { aContext.mFiles.Acknowledged(aContext.mTransfer, Size); };
    // Makes a step from the wanted verdict: true delivers VERIFIED, false delivers MISMATCH. The
    // returned value is left unchecked because the same step is used both before and after the
    // end.
    const auto verdict = [](bool aAgreed) {
        return Step([aAgreed](Context& aContext) {
            aContext.mFiles.TakeEndSignal(
                ReceiverIp, Status(aContext.mGuid, aAgreed ? Status::Type::VERIFIED : Status::Type::MISMATCH));
        });
    };
    const Step cancelHere = [](Context& aContext) { aContext.mFiles.Cancel(aContext.mGuid); };
    // The signal has to be accepted even when the stream already ended the transfer: in the fifth
    // case it follows refusedAsCancelled and must still return true without raising a second end.
    const Step receiverCancels = [](Context& aContext) {
        EXPECT_TRUE(aContext.mFiles.TakeEndSignal(ReceiverIp, Status(aContext.mGuid, Status::Type::FAILED)));
    };
    // On the stream the receiver's cancel arrives as a text. EndSending recognises the
    // CancelledText of this GUID and ends with CANCELLED_BY_PEER, where another text, such as a
    // broken connection, ends with FAILED.
    const Step refusedAsCancelled = [](Context& aContext) {
        aContext.mFiles.EndSending(aContext.mTransfer, ManagerFilesTransfer::CancelledText(aContext.mGuid));
    };
    struct Case {
        std::string mName;
        std::vector<Step> mSteps;
        TransferEndReason mReason;
        Verification mVerification;
        std::string mCode;
    };
    // The trailing steps of each case are there to be ignored. In the second case 1000
    // acknowledged bytes leave the transfer waiting, the mismatch ends it as FAILED, and the
    // contradicting VERIFIED changes neither reason nor verification. A transfer that is cancelled
    // before a verdict stays UNVERIFIED, even if one arrives afterwards.
    const std::vector<Case> cases = {
        {"verified before the last acknowledgement",
         {verdict(true), acknowledgeAll, verdict(false)},
         TransferEndReason::COMPLETE,
         Verification::VERIFIED,
         ""},
        {"a mismatch after the last acknowledgement",
         {acknowledgeAll, verdict(false), verdict(true)},
         TransferEndReason::FAILED,
         Verification::MISMATCH,
         "CHECKSUM_MISMATCH"},
        {"cancelled here while the verdict is awaited",
         {acknowledgeAll, cancelHere, verdict(true)},
         TransferEndReason::CANCELLED,
         Verification::UNVERIFIED,
         ""},
        {"cancelled by the receiver while its verdict is awaited",
         {acknowledgeAll, receiverCancels, verdict(true)},
         TransferEndReason::CANCELLED_BY_PEER,
         Verification::UNVERIFIED,
         "CANCELLED_BY_RECEIVER"},
        {"the receiver's cancel on the stream, then its status",
         {refusedAsCancelled, receiverCancels, acknowledgeAll, verdict(true)},
         TransferEndReason::CANCELLED_BY_PEER,
         Verification::UNVERIFIED,
         "CANCELLED_BY_RECEIVER"},
        {"cancelled here before a verdict and the last acknowledgement",
         {cancelHere, verdict(true), acknowledgeAll},
         TransferEndReason::CANCELLED,
         Verification::UNVERIFIED,
         ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.mName);
        const auto offer = Request(Pattern(Size));
        // The members are initialized in order and StartSending needs the request that the line
        // above registered.
        Context context{SenderFiles(), StartSending(offer), offer.Guid()};
        for (const auto& step : test.mSteps) {
            step(context);
        }

        const auto ends = Ends(mSender.mHandler, offer.Guid());
        // Fatal, because the checks below read ends[0], which does not exist if no end was raised.
        ASSERT_EQ(ends.size(), 1U);
        EXPECT_EQ(ends[0].mType, IPC::Models::ProgressType::SEND);
        EXPECT_EQ(ends[0].mReason, test.mReason);
        EXPECT_EQ(ends[0].mVerification, test.mVerification);
        EXPECT_EQ(ends[0].mCode, test.mCode);
        // The message names the sender's own source path, not the receiver's destination.
        if (test.mVerification == Verification::MISMATCH) {
            EXPECT_EQ(ends[0].mMessage,
                      fmt::format("The file '{}' does not match its checksum!", offer.mInfo.GetPath().native()));
        }
    }
}

// Two ways of ending one transfer that race on two threads raise one end between them, every time.
TEST_F(TransferEnds, TwoConcurrentEndersRaiseOneEnd) {
    // One round may happen to run the two enders one after the other; many rounds make a real
    // overlap likely.
    constexpr int Rounds = 64;
    struct Racers {
        std::function<void()> mFirst;
        std::function<void()> mSecond;
    };
    struct Case {
        std::string mName;
        // Sets up a fresh transfer of aOffer and returns the two enders.
        std::function<Racers(const Offer& aOffer)> mPrepare;
        // Picks the handler whose events are counted: the sender's if true, the receiver's if
        // false.
        bool mSending;
        // The accepted reasons. There are two only where the enders differ in meaning, so that the
        // winner decides.
        std::vector<TransferEndReason> mReasons;
    };
    const std::vector<Case> cases = {
        {"the last acknowledgement and a stream that breaks off",
         [&](const Offer& aOffer) {
             // Both enders must act on the same transfer after this function has returned, and
             // std::function needs copyable callables, hence the shared pointer.
             auto transfer = std::make_shared<SendingTransfer>(StartSending(aOffer));
             // The receiver is plaintext here, so acknowledging mSize bytes is an end by itself:
             // COMPLETE if it wins, FAILED if the broken stream does.
             return Racers{[this, transfer] { SenderFiles().Acknowledged(*transfer, transfer->mSize); },
                           [this, transfer] { SenderFiles().EndSending(*transfer, "The connection broke off!"); }};
         },
         true,
         {TransferEndReason::COMPLETE, TransferEndReason::FAILED}},
        {"the receiver's cancel on the stream and in its status",
         [&](const Offer& aOffer) {
             // Both enders report the same cancel by different routes, so the reason is the same
             // whichever wins.
             auto transfer = std::make_shared<SendingTransfer>(StartSending(aOffer));
             const auto guid = aOffer.Guid();
             return Racers{
                 [this, transfer, guid] {
                     SenderFiles().EndSending(*transfer, ManagerFilesTransfer::CancelledText(guid));
                 },
                 [this, guid] { SenderFiles().TakeEndSignal(ReceiverIp, Status(guid, Status::Type::FAILED)); }};
         },
         true,
         {TransferEndReason::CANCELLED_BY_PEER}},
        {"the sender's withdrawal on the stream and in its status",
         [&](const Offer& aOffer) {
             // A chunk is begun first so that the stream is bound to this request; a stream that
             // is not the request's own could not end it.
             auto binding = std::make_shared<StreamBinding>(ManagerFilesTransfer::FirstStream);
             EXPECT_TRUE(ReceiverFiles().BeginChunk(*binding, aOffer.Guid(), 1, SenderIp).has_value());
             const auto guid = aOffer.Guid();
             return Racers{
                 [this, binding, guid] {
                     ReceiverFiles().EndReceiving(*binding, guid, SenderIp, ManagerFilesTransfer::WithdrawnText(guid));
                 },
                 [this, guid] { ReceiverFiles().TakeEndSignal(SenderIp, Status(guid, Status::Type::FAILED)); }};
         },
         false,
         {TransferEndReason::REVOKED}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.mName);
        int once = 0;
        for (int round = 0; round < Rounds; ++round) {
            const auto offer = Request(Pattern(1000));
            // Prepared before the threads exist, so that only the two enders race and not the
            // set-up.
            const auto racers = test.mPrepare(offer);
            // Both threads spin on this flag, so the time it takes to start a thread does not
            // separate the enders.
            std::atomic<bool> go{false};
            std::thread first([&] {
                while (!go.load()) {
                }
                racers.mFirst();
            });
            std::thread second([&] {
                while (!go.load()) {
                }
                racers.mSecond();
            });
            go.store(true);
            // Joined before the events are read, and before the flag and the racers, which the
            // threads use by reference, go out of scope.
            first.join();
            second.join();

            const auto ends = Ends(test.mSending ? mSender.mHandler : mReceiver.mHandler, offer.Guid());
            // The size is tested first, so ends[0] is read only when it exists.
            if (ends.size() == 1U && std::ranges::find(test.mReasons, ends[0].mReason) != test.mReasons.end()) {
                ++once;
            }
        }
        EXPECT_EQ(once, Rounds);
    }
}

// A receiving transfer that arrived whole ends when its file is checked; a cancel here or the sender's withdrawal
// that comes while it is checked is its end instead, and the check's outcome is dropped.
TEST_F(TransferEnds, ACancelOrWithdrawalWhileTheReceivedFileIsCheckedIsItsOnlyEnd) {
    struct Case {
        std::string mName;
        std::function<void(const GUID&)> mEnd;
        TransferEndReason mReason;
    };
    const std::vector<Case> cases = {
        {"cancelled here", [this](const GUID& aGuid) { ReceiverFiles().Cancel(aGuid); }, TransferEndReason::CANCELLED},
        {"withdrawn by the sender",
         [this](const GUID& aGuid) { ReceiverFiles().TakeEndSignal(SenderIp, Status(aGuid, Status::Type::FAILED)); },
         TransferEndReason::REVOKED},
    };
    auto& pool = ReceiverFiles().GetFileWorkers().GetPool();
    for (const auto& test : cases) {
        SCOPED_TRACE(test.mName);
        const auto bytes = Pattern(3000);
        const auto offer = Request(bytes);
        // The file workers are held, so that the check waits until the end has come.
        std::promise<void> release;
        // A shared future can be copied into each blocking task, so one promise releases them all.
        const auto held = release.get_future().share();
        // One blocking task for each default worker takes up the pool, so anything posted later
        // has to queue. The time limit frees the workers even if the release never comes.
        for (std::size_t worker = 0; worker < IPC::Utilities::Files::FileWorkers::DefaultThreads; ++worker) {
            asio::post(pool, [held] { held.wait_for(std::chrono::seconds(20)); });
        }

        // The single chunk holds all 3000 bytes, so writing it makes the file whole. The bytes are
        // copied because the original is compared at the end.
        MessageFileData data(Bytes(bytes), offer.Guid());
        data.SetIP(SenderIp);
        const auto written = ReceiverFiles().WriteChunk(data);
        ASSERT_TRUE(written.has_value());
        // Leaves the check waiting behind the blocking tasks, so the end on the next line comes
        // while the transfer is still open. The release must stay after it.
        ReceiverFiles().FinishReceiving(SenderIp, *written);
        test.mEnd(offer.Guid());
        release.set_value();
        std::promise<void> drained;
        asio::post(pool, [&drained] { drained.set_value(); });
        // A bounded wait makes a pool that never comes free fail the test instead of hanging it.
        ASSERT_EQ(drained.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

        const auto ends = Ends(mReceiver.mHandler, offer.Guid());
        ASSERT_EQ(ends.size(), 1U);
        EXPECT_EQ(ends[0].mType, IPC::Models::ProgressType::RECEIVE);
        EXPECT_EQ(ends[0].mReason, test.mReason);
        // The transfer ended as cancelled or revoked, yet the file that had arrived whole stays at
        // its destination.
        EXPECT_TRUE(ReadWhole(offer.mDestination) == bytes);
    }
}

// A request made again replaces the one before: the stream that answered the earlier one is refused, and its
// failure ends nothing; the new request ends once, through its own stream.
TEST_F(TransferEnds, AReplacedRequestsStreamNeitherWritesNorEndsTheNewOne) {
    const auto offer = Request(Pattern(1000));
    StreamBinding earlier(ManagerFilesTransfer::FirstStream);
    // Left open on purpose, so that the new request arrives in the middle of a chunk.
    const auto chunk = ReceiverFiles().BeginChunk(earlier, offer.Guid(), 100, SenderIp);
    ASSERT_TRUE(chunk.has_value());

    // Same GUID and same destination: nothing but the request itself is new, so the streams can be
    // told apart only by their bindings.
    Message again(new MessageFileRequest(ContentFileRequest(offer.mDestination, offer.mInfo)));
    again.SetIP(SenderIp);
    ReceiverFiles().AddRequest(again.As<MessageFileRequest>());

    // The chunk handed out before the replacement is refused when it ends, and a further one is
    // refused when it begins.
    EXPECT_FALSE(ReceiverFiles().EndChunk(*chunk).has_value());
    EXPECT_FALSE(ReceiverFiles().BeginChunk(earlier, offer.Guid(), 100, SenderIp).has_value());
    ReceiverFiles().EndReceiving(earlier, offer.Guid(), SenderIp, std::nullopt);
    EXPECT_TRUE(Ends(mReceiver.mHandler, offer.Guid()).empty());

    // A different stream number keeps this binding from being taken for the earlier one.
    StreamBinding later(ManagerFilesTransfer::FirstStream + 1);
    EXPECT_TRUE(ReceiverFiles().BeginChunk(later, offer.Guid(), 100, SenderIp).has_value());
    ReceiverFiles().EndReceiving(later, offer.Guid(), SenderIp, std::nullopt);
    // Repeated on purpose: the second call must find the transfer ended and raise nothing.
    ReceiverFiles().EndReceiving(later, offer.Guid(), SenderIp, std::nullopt);
    const auto ends = Ends(mReceiver.mHandler, offer.Guid());
    ASSERT_EQ(ends.size(), 1U);
    EXPECT_EQ(ends[0].mReason, TransferEndReason::FAILED);
    // No error text was passed, so the message is made from the peer's address.
    EXPECT_EQ(ends[0].mMessage, fmt::format("The connection to '{}' ended before the file was complete!", SenderIp));
}

} // namespace TransferEndTests
