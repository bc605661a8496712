/*
 * Tests file transfer without a network: two engine cores exchange message bodies in memory, one
 * core receives chunks directly, and one copies files within the machine. In the network tests a
 * file is normally announced, the request is registered at both ends, and then chunks and
 * acknowledgements alternate until the end or an error. Each core keeps its transfers under their
 * GUID between chunks, so several tests end by calling ReadChunk or WriteChunk again to see
 * whether the entry is still held. Local copies report through the recording handler or callbacks
 * while the test drives the core's context.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <xxhash.h>

#include "files/FileBytes.hpp"
#include "files/ForgedAnnouncement.hpp"
#include "ipc/networking/managers/files/ManagerFilesTransfer.hpp"
#include "ipc/networking/managers/files/ManagerFilesTransferLocal.hpp"
#include "ipc/networking/messages/Message.hpp"
#include "ipc/networking/messages/Messages.hpp"
#include "ipc/networking/protocols/requests/ProtocolFileRequest.hpp"
#include "ipc/networking/protocols/responses/ProtocolFileData.hpp"
#include "support/TempFolder.hpp"
#include "support/engine/EngineFixture.hpp"

namespace {

using namespace FileBytes;
using namespace IPC::Networking::Messages;
using namespace IPC::Networking::Messages::Contents;
using IPC::Models::Progress;
using IPC::Networking::Managers::Files::ManagerFilesChunks;
using IPC::Networking::Managers::Files::ManagerFilesTransfer;
using IPC::Networking::Managers::Files::ManagerFilesTransferLocal;
using IPC::Networking::Packets::TypeMessage;
using IPC::Networking::Protocols::Requests::ProtocolFileRequest;
using IPC::Networking::Protocols::Responses::ProtocolFileData;
using IPC::Utilities::GUID;
using Parvel::Testing::CoreFixture;
using std::filesystem::path;

constexpr const char* SenderIp = "10.99.0.1";
constexpr const char* ReceiverIp = "10.99.0.2";

std::string ErrorText(const Message& aMessage) {
    return aMessage.As<MessageError>().GetContent().GetMessage();
}

// A result that holds a value yields a fixed placeholder rather than an empty string, so a
// comparison with an expected error fails with a readable message when no error occurred.
template <typename T> std::string ErrorText(const std::expected<T, Message>& aResult) {
    return aResult ? std::string("(no error)") : ErrorText(aResult.error());
}

// The same text is expected for a GUID that was never registered, one whose transfer was cancelled
// or finished, and one that was requested under another path. Tests therefore use it as the sign
// that a core holds no matching entry.
std::string Missing(const GUID& aGuid) {
    return fmt::format("The file request with GUID '{}' doesn't exist!", aGuid);
}

std::string Transferred(const path& aPath) {
    return fmt::format("The file '{}' has been already transferred!", aPath.native());
}

// Keeps the order in which the events were recorded, so that tests can check the progress chunk by
// chunk.
std::vector<double> Percentages(const Parvel::Testing::RecordingContextHandler& aHandler, std::string_view aEvent) {
    std::vector<double> percentages;
    for (const auto& event : aHandler.Events(aEvent)) {
        percentages.push_back(event.mProgress->GetPercentage());
    }
    return percentages;
}

// What one answer conversation carried.
struct Answer {
    // Body size in bytes of each chunk the sender produced, in order. A chunk is counted before
    // the receiver sees it, so one that the receiver refuses is included.
    std::vector<std::size_t> mChunks;
    // What the sending end returned instead of data.
    std::string mSenderError;
    // What the receiving end answered to a chunk instead of ACK.
    std::string mReceiverError;
    // Set only when the sender answers with EOS. It stays false after an error at either end and
    // also when the step limit of Respond runs out.
    bool mEnded = false;
};

// Both ends of a network transfer, each with an engine core of its own, driven through the file-request and
// file-data protocols the way the dispatchers drive them, with each packet's body in between.
class NetworkTransfer : public ::testing::Test {
protected:
    // Each core knows the other under a name, which the progress events are later expected to
    // carry: the sender reports "receiver" and the receiver reports "sender".
    NetworkTransfer() {
        mSender.AddKnownPeer(ReceiverIp, "receiver");
        mReceiver.AddKnownPeer(SenderIp, "sender");
    }

    ManagerFilesTransfer& SenderFiles() { return mSender.mCore.GetManagerFilesTransfer(); }
    ManagerFilesTransfer& ReceiverFiles() { return mReceiver.mCore.GetManagerFilesTransfer(); }
    path Path(const std::string& aName) const { return mFolder.GetPath() / aName; }

    // The sender announces a file of these bytes.
    ContentFileInfo Announce(const std::string& aName, const Bytes& aBytes) {
        // The file has to be on disk before the announcement is made, because ContentFileInfo is
        // built from the path and describes the file it finds there.
        WriteWhole(Path(aName), aBytes);
        ContentFileInfo info(Path(aName), std::nullopt);
        SenderFiles().AddAnnouncement(info);
        return info;
    }

    // The receiver sends its request and the sender takes it in. Returns the request as the sender decoded it.
    Message Request(const ContentFileRequest& aRequest) {
        Message outgoing(new MessageFileRequest(aRequest));
        outgoing.SetIP(SenderIp);
        // Producing the outgoing message also registers the download at the receiver. Without this
        // step the receiver would answer the first chunk with the missing-request error.
        auto sent = ProtocolFileRequest(mReceiver.mCore).GetNextMessage(outgoing);
        EXPECT_EQ(sent.GetType(), TypeMessage::REQUEST);
        auto body = sent.GetBytes();
        // The arriving message is rebuilt from nothing but the GUID and the body, so whatever the
        // sender learns about the request has passed through serialization. The address is set by
        // hand, as no connection is there to supply it.
        Message arrived(sent.GetGUID(), TypeMessage::REQUEST, std::move(body));
        arrived.SetIP(ReceiverIp);
        // The request is acknowledged even when the file will be refused. Refusals such as an
        // unknown GUID or a missing source appear only when Respond asks for the first chunk.
        EXPECT_EQ(ProtocolFileRequest(mSender.mCore).HandleMessage(arrived).GetType(), TypeMessage::ACK);
        return arrived;
    }

    // The answer conversation: chunk, acknowledgement, ... until EOS or an error. aBetween runs after every
    // acknowledged chunk.
    Answer Respond(Message& aArrived, const std::function<void()>& aBetween = {}) {
        Answer answer;
        // The limit keeps a sender that never reaches EOS from hanging the test. The largest file
        // here, 5 MiB and 3 bytes, needs three chunks and one more step for EOS.
        for (int step = 0; step < 64; ++step) {
            // A new protocol object serves each step, at both ends, so the position in the file
            // cannot be kept in it and has to survive elsewhere between the steps.
            auto next = ProtocolFileData(mSender.mCore).GetNextMessage(aArrived);
            if (next.GetType() == TypeMessage::EOS) {
                answer.mEnded = true;
                break;
            }
            if (next.GetType() == TypeMessage::EROR) {
                answer.mSenderError = ErrorText(next);
                break;
            }
            auto bytes = std::move(next.GetBytes());
            answer.mChunks.push_back(bytes.size());
            // The chunk reaches the receiver under the GUID of the message that carried it, with
            // the address of the sender as its origin.
            Message received(next.GetGUID(), TypeMessage::RESPONSE_FILE_DATA, std::move(bytes));
            received.SetIP(SenderIp);
            auto reply = ProtocolFileData(mReceiver.mCore).HandleMessage(received);
            if (reply.GetType() == TypeMessage::EROR) {
                answer.mReceiverError = ErrorText(reply);
                break;
            }
            EXPECT_EQ(reply.GetType(), TypeMessage::ACK);
            // Runs only after an acknowledgement, so a cancellation made here falls between two
            // chunks and the chunk before it is already written.
            if (aBetween) {
                aBetween();
            }
        }
        return answer;
    }

    // Declared before the two cores so that it is destroyed after them, and the files are still
    // there while the cores shut down.
    Support::TempFolder mFolder;
    CoreFixture mSender;
    CoreFixture mReceiver;
};

// The first three chunk size queries for a transfer give 2 MiB, and the last chunk is cut to what
// is left: 2 + 2 + 1. After them 2/5, 4/5 and 5/5 of the file are done, hence 40, 80 and 100
// percent.
TEST_F(NetworkTransfer, FiveMebibytesGoInChunksOfTwoTwoAndOne) {
    const auto source = Pattern(5 * MiB);
    const auto info = Announce("five.bin", source);
    const auto destination = Path("five.copy");

    auto arrived = Request(ContentFileRequest(destination, info));
    const auto answer = Respond(arrived);

    EXPECT_EQ(answer.mChunks, (std::vector<std::size_t>{2 * MiB, 2 * MiB, 1 * MiB}));
    EXPECT_TRUE(answer.mEnded);
    EXPECT_EQ(answer.mSenderError + answer.mReceiverError, "");
    EXPECT_TRUE(ReadWhole(destination) == source);

    // Both ends must report the same progress and differ only in the event name, the direction and
    // the peer they name.
    for (auto [handler, event, type, peer] :
         {std::tuple{&mSender.mHandler, "OnSendProgressFile", Progress::Type::SEND, "receiver"},
          std::tuple{&mReceiver.mHandler, "OnReceiveProgressFile", Progress::Type::RECEIVE, "sender"}}) {
        SCOPED_TRACE(event);
        const auto percentages = Percentages(*handler, event);
        ASSERT_EQ(percentages.size(), 3U);
        EXPECT_DOUBLE_EQ(percentages[0], 40.0);
        EXPECT_DOUBLE_EQ(percentages[1], 80.0);
        // The last value is compared exactly, unlike the two before it, because a finished
        // transfer has to show 100 and not a rounded neighbour.
        EXPECT_EQ(percentages[2], 100.0);
        const auto last = handler->Events(event).back();
        EXPECT_EQ(last.mProgress->GetType(), type);
        EXPECT_EQ(last.mProgress->GetTotal(), static_cast<double>(5 * MiB));
        EXPECT_EQ(last.mProgress->GetGuid(), info.GetGuid());
        EXPECT_TRUE(last.mProgress->IsCompleted());
        EXPECT_EQ(last.mPeer->GetName(), peer);
    }

    // Both ends have let go of the finished transfer.
    EXPECT_EQ(ErrorText(SenderFiles().ReadChunk(info.GetGuid())), Missing(info.GetGuid()));
    EXPECT_EQ(ErrorText(ReceiverFiles().WriteChunk(MessageFileData({1}, info.GetGuid()))), Missing(info.GetGuid()));
}

TEST_F(NetworkTransfer, ResumesAfterTheBytesAlreadyAtTheDestination) {
    const auto source = Pattern(3 * MiB + 1000);
    const auto info = Announce("resume.bin", source);
    const auto destination = Path("resume.copy");
    // The destination already holds the first 1000 bytes of the source, which is what an
    // interrupted download leaves behind.
    WriteWhole(destination, Bytes(source.begin(), source.begin() + 1000));

    auto arrived = Request(ContentFileRequest(destination, info));
    // The offset is read from the request as the sender decoded it, so this also shows that it
    // travelled in the body. From byte 1000 exactly 3 MiB remain, which go as 2 + 1.
    EXPECT_EQ(arrived.As<MessageFileRequest>().GetContent().GetOffset(), 1000U);
    const auto answer = Respond(arrived);

    EXPECT_EQ(answer.mChunks, (std::vector<std::size_t>{2 * MiB, 1 * MiB}));
    EXPECT_TRUE(answer.mEnded);
    EXPECT_TRUE(ReadWhole(destination) == source);
    const auto received = mReceiver.mHandler.Events("OnReceiveProgressFile");
    ASSERT_EQ(received.size(), 2U);
    // Progress counts from the start of the file and not from the start of this run, so the 1000
    // bytes that were already there are included.
    EXPECT_EQ(received[0].mProgress->GetCurrent(), static_cast<double>(1000 + 2 * MiB));
    EXPECT_TRUE(received[1].mProgress->IsCompleted());
}

TEST_F(NetworkTransfer, EndsWithAnErrorInsteadOfData) {
    struct Case {
        std::string mName;
        // Together with the bytes at the destination this decides the outcome: an offset equal to
        // the size means already transferred, and a larger one is beyond the end.
        std::size_t mSourceSize;
        // Bytes already at the destination.
        std::optional<std::size_t> mExisting;
        // Removes the source once its request has been acknowledged, so the failure must show when
        // the first chunk is read.
        bool mRemoveSource;
        std::function<std::string(const path& aSource)> mText;
        // Whether the sender still holds the request afterwards.
        bool mKept;
    };
    // The offsets asked for are 0 of 0, 1000 of 1000, 1500 of 1000 and 0 of 1000. The first two
    // meet the end of the file at once, which is why a zero-length file counts as already
    // transferred. Only the missing source leaves the request registered.
    const std::vector<Case> cases = {
        {"zero-length file", 0, std::nullopt, false, Transferred, false},
        {"already complete at the destination", 1000, 1000, false, Transferred, false},
        {"destination longer than the source", 1000, 1500, false,
         [](const path& aSource) {
             return fmt::format("The requested offset 1500 is beyond the end of the file '{}'!", aSource.native());
         },
         false},
        {"source removed after the announcement", 1000, std::nullopt, true,
         [](const path& aSource) { return fmt::format("The file path '{}' doesn't exist on disk!", aSource.native()); },
         true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.mName);
        const auto source = Pattern(test.mSourceSize);
        const auto info = Announce(test.mName + ".bin", source);
        const auto destination = Path(test.mName + ".copy");
        std::optional<Bytes> before;
        if (test.mExisting) {
            before = Pattern(*test.mExisting);
            WriteWhole(destination, *before);
        }

        auto arrived = Request(ContentFileRequest(destination, info));
        if (test.mRemoveSource) {
            std::filesystem::remove(info.GetPath());
        }
        const auto answer = Respond(arrived);

        EXPECT_TRUE(answer.mChunks.empty());
        EXPECT_EQ(answer.mSenderError, test.mText(info.GetPath()));
        // A refusal must not leave an empty file behind: the destination exists afterwards only if
        // it existed before.
        EXPECT_EQ(std::filesystem::exists(destination), before.has_value());
        if (before) {
            EXPECT_TRUE(ReadWhole(destination) == *before);
        }
        // Reading once more shows what the sender kept. A request still held repeats its own
        // error, while a dropped one is reported as missing.
        EXPECT_EQ(ErrorText(SenderFiles().ReadChunk(info.GetGuid())),
                  test.mKept ? test.mText(info.GetPath()) : Missing(info.GetGuid()));
    }
}

// A request names a path on the sending machine; only a file it announced, under the announced path, is read.
TEST_F(NetworkTransfer, ServesOnlyAnnouncedFiles) {
    const auto secret = Pattern(4000, 7);
    WriteWhole(Path("secret"), secret);
    const auto announced = Announce("offered.bin", Pattern(4000));

    struct Case {
        std::string mName;
        ContentFileInfo mInfo;
        // Runs on the sender before the request arrives.
        std::function<void()> mPrepare;
    };
    // Made once and used twice, so that the request in the last case and the download checked
    // after the loop carry the same GUID.
    const auto theirs = Forge(GUID(), Path("secret"));
    // The third case spells the announced path with an extra "." component. It leads to the same
    // file but compares unequal as a path, so the announced spelling is what counts.
    const std::vector<Case> cases = {
        {"never announced", Forge(GUID(), Path("secret")), {}},
        {"announced GUID with another path", Forge(announced.GetGuid(), Path("secret")), {}},
        {"announced GUID with a path that leads to the same file",
         Forge(announced.GetGuid(), mFolder.GetPath() / "." / "offered.bin"),
         {}},
        // The sender once asked another peer for this GUID, whose announcement named a path on the sender.
        {"the sender's own receiving entry", theirs,
         [&] {
             Message ownRequest(new MessageFileRequest(ContentFileRequest(Path("theirs.copy"), theirs)));
             ownRequest.SetIP(ReceiverIp);
             // The returned message is dropped. The call is made for its side effect, which is to
             // register a download under this GUID in the sending core, so that a receiving entry
             // exists when the foreign request arrives.
             ProtocolFileRequest(mSender.mCore).GetNextMessage(ownRequest);
         }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.mName);
        if (test.mPrepare) {
            test.mPrepare();
        }
        // The distance from the first element is the index of the case, so each case gets a
        // destination of its own and no leftover file can hide a result.
        const auto destination = Path("stolen-" + std::to_string(&test - cases.data()));

        auto arrived = Request(ContentFileRequest(destination, test.mInfo));
        const auto answer = Respond(arrived);

        EXPECT_TRUE(answer.mChunks.empty());
        EXPECT_EQ(answer.mSenderError, Missing(test.mInfo.GetGuid()));
        // The handler is not cleared between the cases, so this also confirms that no earlier case
        // produced progress.
        EXPECT_TRUE(Percentages(mSender.mHandler, "OnSendProgressFile").empty());
        EXPECT_FALSE(std::filesystem::exists(destination));
    }

    // The forged request did not displace the sender's own download of that GUID.
    MessageFileData ownData(Bytes{1, 2, 3}, theirs.GetGuid());
    ownData.SetIP(ReceiverIp);
    // The write succeeds only if the receiving entry made in the last case is still registered
    // with its own destination. Three bytes fit, as the file it expects is 4000 bytes long.
    const auto own = SenderFiles().WriteChunk(ownData);
    ASSERT_TRUE(own.has_value()) << ErrorText(own);
    EXPECT_TRUE(ReadWhole(Path("theirs.copy")) == (Bytes{1, 2, 3}));

    // The announced file itself is still served.
    auto arrived = Request(ContentFileRequest(Path("offered.copy"), announced));
    EXPECT_TRUE(Respond(arrived).mEnded);
    EXPECT_TRUE(ReadWhole(Path("offered.copy")) == Pattern(4000));
}

TEST_F(NetworkTransfer, CancelEndsTheAnswerAndARepeatedRequestResumes) {
    struct Case {
        std::string mName;
        bool mSenderCancels;
    };
    for (const auto& test : {Case{"sender cancels", true}, Case{"receiver cancels", false}}) {
        SCOPED_TRACE(test.mName);
        // The second argument differs between the two cases, so the data of one cannot pass for
        // that of the other.
        const auto source = Pattern(5 * MiB, test.mSenderCancels ? 1 : 2);
        const auto info = Announce(test.mName + ".bin", source);
        const auto destination = Path(test.mName + ".copy");

        auto arrived = Request(ContentFileRequest(destination, info));
        // Limits the cancellation to the first acknowledged chunk, since the callback runs after
        // each one.
        bool cancelled = false;
        const auto answer = Respond(arrived, [&] {
            if (!cancelled) {
                (test.mSenderCancels ? SenderFiles() : ReceiverFiles()).CancelFileTransfer(info.GetGuid());
                cancelled = true;
            }
        });

        // The second chunk is refused by the end that cancelled; nothing of it reaches the destination.
        EXPECT_EQ(answer.mChunks.size(), test.mSenderCancels ? 1U : 2U);
        EXPECT_EQ(test.mSenderCancels ? answer.mSenderError : answer.mReceiverError, Missing(info.GetGuid()));
        // Cancelling keeps the first 2 MiB on disk, and the repeated request depends on that.
        EXPECT_TRUE(ReadWhole(destination) == Bytes(source.begin(), source.begin() + 2 * MiB));

        // No new announcement is made: cancelling ends the request but not the offer, so the same
        // info is served again, now from offset 2 MiB.
        auto again = Request(ContentFileRequest(destination, info));
        EXPECT_EQ(again.As<MessageFileRequest>().GetContent().GetOffset(), 2 * MiB);
        EXPECT_TRUE(Respond(again).mEnded);
        EXPECT_TRUE(ReadWhole(destination) == source);
    }
}

// The receiving end checks the file against the checksum its announcement carried, whether the file came in one
// run, after a pause in this run, or after the bytes an earlier run left; without a checksum it is unverified.
TEST_F(NetworkTransfer, TheReceivedFileIsCheckedAgainstItsAnnouncedChecksum) {
    using IPC::Models::TransferEndReason;
    using IPC::Models::Verification;
    // RIGHT is the checksum of the source, WRONG differs from it in one bit, and NONE gives the
    // receiver nothing to compare with.
    enum class Checksum { RIGHT, WRONG, NONE };
    struct Case {
        std::string mName;
        Checksum mChecksum;
        // Bytes on disk before the first request (an earlier run's).
        std::size_t mPrefix;
        // The receiver cancels after the first chunk and asks again.
        bool mPause;
        TransferEndReason mReason;
        Verification mVerification;
    };
    // The prefix and the pause split the file at different places, so a checksum taken only over
    // the bytes of the last run would not match. With a prefix of 1000 and a pause, for example,
    // the file is made up of three parts.
    const std::vector<Case> cases{
        {"in one run", Checksum::RIGHT, 0, false, TransferEndReason::COMPLETE, Verification::VERIFIED},
        {"paused and resumed", Checksum::RIGHT, 0, true, TransferEndReason::COMPLETE, Verification::VERIFIED},
        {"after an earlier run", Checksum::RIGHT, MiB + 7, false, TransferEndReason::COMPLETE, Verification::VERIFIED},
        {"an earlier run, then paused", Checksum::RIGHT, 1000, true, TransferEndReason::COMPLETE,
         Verification::VERIFIED},
        {"a checksum that differs", Checksum::WRONG, 0, true, TransferEndReason::FAILED, Verification::MISMATCH},
        {"no checksum", Checksum::NONE, 0, true, TransferEndReason::COMPLETE, Verification::UNVERIFIED},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& test = cases[index];
        SCOPED_TRACE(test.mName);
        const auto source = Pattern(5 * MiB + 3, static_cast<std::uint8_t>(index + 1));
        const auto announced = Announce(fmt::format("checked{}.bin", index), source);
        std::optional<std::uint64_t> checksum;
        if (test.mChecksum != Checksum::NONE) {
            // Flipping the lowest bit gives a value that is certain to differ from the real
            // checksum.
            checksum = XXH3_64bits(source.data(), source.size()) ^ (test.mChecksum == Checksum::WRONG ? 1 : 0);
        }
        // GUID, path, size and timestamp are those of the announcement the sender holds, so it
        // still serves the file; only the checksum is chosen here.
        const ContentFileInfo info(announced.GetGuid(), announced.GetPath(), announced.GetSize(),
                                   announced.GetTimestamp(), checksum);
        const auto destination = Path(fmt::format("checked{}.copy", index));
        if (test.mPrefix > 0) {
            WriteWhole(destination, Bytes(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(test.mPrefix)));
        }
        // What the engine does when it sends a request.
        const auto request = [&] {
            // The checksum is handed over before each request, the repeated one included, so it is
            // in place before the first chunk of that run can arrive.
            ReceiverFiles().ExpectChecksum(info.GetGuid(), info.GetChecksum());
            return Request(ContentFileRequest(destination, info));
        };

        auto arrived = request();
        bool paused = false;
        Respond(arrived, [&] {
            // Pauses once at most. The next chunk is then refused by the receiver, which ends this
            // answer early.
            if (test.mPause && !paused) {
                ReceiverFiles().CancelFileTransfer(info.GetGuid());
                paused = true;
            }
        });
        if (test.mPause) {
            auto again = request();
            EXPECT_TRUE(Respond(again).mEnded);
        }
        // Checked for the wrong checksum too: a file that fails its verification stays at the
        // destination with all its bytes.
        ASSERT_TRUE(ReadWhole(destination) == source);

        std::optional<IPC::Models::TransferEnd> end;
        // The result of the check may come later than the last acknowledgement, so it is polled
        // for, 1000 times 10 ms or about ten seconds at most.
        for (int wait = 0; wait < 1000 && !end; ++wait) {
            for (const auto& event : mReceiver.mHandler.Events("OnTransferEnd")) {
                // The handler still holds the events of the earlier cases, so the end is picked by
                // GUID. If several carry it, the last one recorded is taken.
                if (event.mEnd->mGuid == info.GetGuid()) {
                    end = event.mEnd;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(end);
        EXPECT_EQ(end->mType, IPC::Models::ProgressType::RECEIVE);
        EXPECT_EQ(end->mReason, test.mReason);
        EXPECT_EQ(end->mVerification, test.mVerification);
        if (test.mVerification == Verification::MISMATCH) {
            EXPECT_EQ(end->mMessage, fmt::format("The file '{}' does not match its checksum!", destination.native()));
        }
    }
}

// A file whose size on disk promises more than a read delivers (a sysfs attribute claims a whole page).
TEST_F(NetworkTransfer, ShortReadIsAnErrorNotZeros) {
    const path attribute = "/sys/devices/system/cpu/online";
    // The test needs an attribute whose reported size is larger than what a read returns. Where
    // the system offers none, it is skipped instead of passing without having checked anything.
    if (!std::filesystem::exists(attribute) || std::filesystem::file_size(attribute) <= ReadWhole(attribute).size()) {
        GTEST_SKIP() << "no sysfs attribute that reads shorter than its size";
    }
    // Announce is not used here because it would write the file first. The info is built directly
    // from the attribute and so carries the size that the file system claims.
    ContentFileInfo info(attribute, std::nullopt);
    SenderFiles().AddAnnouncement(info);

    auto arrived = Request(ContentFileRequest(Path("online.copy"), info));
    const auto answer = Respond(arrived);

    // No chunk may go out at all: one padded to the promised size would reach the receiver as if
    // it were file content.
    EXPECT_TRUE(answer.mChunks.empty());
    EXPECT_EQ(answer.mSenderError, fmt::format("Could not read the file '{}'!", attribute.native()));
}

TEST_F(NetworkTransfer, UnreadableSourceIsAnErrorAndTheRequestStays) {
    // Permission bits do not stop root from reading, so the error this test waits for would not
    // occur.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads files without read permission";
    }
    const auto info = Announce("locked.bin", Pattern(1000));
    // Permissions are taken away only after the announcement, so that the failure comes from
    // opening the file for its first chunk.
    std::filesystem::permissions(info.GetPath(), std::filesystem::perms::none);

    auto arrived = Request(ContentFileRequest(Path("locked.copy"), info));
    const auto text = fmt::format("Could not open the file '{}' for reading!", info.GetPath().native());
    EXPECT_EQ(Respond(arrived).mSenderError, text);
    // The second read gives the same error and not the missing-request text, which shows that the
    // request is still registered and could go on once the file is readable.
    EXPECT_EQ(ErrorText(SenderFiles().ReadChunk(info.GetGuid())), text);
}

// The receiving end on its own, fed chunks directly.
class ReceivingEnd : public ::testing::Test {
protected:
    ManagerFilesTransfer& Files() { return mEngine.mCore.GetManagerFilesTransfer(); }

    // Registers the receiving end of a transfer of a file of aSize bytes, to be written at aDestination.
    GUID Expect(std::size_t aSize, const path& aDestination) {
        // This file only gives the announcement its size. No test in this group reads chunks from
        // it, and each call overwrites it.
        const auto offered = mFolder.GetPath() / "offered";
        WriteWhole(offered, Pattern(aSize));
        const ContentFileInfo info(offered, std::nullopt);
        // The request goes straight to the transfer manager, with no protocol or sending end, so
        // the tests choose every chunk themselves.
        Files().AddRequest(MessageFileRequest(ContentFileRequest(aDestination, info)));
        return info.GetGuid();
    }

    Support::TempFolder mFolder;
    CoreFixture mEngine;
};

TEST_F(ReceivingEnd, RefusesChunksThatDoNotFit) {
    struct Case {
        std::string mName;
        std::size_t mAnnounced;
        std::optional<std::size_t> mExisting;
        bool mMissingFolder;
        std::size_t mChunk;
        std::function<std::string(const path& aDestination)> mText;
        bool mKept;
    };
    const auto beyond = [](std::size_t aChunk, std::size_t aAnnounced) {
        // Captures by copy because the returned function is called after this lambda and its
        // parameters are gone.
        return [=](const path& aDestination) {
            return fmt::format("The chunk of {} bytes would take the file '{}' beyond its announced size of {} bytes!",
                               aChunk, aDestination.native(), aAnnounced);
        };
    };
    // Existing bytes plus chunk are held against the announced 10: 4 + 7 = 11 and 12 + 1 = 13 go
    // beyond it. With exactly 10 bytes present the transfer counts as done, which gives another
    // text and drops the entry. The last case fails because the folder of its destination does not
    // exist.
    const std::vector<Case> cases = {
        {"chunk longer than what is missing", 10, 4, false, 7, beyond(7, 10), true},
        {"destination already longer than announced", 10, 12, false, 1, beyond(1, 10), true},
        {"destination already complete", 10, 10, false, 1, Transferred, false},
        {"destination cannot be opened", 10, std::nullopt, true, 1,
         [](const path& aDestination) {
             return fmt::format("Could not open the file '{}' for writing!", aDestination.native());
         },
         true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.mName);
        // The "." component leaves the path inside the existing folder. The error text is compared
        // with this same spelling, so the path is not normalized.
        const auto destination = mFolder.GetPath() / (test.mMissingFolder ? "missing" : ".") / test.mName;
        std::optional<Bytes> before;
        if (test.mExisting) {
            before = Pattern(*test.mExisting);
            WriteWhole(destination, *before);
        }
        const auto guid = Expect(test.mAnnounced, destination);

        const auto written = Files().WriteChunk(MessageFileData(Pattern(test.mChunk), guid));

        EXPECT_EQ(ErrorText(written), test.mText(destination));
        EXPECT_EQ(std::filesystem::exists(destination), before.has_value());
        if (before) {
            // A chunk that does not fit is refused as a whole: the part that would still have
            // fitted is not written either.
            EXPECT_TRUE(ReadWhole(destination) == *before);
        }
        // An empty chunk asks whether the entry is still there without adding bytes. Only a
        // dropped entry answers with the missing-request text.
        const auto again = Files().WriteChunk(MessageFileData({}, guid));
        EXPECT_EQ(ErrorText(again) == Missing(guid), !test.mKept);
    }
}

// A link planted at the destination's name, to a file elsewhere or to nothing, is never written through.
TEST_F(ReceivingEnd, WritesNothingThroughALinkAtTheDestination) {
    const auto elsewhere = mFolder.GetPath() / "elsewhere";
    const Bytes original = Pattern(5);
    WriteWhole(elsewhere, original);
    // The first target exists and could be overwritten; the second does not, and opening the link
    // for writing could create it.
    for (const auto& target : {elsewhere, mFolder.GetPath() / "nothing"}) {
        SCOPED_TRACE(target.native());
        const auto destination = mFolder.GetPath() / "planted";
        // Removes the link of the previous round and not its target, since remove does not follow
        // symbolic links. In the first round there is nothing to remove, which is not an error.
        std::filesystem::remove(destination);
        std::filesystem::create_symlink(target, destination);
        const auto guid = Expect(10, destination);

        const auto written = Files().WriteChunk(MessageFileData(Pattern(4), guid));

        EXPECT_EQ(ErrorText(written), fmt::format("The file '{}' is a symbolic link: nothing is written through it!",
                                                  destination.native()));
        // The link itself has to survive as well: replacing it with a regular file would also be a
        // change at the destination.
        EXPECT_TRUE(std::filesystem::is_symlink(destination));
        EXPECT_TRUE(ReadWhole(elsewhere) == original);
        EXPECT_FALSE(std::filesystem::exists(mFolder.GetPath() / "nothing"));
    }
}

TEST_F(ReceivingEnd, AppendsUpToTheAnnouncedSizeAndThenLetsGo) {
    const auto destination = mFolder.GetPath() / "copy";
    const auto guid = Expect(10, destination);

    const auto first = Files().WriteChunk(MessageFileData(Bytes{1, 2, 3, 4, 5, 6}, guid));
    ASSERT_TRUE(first.has_value()) << ErrorText(first);
    // The returned offset is the position after the chunk: 6 after six bytes, then 6 + 4 = 10,
    // which equals the announced size and completes the file.
    EXPECT_EQ(first->GetOffset(), 6U);
    const auto last = Files().WriteChunk(MessageFileData(Bytes{7, 8, 9, 10}, guid));
    ASSERT_TRUE(last.has_value()) << ErrorText(last);
    EXPECT_EQ(last->GetOffset(), 10U);
    EXPECT_EQ(last->GetSize(), 10U);

    EXPECT_TRUE(ReadWhole(destination) == (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // The entry went with the last chunk, so a late one is answered like a chunk for a GUID that
    // was never registered, and the finished file cannot grow.
    EXPECT_EQ(ErrorText(Files().WriteChunk(MessageFileData(Bytes{11}, guid))), Missing(guid));
    const GUID unknown;
    EXPECT_EQ(ErrorText(Files().WriteChunk(MessageFileData(Bytes{1}, unknown))), Missing(unknown));
}

// Copies within this machine, run on the core's context by the test's thread.
class LocalCopy : public ::testing::Test {
protected:
    ManagerFilesTransfer& Files() { return mEngine.mCore.GetManagerFilesTransfer(); }
    path Path(const std::string& aName) const { return mFolder.GetPath() / aName; }

    // The request that the file-request protocol hands over for a file asked of aIp, one of this machine's
    // own addresses.
    MessageFileRequest Request(const path& aSource, const path& aDestination, const std::string& aIp) {
        MessageFileRequest request(ContentFileRequest(aDestination, ContentFileInfo(aSource, std::nullopt)));
        request.SetIP(aIp);
        return request;
    }

    // Returns whether aDone was met. Callers assert on it, so a copy that never gets there fails
    // the test at that point.
    bool Drive(const std::function<bool()>& aDone) { return mEngine.mDriver.Until(aDone); }

    Support::TempFolder mFolder;
    CoreFixture mEngine;
};

TEST_F(LocalCopy, ReportsEachChunkAndNamesThePeerOfTheAddress) {
    mEngine.AddKnownPeer("10.99.0.7", "known");
    // Taken from the engine and not written out, because an address that is missing from the peer
    // table has to be reported under this name.
    const auto self = mEngine.mCore.GetManagerPeers().GetPeerSelf().GetName();
    struct Case {
        std::string mIp;
        std::string mPeer;
    };
    // 192.0.2.55 stands for an own address of the machine that is not in the peer table.
    for (const auto& test : {Case{"127.0.0.1", self}, Case{"192.0.2.55", self}, Case{"10.99.0.7", "known"}}) {
        SCOPED_TRACE(test.mIp);
        // The counts below, two progress events and one error, hold for a single case only, so
        // events of the previous one must go.
        mEngine.mHandler.Clear();
        const auto source = Pattern(3 * MiB, static_cast<std::uint8_t>(test.mIp.size()));
        WriteWhole(Path("source"), source);
        const auto destination = Path("copy-" + test.mIp);

        Files().AddLocal(Request(Path("source"), destination, test.mIp));

        // A copy of 3 MiB moves 2 MiB and then 1 MiB, which gives two events, the first at 2/3 or
        // about 66.7 percent.
        ASSERT_TRUE(Drive([&] { return mEngine.mHandler.Count("OnReceiveProgressFile") == 2; }));
        const auto events = mEngine.mHandler.Events("OnReceiveProgressFile");
        EXPECT_NEAR(events[0].mProgress->GetPercentage(), 200.0 / 3.0, 1e-9);
        EXPECT_EQ(events[0].mProgress->GetCurrent(), static_cast<double>(2 * MiB));
        EXPECT_TRUE(events[1].mProgress->IsCompleted());
        for (const auto& event : events) {
            // The events arrive under the receiving name but carry the type SEND, so a handler
            // cannot derive one from the other for local copies.
            EXPECT_EQ(event.mProgress->GetType(), Progress::Type::SEND);
            EXPECT_EQ(event.mProgress->GetTotal(), static_cast<double>(3 * MiB));
            EXPECT_EQ(event.mPeer->GetName(), test.mPeer);
        }
        EXPECT_EQ(mEngine.mHandler.Count("OnError"), 0U);
        EXPECT_TRUE(ReadWhole(destination) == source);

        // The copy has let go of its destination: asking again now meets the finished file.
        Files().AddLocal(Request(Path("source"), destination, test.mIp));
        ASSERT_TRUE(Drive([&] { return mEngine.mHandler.Count("OnError") == 1; }));
        // An existing destination is refused even when it holds the complete file; a local copy
        // does not resume as a network transfer does.
        EXPECT_EQ(mEngine.mHandler.Events("OnError")[0].mError->GetMessage(), "File exists");
    }
}

TEST_F(LocalCopy, FailuresArriveAsErrorsAndLoseNothing) {
    struct Case {
        std::string mName;
        std::optional<Bytes> mExisting;
        std::size_t mSourceSize;
        std::string mError;
    };
    // An empty source is reported as an error and not as a finished copy, and a destination that
    // already has content is neither overwritten nor appended to.
    const std::vector<Case> cases = {
        {"empty source", std::nullopt, 0, "End of file"},
        {"existing destination", Pattern(100, 9), 3 * MiB, "File exists"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.mName);
        mEngine.mHandler.Clear();
        WriteWhole(Path(test.mName + ".source"), Pattern(test.mSourceSize));
        const auto destination = Path(test.mName + ".copy");
        if (test.mExisting) {
            WriteWhole(destination, *test.mExisting);
        }

        Files().AddLocal(Request(Path(test.mName + ".source"), destination, "127.0.0.1"));

        ASSERT_TRUE(Drive([&] { return mEngine.mHandler.Count("OnError") == 1; }));
        EXPECT_EQ(mEngine.mHandler.Events("OnError")[0].mError->GetMessage(), test.mError);
        EXPECT_EQ(mEngine.mHandler.Count("OnReceiveProgressFile"), 0U);
        // For the existing destination this compares with its old 100 bytes. For the empty source
        // it only requires that no bytes are read back.
        EXPECT_TRUE(ReadWhole(destination) == test.mExisting.value_or(Bytes{}));
    }
}

TEST_F(LocalCopy, MissingSourceThrowsAndCreatesNothing) {
    // Building the request is part of the tested expression, so the exception may come from there
    // or from AddLocal. Either way it reaches the caller directly and not as a recorded error
    // event.
    EXPECT_THROW(Files().AddLocal(Request(Path("absent"), Path("absent.copy"), "127.0.0.1")),
                 std::filesystem::filesystem_error);
    EXPECT_FALSE(std::filesystem::exists(Path("absent.copy")));
}

TEST_F(LocalCopy, RunsToItsEndWhateverItsProgressHandlerDoes) {
    // The copier is built by hand here so that the test can pass its own callbacks. The chunk
    // sizes and the workers are declared before it and so outlive it.
    ManagerFilesChunks chunks(2 * MiB, 10 * MiB);
    IPC::Utilities::Files::FileWorkers workers;
    ManagerFilesTransferLocal local(mEngine.mCore, chunks, workers);
    const auto source = Pattern(5 * MiB);
    WriteWhole(Path("source"), source);
    int progress = 0;
    int ignoredProgress = 0;
    std::vector<std::error_code> completions;

    local.TransferAsync(
        GUID(), Path("source"), Path("copy"), [&](const std::error_code& aError) { completions.push_back(aError); },
        [&](const Progress&) {
            ++progress;
            // Thrown for each chunk. The copy must neither stop nor report this as its own
            // failure.
            throw std::runtime_error("the progress handler failed");
        });
    // A second copy to a destination that is being written is not started.
    local.TransferAsync(
        GUID(), Path("source"), Path("copy"), [&](const std::error_code& aError) { completions.push_back(aError); },
        [&](const Progress&) { ++ignoredProgress; });
    // The destination counts as taken as soon as TransferAsync has returned, which is how the
    // second call could be turned away.
    EXPECT_TRUE(local.Contains(Path("copy")));

    ASSERT_TRUE(Drive([&] { return !completions.empty(); }));
    // Exactly one entry, and it means success: the first copy completed once, and the second
    // called neither its completion nor its progress handler.
    EXPECT_EQ(completions, std::vector<std::error_code>{std::error_code{}});
    EXPECT_EQ(progress, 3);
    EXPECT_EQ(ignoredProgress, 0);
    // Each of the three chunks, 2 + 2 + 1 MiB, lets one exception out of its handler, and the
    // driver running the context counts them.
    EXPECT_EQ(mEngine.mDriver.GetEscapedExceptions(), 3U);
    // Once the copy has completed, the destination is free again for another one.
    EXPECT_FALSE(local.Contains(Path("copy")));
    EXPECT_TRUE(ReadWhole(Path("copy")) == source);
}

} // namespace
