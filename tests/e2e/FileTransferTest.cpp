#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "e2e/FlippingProxy.hpp"
#include "e2e/PeerTest.hpp"
#include "support/Bytes.hpp"
#include "support/TempFolder.hpp"

namespace E2E {
namespace {

using parvel::test::NetworkNamespaces;
namespace fs = std::filesystem;

using Support::MiB;
constexpr std::uint64_t ChunkStart = 2 * MiB;
// Slow enough that a transfer of a few MiB lasts seconds, so that "in the middle" is certain.
constexpr const char* SlowLink = "40mbit";

// Two peers that know each other, a file on a's side and a folder for b's copies: the usual stage.
class FileTransferTest : public PeerTest {
protected:
    // aEncrypted: both peers speak TLS, each with its identity in a folder of its own.
    void Start(bool aSlow = false, bool aEncrypted = false) {
        mSpaces = std::make_unique<NetworkNamespaces>(2);
        if (aSlow) {
            // The data flows from a to b.
            ShapeLink(*mSpaces, 0, SlowLink);
        }
        const auto options = [&](const std::string& aName) {
            return aEncrypted ? std::vector<std::string>{"--config", (mFolder.GetPath() / aName).string()}
                              : std::vector<std::string>{};
        };
        mA = std::make_unique<PeerProcess>(*mSpaces, 0, std::vector<std::string>{}, options("a-identity"));
        mB = std::make_unique<PeerProcess>(*mSpaces, 1, std::vector<std::string>{}, options("b-identity"));
        ASSERT_NO_FATAL_FAILURE(Meet(*mA, *mB));
        fs::create_directories(mFolder.GetPath() / "a");
        fs::create_directories(mFolder.GetPath() / "b");
    }

    fs::path Source(std::uint64_t aSize, const std::string& aName = "source.bin") {
        const auto path = mFolder.GetPath() / "a" / aName;
        WritePattern(path, aSize);
        return path;
    }

    fs::path Destination(const std::string& aName = "copy.bin") { return mFolder.GetPath() / "b" / aName; }

    // a announces aPath to b; the announcement as b received it.
    Json Announce(const fs::path& aPath) {
        const auto info = mA->Call(Json{{"command", "SendFileInfo"}, {"ip", mB->Address()}, {"path", aPath.string()}});
        const auto received = mB->WaitEvent(
            "OnReceiveFileInfo", [&](const Json& aEvent) { return aEvent["fileInfo"]["mGuid"] == info["mGuid"]; });
        if (!received) {
            throw std::runtime_error("b never received the announcement of " + aPath.string());
        }
        // Answered before the file was hashed: the announcement that went out carries the checksum (an empty
        // file goes out at once, without one).
        auto withoutChecksum = (*received)["fileInfo"];
        EXPECT_EQ(withoutChecksum["mChecksum"].is_string(), info["mSize"] != "0");
        withoutChecksum["mChecksum"] = nullptr;
        EXPECT_EQ(withoutChecksum, info);
        return (*received)["fileInfo"];
    }

    static void Request(PeerProcess& aReceiver, const PeerProcess& aSender, const fs::path& aDestination,
                        const Json& aInfo) {
        aReceiver.Call(Json{{"command", "SendFileRequest"},
                            {"ip", aSender.Address()},
                            {"receiverPath", aDestination.string()},
                            {"fileInfo", aInfo}});
    }

    static std::function<bool(const Json&)> Of(const Json& aInfo) {
        return [guid = aInfo["mGuid"]](const Json& aEvent) {
            return aEvent["progress"]["mGuid"] == guid && aEvent["progress"]["mType"] != "CHECKSUM";
        };
    }

    static std::function<bool(const Json&)> Complete(const Json& aInfo) {
        return [guid = aInfo["mGuid"]](const Json& aEvent) {
            return aEvent["progress"]["mGuid"] == guid && aEvent["progress"]["mType"] != "CHECKSUM" &&
                   aEvent["progress"]["mPercentage"] == 100.0;
        };
    }

    // The end of aInfo's transfer on aPeer, of the reason given (any reason with an empty one).
    static std::optional<Json> WaitEnd(PeerProcess& aPeer, const Json& aInfo, const std::string& aReason = {},
                                       std::chrono::milliseconds aTimeout = 10s) {
        const auto end = aPeer.WaitEvent(
            "OnTransferEnd",
            [&](const Json& aEvent) {
                return aEvent["end"]["mGuid"] == aInfo["mGuid"] &&
                       (aReason.empty() || aEvent["end"]["mReason"] == aReason);
            },
            aTimeout);
        return end ? std::optional<Json>((*end)["end"]) : std::nullopt;
    }

    static std::vector<Json> Ends(const PeerProcess& aPeer, const Json& aInfo) {
        std::vector<Json> found;
        for (const auto& event : aPeer.Events("OnTransferEnd")) {
            if (event["end"]["mGuid"] == aInfo["mGuid"]) {
                found.push_back(event["end"]);
            }
        }
        return found;
    }

    static std::vector<Json> Progress(const PeerProcess& aPeer, const std::string& aEvent, const Json& aInfo) {
        std::vector<Json> found;
        for (const auto& event : aPeer.Events(aEvent)) {
            if (event["progress"]["mGuid"] == aInfo["mGuid"] && event["progress"]["mType"] != "CHECKSUM") {
                found.push_back(event["progress"]);
            }
        }
        return found;
    }

    // Offsets only grow, each report within one largest chunk of the last, against the whole size.
    static void ExpectSteady(const std::vector<Json>& aProgress, std::uint64_t aSize, const std::string& aType) {
        double last = 0;
        for (const auto& progress : aProgress) {
            EXPECT_EQ(progress["mType"], aType);
            EXPECT_EQ(progress["mTotal"].get<double>(), static_cast<double>(aSize));
            EXPECT_GT(progress["mCurrent"].get<double>(), last);
            EXPECT_LE(progress["mCurrent"].get<double>() - last, 10.0 * MiB);
            last = progress["mCurrent"].get<double>();
        }
    }

    Support::TempFolder mFolder;
    std::unique_ptr<NetworkNamespaces> mSpaces;
    std::unique_ptr<PeerProcess> mA;
    std::unique_ptr<PeerProcess> mB;
};

TEST_F(FileTransferTest, AnnouncedFileArrivesByteForByteWithProgressOnBothEnds) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::uint64_t size = 5 * MiB + 12345;
    const auto source = Source(size);
    const auto destination = Destination();
    const auto info = Announce(source);
    EXPECT_EQ(info["mSize"], std::to_string(size));
    EXPECT_TRUE(mA->WaitEvent("OnSendFileInfo", [&](const Json& aEvent) { return aEvent["fileInfo"] == info; }));
    // The announcement waited for its file to be hashed: "preparing" on the sending end.
    const auto hashed = mA->Events("OnSendProgressFile");
    ASSERT_FALSE(hashed.empty());
    EXPECT_EQ(hashed.front()["progress"]["mType"], "CHECKSUM");

    Request(*mB, *mA, destination, info);
    ASSERT_TRUE(mB->WaitEvent("OnReceiveProgressFile", Complete(info), 30s));
    ASSERT_TRUE(mA->WaitEvent("OnSendProgressFile", Complete(info), 10s));
    EXPECT_EQ(FileHash(destination), FileHash(source));
    EXPECT_EQ(fs::file_size(destination), size);

    for (const auto& [peer, event, type] : {std::tuple{mA.get(), "OnSendProgressFile", "SEND"},
                                            std::tuple{mB.get(), "OnReceiveProgressFile", "RECEIVE"}}) {
        SCOPED_TRACE(event);
        const auto progress = Progress(*peer, event, info);
        ASSERT_GE(progress.size(), 3u);
        ExpectSteady(progress, size, type);
        // 2 MiB chunks at the start; the last report is the whole file.
        EXPECT_EQ(progress[0]["mCurrent"].get<double>(), static_cast<double>(ChunkStart));
        EXPECT_EQ(progress[1]["mCurrent"].get<double>(), static_cast<double>(2 * ChunkStart));
        EXPECT_EQ(progress.back()["mCurrent"].get<double>(), static_cast<double>(size));
        EXPECT_EQ(progress.back()["mPercentage"].get<double>(), 100.0);
        EXPECT_NEAR(progress[0]["mPercentage"].get<double>(), 100.0 * ChunkStart / size, 1e-9);
    }
    // Each end says once how it ended; the receiver checked the announced checksum.
    const auto received = WaitEnd(*mB, info);
    ASSERT_TRUE(received);
    EXPECT_EQ((*received)["mReason"], "COMPLETE");
    EXPECT_EQ((*received)["mVerification"], "VERIFIED");
    EXPECT_EQ((*received)["mType"], "RECEIVE");
    const auto sent = WaitEnd(*mA, info);
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["mReason"], "COMPLETE");
    EXPECT_EQ((*sent)["mType"], "SEND");
    mA->Drain(200ms);
    EXPECT_EQ(Ends(*mA, info).size(), 1u);
    EXPECT_EQ(Ends(*mB, info).size(), 1u);
    EXPECT_TRUE(mA->Events("OnError").empty());
    EXPECT_TRUE(mB->Events("OnError").empty());
}

TEST_F(FileTransferTest, ReceiverKilledMidTransferResumesFromTheBytesItHas) {
    ASSERT_NO_FATAL_FAILURE(Start(true));
    const std::uint64_t size = 8 * MiB + 4321;
    const auto source = Source(size);
    const auto destination = Destination();
    const auto info = Announce(source);

    Request(*mB, *mA, destination, info);
    ASSERT_TRUE(mB->WaitEvent("OnReceiveProgressFile", Of(info), 20s));
    mB->Kill();
    const auto kept = fs::file_size(destination);
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, size) << "the transfer ended before the receiver could be stopped";
    EXPECT_TRUE(IsPrefixOf(destination, source));

    // The same machine comes back: a new engine, the same announcement, the same destination.
    mB.reset();
    PeerProcess again(*mSpaces, 1);
    ASSERT_NO_FATAL_FAILURE(Meet(*mA, again));
    Request(again, *mA, destination, info);
    ASSERT_TRUE(again.WaitEvent("OnReceiveProgressFile", Complete(info), 30s));
    EXPECT_EQ(FileHash(destination), FileHash(source));
    EXPECT_EQ(fs::file_size(destination), size);
    // The new engine checked the bytes the killed one had written as well as its own.
    const auto end = WaitEnd(again, info, {}, 10s);
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["mReason"], "COMPLETE");
    EXPECT_EQ((*end)["mVerification"], "VERIFIED");

    const auto progress = Progress(again, "OnReceiveProgressFile", info);
    ASSERT_FALSE(progress.empty());
    ExpectSteady(progress, size, "RECEIVE");
    // The first chunk after the restart continues at the bytes already there.
    EXPECT_EQ(progress[0]["mCurrent"].get<double>(), static_cast<double>(std::min(kept + ChunkStart, size)));
    EXPECT_TRUE(again.Events("OnError").empty());
}

// The sender's cancel withdraws the offer: the receiver hears it at once, and nothing of the file is served
// afterwards, not even to a new request.
TEST_F(FileTransferTest, CancelOnTheSendingEndRevokesTheOffer) {
    ASSERT_NO_FATAL_FAILURE(Start(true));
    const std::uint64_t size = 16 * MiB + 1;
    const auto source = Source(size);
    const auto destination = Destination();
    const auto info = Announce(source);

    Request(*mB, *mA, destination, info);
    ASSERT_TRUE(mA->WaitEvent("OnSendProgressFile", Of(info), 20s));
    mA->Call(Json{{"command", "CancelFileTransfer"}, {"guid", info["mGuid"]}});
    const auto cancelled = WaitEnd(*mA, info, "CANCELLED", 1s);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ((*cancelled)["mType"], "SEND");
    const auto revoked = WaitEnd(*mB, info, "REVOKED", 5s);
    ASSERT_TRUE(revoked);
    EXPECT_EQ((*revoked)["mType"], "RECEIVE");
    mB->Drain(500ms);
    EXPECT_FALSE(mB->WaitEvent("OnReceiveProgressFile", Complete(info), 0ms));
    const auto kept = fs::file_size(destination);
    EXPECT_LT(kept, size);
    EXPECT_TRUE(IsPrefixOf(destination, source));

    // Asked again, the request is refused: no byte more arrives.
    Request(*mB, *mA, destination, info);
    ASSERT_TRUE(mB->WaitEvent(
        "OnTransferEnd", [&](const Json&) { return Ends(*mB, info).size() >= 2; }, 10s));
    EXPECT_EQ(Ends(*mB, info).back()["mReason"], "REVOKED");
    mA->Drain(300ms);
    EXPECT_EQ(fs::file_size(destination), kept);
    // The side that cancelled sees its end, not the refusals of what it cancelled.
    EXPECT_TRUE(mA->Events("OnError").empty());
    EXPECT_EQ(Ends(*mA, info).size(), 1u);
}

// The receiver's cancel reaches the sender at once; the receiver may still resume later, and the file then
// completes and verifies.
TEST_F(FileTransferTest, CancelOnTheReceivingEndTellsTheSenderAndMayResume) {
    ASSERT_NO_FATAL_FAILURE(Start(true));
    const std::uint64_t size = 16 * MiB + 2;
    const auto source = Source(size);
    const auto destination = Destination();
    const auto info = Announce(source);

    Request(*mB, *mA, destination, info);
    ASSERT_TRUE(mB->WaitEvent("OnReceiveProgressFile", Of(info), 20s));
    mB->Call(Json{{"command", "CancelFileTransfer"}, {"guid", info["mGuid"]}});
    ASSERT_TRUE(WaitEnd(*mB, info, "CANCELLED", 1s));
    const auto told = WaitEnd(*mA, info, "CANCELLED_BY_PEER", 5s);
    ASSERT_TRUE(told);
    EXPECT_EQ((*told)["mType"], "SEND");
    mA->Drain(500ms);
    EXPECT_FALSE(mA->WaitEvent("OnSendProgressFile", Complete(info), 0ms));
    EXPECT_FALSE(mB->WaitEvent("OnReceiveProgressFile", Complete(info), 0ms));
    EXPECT_LT(fs::file_size(destination), size);
    EXPECT_TRUE(IsPrefixOf(destination, source));
    // No raw "doesn't exist" on the side that cancelled, no status event for the signal on either side.
    EXPECT_TRUE(mB->Events("OnError").empty());
    for (auto* peer : {mA.get(), mB.get()}) {
        for (const auto& event : peer->Events("OnChangeMessageStatus")) {
            EXPECT_NE(event["status"]["mType"], "FAILED") << event;
        }
    }

    // The chunks that were in flight when it was cancelled are refused, not written: asked again, the transfer
    // resumes after the bytes on disk and ends byte for byte, verified.
    Request(*mB, *mA, destination, info);
    ASSERT_TRUE(mB->WaitEvent("OnReceiveProgressFile", Complete(info), 30s));
    const auto end = WaitEnd(*mB, info, "COMPLETE", 10s);
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["mVerification"], "VERIFIED");
    EXPECT_TRUE(WaitEnd(*mA, info, "COMPLETE", 10s));
    EXPECT_EQ(FileHash(destination), FileHash(source));
}

// The receiver's cancel races the chunks in flight: whichever reaches the sender first (the receiver's refusal of
// a chunk or its status), the sender learns one end, cancelled by the receiver, and never an error.
TEST_F(FileTransferTest, ReceiversCancelEndsCancelledOnTheSenderEveryTime) {
    // An unshaped link: the receiver's refusal of a chunk comes back at once, before its status can.
    ASSERT_NO_FATAL_FAILURE(Start());
    constexpr int Rounds = 20;
    int toldCancelled = 0;
    const auto source = Source(128 * MiB, "race.bin");
    for (int round = 0; round < Rounds; ++round) {
        const auto destination = Destination("race-" + std::to_string(round) + ".bin");
        const auto info = Announce(source);
        Request(*mB, *mA, destination, info);
        ASSERT_TRUE(mB->WaitEvent("OnReceiveProgressFile", Of(info), 20s)) << "round " << round;
        mB->Call(Json{{"command", "CancelFileTransfer"}, {"guid", info["mGuid"]}});
        const auto told = WaitEnd(*mA, info, {}, 5s);
        ASSERT_TRUE(told) << "round " << round;
        mA->Drain(200ms);
        const auto ends = Ends(*mA, info);
        EXPECT_EQ(ends.size(), 1U) << "round " << round;
        if ((*told)["mReason"] == "CANCELLED_BY_PEER" && (*told)["mCode"] == "CANCELLED_BY_RECEIVER" && ends.size() == 1) {
            ++toldCancelled;
        } else {
            ADD_FAILURE() << "round " << round << ": " << *told;
        }
        fs::remove(destination);
    }
    for (const auto& event : mA->Events("OnError")) {
        ADD_FAILURE() << "the sender showed an error: " << event;
    }
    std::printf("receiver's cancel ended as cancelled by the receiver on the sender: %d of %d\n", toldCancelled, Rounds);
    EXPECT_EQ(toldCancelled, Rounds);
}

TEST_F(FileTransferTest, DeclineReachesTheSender) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const auto info = Announce(Source(MiB));
    mB->Call(Json{{"command", "DeclineFileInfo"}, {"ip", mA->Address()}, {"guid", info["mGuid"]}});
    ASSERT_TRUE(WaitEnd(*mB, info, "DECLINED", 1s));
    const auto declined = WaitEnd(*mA, info, "DECLINED", 5s);
    ASSERT_TRUE(declined);
    EXPECT_EQ((*declined)["mType"], "SEND");
    for (auto* peer : {mA.get(), mB.get()}) {
        for (const auto& event : peer->Events("OnChangeMessageStatus")) {
            EXPECT_NE(event["status"]["mType"], "CLEAR") << event;
        }
    }
}

// The sender quits in the middle: the receiver learns that its transfer ended. The sender comes back and serves
// its earlier offer again (a file that changed since is refused); the receiver resumes after the bytes it has,
// and the file completes and verifies.
TEST_F(FileTransferTest, ResumeAcrossASenderRestartCompletesAndVerifies) {
    ASSERT_NO_FATAL_FAILURE(Start(true));
    const std::uint64_t size = 16 * MiB + 3;
    const auto source = Source(size);
    const auto destination = Destination();
    const auto info = Announce(source);
    const auto modified = mA->Call(Json{{"command", "GetFileModified"}, {"path", source.string()}});

    Request(*mB, *mA, destination, info);
    ASSERT_TRUE(mB->WaitEvent("OnReceiveProgressFile", Of(info), 20s));
    ASSERT_EQ(mA->Stop(), 0);
    const auto ended = WaitEnd(*mB, info, {}, 5s);
    ASSERT_TRUE(ended);
    EXPECT_EQ((*ended)["mReason"], "FAILED");
    const auto kept = fs::file_size(destination);
    ASSERT_LT(kept, size);

    mA.reset();
    mA = std::make_unique<PeerProcess>(*mSpaces, 0);
    ASSERT_NO_FATAL_FAILURE(Meet(*mA, *mB));
    const auto serve = [&](const Json& aModified) {
        return mA->Command(
            Json{{"command", "ServeFileInfo"}, {"ip", mB->Address()}, {"fileInfo", info}, {"modified", aModified}});
    };
    const auto stale = serve(std::to_string(std::stoull(modified.get<std::string>()) + 1));
    EXPECT_EQ(stale["ok"], false);
    EXPECT_EQ(stale["error"], "The file '" + source.string() + "' changed since it was offered!");
    ASSERT_EQ(serve(modified)["ok"], true);

    Request(*mB, *mA, destination, info);
    ASSERT_TRUE(mB->WaitEvent("OnReceiveProgressFile", Complete(info), 30s));
    const auto end = WaitEnd(*mB, info, "COMPLETE", 10s);
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["mVerification"], "VERIFIED");
    EXPECT_EQ(FileHash(destination), FileHash(source));
    EXPECT_EQ(Progress(*mB, "OnReceiveProgressFile", info).back()["mCurrent"].get<double>(), static_cast<double>(size));
}

// One byte of the file differs from the bytes the checksum was made of (it changed after the announcement went
// out): the copy is reported as a mismatch, never as complete. A receiver that speaks TLS with the sender tells it
// so; a plaintext one cannot, and the sender's end is COMPLETE and UNVERIFIED at its last acknowledgement, as it
// always was. Either way each end is raised once.
TEST_F(FileTransferTest, ASourceChangedAfterItsAnnouncementIsCaughtByTheChecksum) {
    struct Case {
        bool mEncrypted;
        std::string mSenderReason;
        std::string mSenderVerification;
        std::string mSenderCode;
    };
    for (const auto& [encrypted, reason, verification, code] :
         {Case{false, "COMPLETE", "UNVERIFIED", ""}, Case{true, "FAILED", "MISMATCH", "CHECKSUM_MISMATCH"}}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plaintext");
        ASSERT_NO_FATAL_FAILURE(Start(false, encrypted));
        const std::uint64_t size = 3 * MiB + 11;
        const std::string name = encrypted ? "encrypted.bin" : "plain.bin";
        const auto source = Source(size, name);
        const auto destination = Destination(name);
        const auto info = Announce(source);
        {
            std::fstream file(source, std::ios::in | std::ios::out | std::ios::binary);
            file.seekg(static_cast<std::streamoff>(size / 2));
            const auto byte = static_cast<char>(file.get());
            file.seekp(static_cast<std::streamoff>(size / 2));
            file.put(static_cast<char>(byte ^ 0x10));
        }

        Request(*mB, *mA, destination, info);
        ASSERT_TRUE(mB->WaitEvent("OnReceiveProgressFile", Complete(info), 30s));
        const auto end = WaitEnd(*mB, info, {}, 10s);
        ASSERT_TRUE(end);
        EXPECT_EQ((*end)["mReason"], "FAILED");
        EXPECT_EQ((*end)["mVerification"], "MISMATCH");
        // Well within the wait for a receiver that does not tell: the verdict came.
        const auto sent = WaitEnd(*mA, info, {}, 5s);
        ASSERT_TRUE(sent);
        EXPECT_EQ((*sent)["mReason"], reason);
        EXPECT_EQ((*sent)["mVerification"], verification);
        EXPECT_EQ((*sent)["mCode"], code);
        if (encrypted) {
            EXPECT_EQ((*sent)["mMessage"], "The file '" + source.string() + "' does not match its checksum!");
        }
        mA->Drain(300ms);
        mB->Drain(300ms);
        EXPECT_EQ(Ends(*mA, info).size(), 1u);
        EXPECT_EQ(Ends(*mB, info).size(), 1u);
        // The verdict is an end, never a status of the offer.
        for (const auto* peer : {mA.get(), mB.get()}) {
            for (const auto& event : peer->Events("OnChangeMessageStatus")) {
                EXPECT_NE(event["status"]["mType"], "VERIFIED") << event;
                EXPECT_NE(event["status"]["mType"], "MISMATCH") << event;
            }
        }
        mA.reset();
        mB.reset();
        mSpaces.reset();
    }
}

// A receiver that speaks TLS with the sender tells it that its copy met the checksum.
TEST_F(FileTransferTest, AnEncryptedSenderLearnsThatTheCopyWasVerified) {
    ASSERT_NO_FATAL_FAILURE(Start(false, true));
    const std::uint64_t size = 3 * MiB + 11;
    const auto source = Source(size);
    const auto destination = Destination();
    const auto info = Announce(source);

    Request(*mB, *mA, destination, info);
    const auto sent = WaitEnd(*mA, info, {}, 30s);
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["mReason"], "COMPLETE");
    EXPECT_EQ((*sent)["mVerification"], "VERIFIED");
    EXPECT_EQ((*sent)["mCode"], "");
    EXPECT_EQ(FileHash(destination), FileHash(source));
    mA->Drain(300ms);
    mB->Drain(300ms);
    EXPECT_EQ(Ends(*mA, info).size(), 1u);
    // The verdict is an end, not a status, on either side; the announcement's own DELIVERED still shows.
    std::vector<std::string> statuses;
    for (const auto& event : mA->Events("OnChangeMessageStatus")) {
        if (event["status"]["mGuid"] == info["mGuid"]) {
            statuses.push_back(event["status"]["mType"].get<std::string>());
        }
    }
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "DELIVERED"), 1) << ::testing::PrintToString(statuses);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "VERIFIED"), 0);
    for (const auto& event : mB->Events("OnChangeMessageStatus")) {
        EXPECT_NE(event["status"]["mType"], "VERIFIED") << event;
    }
}

// One bit of the file's data flips between the two engines (a faulty link: a relay in the sender's namespace):
// the sender's file is intact, the receiver's copy is not, and the receiver says so instead of completing.
TEST_F(FileTransferTest, ABitFlippedOnTheWireIsCaughtByTheChecksum) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::uint64_t size = 3 * MiB + 11;
    const auto source = Source(size);
    const auto destination = Destination();
    const auto info = Announce(source);
    // Inside the first chunk's body, well after anything that precedes it on the data connection.
    const std::uint64_t flipAt = MiB + 100;
    FlippingProxy link(*mSpaces, 0, mB->Address(), 32406, flipAt);

    Request(*mB, *mA, destination, info);
    const auto end = WaitEnd(*mB, info, {}, 30s);
    ASSERT_TRUE(end);
    EXPECT_TRUE(link.Flipped());
    EXPECT_EQ((*end)["mReason"], "FAILED");
    EXPECT_EQ((*end)["mVerification"], "MISMATCH");
    EXPECT_EQ((*end)["mMessage"], "The file '" + destination.string() + "' does not match its checksum!");
    EXPECT_EQ((*end)["mCode"], "CHECKSUM_MISMATCH");
    // The copy is kept, whole but for the one byte; the source never changed.
    const auto read = [](const fs::path& aPath) {
        std::ifstream file(aPath, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    const auto sent = read(source);
    const auto received = read(destination);
    ASSERT_EQ(received.size(), size);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < size; ++i) {
        differing += sent[i] != received[i] ? 1 : 0;
    }
    EXPECT_EQ(differing, 1u);
    // The relay needs plaintext, whose receiver cannot tell the sender: every byte was acknowledged, unverified.
    const auto senderEnd = WaitEnd(*mA, info, {}, 5s);
    ASSERT_TRUE(senderEnd);
    EXPECT_EQ((*senderEnd)["mReason"], "COMPLETE");
    EXPECT_EQ((*senderEnd)["mVerification"], "UNVERIFIED");
    mB->Drain(300ms);
    EXPECT_EQ(Ends(*mB, info).size(), 1u);
    EXPECT_TRUE(mB->Events("OnError").empty());
}

// The receiver's disk fills in the middle of the file (a limit on the size of the files it writes stands for
// it): the transfer stops with an error on the receiving end, the file holds a prefix of the source, and a
// receiver with room resumes it to the last byte.
TEST_F(FileTransferTest, DiskThatFillsStopsTheTransferAndResumeCompletesIt) {
    mSpaces = std::make_unique<NetworkNamespaces>(2);
    mA = std::make_unique<PeerProcess>(*mSpaces, 0);
    // SIGXFSZ ignored: the write that crosses the limit fails with EFBIG instead of ending the process.
    const std::uint64_t limit = 5 * MiB + 4096;
    mB = std::make_unique<PeerProcess>(*mSpaces, 1,
                                       std::vector<std::string>{
                                           "sh",
                                           "-c",
                                           "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(limit) + " \"$0\"",
                                       });
    ASSERT_NO_FATAL_FAILURE(Meet(*mA, *mB));
    fs::create_directories(mFolder.GetPath() / "a");
    fs::create_directories(mFolder.GetPath() / "b");
    const std::uint64_t size = 24 * MiB + 77;
    const auto source = Source(size);
    const auto destination = Destination();
    const auto info = Announce(source);

    Request(*mB, *mA, destination, info);
    const auto error = mB->WaitEvent("OnError", 30s);
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["error"]["mMessage"], "Could not write the file '" + destination.string() + "'!");
    EXPECT_EQ((*error)["error"]["mCode"], "WRITE_FAILED");
    mA->Drain(500ms);
    EXPECT_FALSE(mB->WaitEvent("OnReceiveProgressFile", Complete(info), 0ms));
    EXPECT_FALSE(mA->WaitEvent("OnSendProgressFile", Complete(info), 0ms));
    EXPECT_LE(fs::file_size(destination), limit);
    EXPECT_TRUE(IsPrefixOf(destination, source));

    mB->Stop();
    mB = std::make_unique<PeerProcess>(*mSpaces, 1);
    ASSERT_NO_FATAL_FAILURE(Meet(*mA, *mB));
    Request(*mB, *mA, destination, info);
    ASSERT_TRUE(mB->WaitEvent("OnReceiveProgressFile", Complete(info), 30s));
    EXPECT_EQ(FileHash(destination), FileHash(source));
    EXPECT_TRUE(mB->Events("OnError").empty());
}

TEST_F(FileTransferTest, RequestToAnOwnAddressCopiesLocally) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::uint64_t size = 3 * MiB + 7;
    const auto source = Source(size);
    const auto info = Announce(source);
    const auto copy = mFolder.GetPath() / "a" / "local-copy.bin";

    // a asks itself, at its own network address.
    Request(*mA, *mA, copy, info);
    ASSERT_TRUE(mA->WaitEvent("OnReceiveProgressFile", Complete(info), 20s));
    EXPECT_EQ(FileHash(copy), FileHash(source));
    const auto progress = Progress(*mA, "OnReceiveProgressFile", info);
    ExpectSteady(progress, size, "SEND");
    // The other side of a copy within the machine is the machine itself.
    EXPECT_EQ(mA->WaitEvent("OnReceiveProgressFile", Of(info), 0ms).value()["peer"]["mIp"], "127.0.0.1");

    // Nothing crossed the network.
    mB->Drain(300ms);
    EXPECT_TRUE(Progress(*mB, "OnReceiveProgressFile", info).empty());
    EXPECT_TRUE(Progress(*mA, "OnSendProgressFile", info).empty());
    EXPECT_TRUE(mA->Events("OnError").empty());
}

TEST_F(FileTransferTest, ZeroLengthFileSendsNoData) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const auto source = Source(0, "empty.bin");
    const auto destination = Destination("empty-copy.bin");
    const auto info = Announce(source);
    EXPECT_EQ(info["mSize"], "0");

    Request(*mB, *mA, destination, info);
    const auto error = mA->WaitEvent("OnError", 10s);
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["error"]["mMessage"], "The file '" + source.string() + "' has been already transferred!");
    mB->Drain(300ms);
    EXPECT_TRUE(Progress(*mA, "OnSendProgressFile", info).empty());
    EXPECT_TRUE(Progress(*mB, "OnReceiveProgressFile", info).empty());
    EXPECT_FALSE(fs::exists(destination) && fs::file_size(destination) != 0);
}

TEST_F(FileTransferTest, OnlyAnnouncedFilesAreServed) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const auto announced = Source(MiB, "public.bin");
    const auto secret = Source(MiB + 5, "secret.bin");
    const auto info = Announce(announced);

    // b forges requests: a GUID that a never announced, and a's real announcement with another path.
    auto unknown = info;
    unknown["mGuid"] = "0f0e0d0c-0b0a-4908-8706-050403020100";
    unknown["mPath"] = secret.string();
    auto otherPath = info;
    otherPath["mPath"] = secret.string();

    for (const auto& [forged, name] : {std::pair{unknown, "unknown.bin"}, std::pair{otherPath, "other.bin"}}) {
        SCOPED_TRACE(name);
        const auto errors = mA->Events("OnError").size();
        const auto destination = Destination(name);
        Request(*mB, *mA, destination, forged);
        ASSERT_TRUE(mA->WaitEvent(
            "OnError", [&](const Json&) { return mA->Events("OnError").size() > errors; }, 10s));
        mB->Drain(300ms);
        EXPECT_TRUE(Progress(*mA, "OnSendProgressFile", forged).empty());
        EXPECT_TRUE(Progress(*mB, "OnReceiveProgressFile", forged).empty());
        EXPECT_FALSE(fs::exists(destination) && fs::file_size(destination) != 0);
    }
}


// The files of one offer go out together, once every one of them is hashed: a receiver takes announcements that
// come close together for one offer, so a file that takes long to hash in the middle of a folder must not let the
// files before it be shown (and taken) as a whole offer of their own. The first file is hashed long before the
// next is given (each command waits for its answer): the hold keeps it back.
TEST_F(FileTransferTest, AnnouncementsGivenTogetherGoOutOnceAllAreHashed) {
    ASSERT_NO_FATAL_FAILURE(Start());
    std::vector<Json> infos;
    mA->Call(Json{{"command", "HoldAnnouncements"}});
    for (const auto& path : {Source(1000, "first.txt"), Source(64 * MiB, "large.bin"), Source(1000, "last.txt")}) {
        infos.push_back(mA->Call(Json{{"command", "SendFileInfo"}, {"ip", mB->Address()}, {"path", path.string()}}));
    }
    mA->Call(Json{{"command", "ReleaseAnnouncements"}});
    const auto announced = [](const Json& aInfo) {
        return [guid = aInfo["mGuid"]](const Json& aEvent) { return aEvent["fileInfo"]["mGuid"] == guid; };
    };
    for (const auto& info : infos) {
        ASSERT_TRUE(mB->WaitEvent("OnReceiveFileInfo", announced(info)));
        ASSERT_TRUE(mA->WaitEvent("OnSendFileInfo", announced(info)));
    }
    // In the sender's own order of events: the large file's hashing ended before the first announcement went out.
    const auto& lines = mA->Lines();
    const auto position = [&](const std::function<bool(const Json&)>& aMatch) {
        return std::find_if(lines.begin(), lines.end(), aMatch) - lines.begin();
    };
    const auto hashed = position([&](const Json& aLine) {
        return aLine.is_object() && aLine.value("event", "") == "OnSendProgressFile" && aLine["progress"]["mGuid"] == infos[1]["mGuid"] &&
               aLine["progress"]["mType"] == "CHECKSUM" && aLine["progress"]["mPercentage"] == 100.0;
    });
    const auto first = position([&](const Json& aLine) {
        return aLine.is_object() && aLine.value("event", "") == "OnSendFileInfo" && announced(infos[0])(aLine);
    });
    ASSERT_LT(hashed, static_cast<std::ptrdiff_t>(lines.size()));
    EXPECT_LT(hashed, first);
}

} // namespace
} // namespace E2E
