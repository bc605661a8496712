/*
 * Runs file transfers from the owner's and the requester's side, with the failures and the local
 * copy. The owner announces a file, accepts the request through
 * ProtocolFileRequest::HandleMessage, and then ProtocolFileData::GetNextMessage is called until it
 * returns EOS. On the requester's side the request is registered first, and
 * ProtocolFileData::HandleMessage then writes each chunk under the GUID they share. A chunk step
 * whose GUID is not registered ends in an error answer. Progress and errors reach the tests as
 * events recorded by mHandler.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/networking/managers/files/ManagerFilesTransfer.hpp"
#include "ipc/networking/messages/Message.hpp"
#include "ipc/networking/messages/Messages.hpp"
#include "ipc/networking/protocols/requests/ProtocolFileRequest.hpp"
#include "ipc/networking/protocols/responses/ProtocolFileData.hpp"
#include "ipc/networking/tcp/clients/ClientDispatcher.hpp"
#include "ipc/networking/tcp/servers/ServerDispatcher.hpp"
#include "support/Bytes.hpp"
#include "support/engine/EngineFixture.hpp"

namespace {

using namespace IPC::Networking;
using namespace IPC::Networking::Messages;
using namespace IPC::Networking::Messages::Contents;
namespace P = IPC::Networking::Protocols;
using Packets::TypeMessage;

using Support::MiB;

class FileProtocols : public ::testing::Test, public Parvel::Testing::CoreFixture {
protected:
    void SetUp() override {
        // The test's name in the path keeps different tests apart even when they run in parallel
        // processes. Clearing the folder first removes what an interrupted run left behind.
        mFolder = std::filesystem::temp_directory_path() /
                  ("file-protocols-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(mFolder);
        std::filesystem::create_directories(mFolder);
        AddKnownPeer("127.0.0.2", "Bob");
    }
    void TearDown() override { std::filesystem::remove_all(mFolder); }

    // Byte i is i * 7 % 251, so the content runs 0, 7, 14 and repeats every 251 bytes. That period
    // does not divide a power of two or 1000, so misplaced blocks would show. The stream closes on
    // return, so the caller finds the file complete.
    std::filesystem::path WriteFile(const std::string& aName, std::uint64_t aSize) {
        const auto path = mFolder / aName;
        std::ofstream out(path, std::ios::binary);
        for (std::uint64_t i = 0; i < aSize; ++i) {
            out.put(static_cast<char>(i * 7 % 251));
        }
        return path;
    }

    // The request as the file's owner receives it from aIp: decoded from the bytes its requester sends.
    Message ReceivedRequest(const ContentFileInfo& aInfo, const std::string& aIp) {
        // Only the body goes through bytes; the GUID and the type are handed over beside it, and
        // the address is set afterwards, as the body does not supply it.
        Message sent(new MessageFileRequest(ContentFileRequest(mFolder / "destination", aInfo)));
        const auto guid = sent.GetGUID();
        auto body = sent.GetBytes();
        Message received(guid, TypeMessage::REQUEST, std::move(body));
        received.SetIP(aIp);
        return received;
    }

    std::filesystem::path mFolder;
};

// The owner streams chunks until the request is complete; the acknowledgement of the last one is answered by EOS.
TEST_F(FileProtocols, ChunksFollowUntilTheLastThenEndOfStream) {
    struct Case {
        std::uint64_t mSize;
        std::vector<std::uint64_t> mChunks;
    };
    // One byte over 2 MiB needs a second chunk of 1 byte, while exactly 4 MiB must end after two
    // full chunks, without an empty third.
    const std::vector<Case> cases = {{2 * MiB + 1, {2 * MiB, 1}}, {4 * MiB, {2 * MiB, 2 * MiB}}, {10, {10}}};
    for (const auto& c : cases) {
        mHandler.Clear();
        const ContentFileInfo info(WriteFile("source-" + std::to_string(c.mSize), c.mSize), std::nullopt);
        mCore.GetManagerFilesTransfer().AddAnnouncement(info);
        auto request = ReceivedRequest(info, "127.0.0.2");
        P::Requests::ProtocolFileRequest requestProtocol(mCore);
        ASSERT_EQ(requestProtocol.HandleMessage(request).GetType(), TypeMessage::ACK);

        P::Responses::ProtocolFileData data(mCore);
        std::vector<std::uint64_t> chunks;
        // Allows one step more than there are chunks: for {2 MiB, 1}, steps 0 and 1 give data and
        // step 2 gives EOS. The bound also stops a stream that never ends, and the surplus chunk
        // then fails the comparison below.
        for (std::size_t step = 0; step <= c.mChunks.size(); ++step) {
            auto next = data.GetNextMessage(request);
            if (next.GetType() != TypeMessage::RESPONSE_FILE_DATA) {
                EXPECT_EQ(next.GetType(), TypeMessage::EOS) << c.mSize;
                break;
            }
            EXPECT_EQ(next.GetGUID(), info.GetGuid());
            chunks.push_back(next.As<MessageFileData>().GetBytes().size());
        }
        EXPECT_EQ(chunks, c.mChunks) << c.mSize;
        EXPECT_TRUE(request.IsFinished());

        const auto progress = mHandler.Events("OnSendProgressFile");
        // One event per chunk, so the EOS step adds none. Stopping here on a mismatch protects the
        // indexing below and the call to back().
        ASSERT_EQ(progress.size(), c.mChunks.size());
        std::uint64_t sent = 0;
        for (std::size_t i = 0; i < progress.size(); ++i) {
            // Progress is cumulative: for 2 MiB + 1 the events read 2097152 and then 2097153,
            // which is 100 percent.
            sent += c.mChunks[i];
            EXPECT_EQ(progress[i].mPeer->GetName(), "Bob");
            EXPECT_EQ(progress[i].mProgress->GetType(), IPC::Models::Progress::Type::SEND);
            EXPECT_DOUBLE_EQ(progress[i].mProgress->GetCurrent(), static_cast<double>(sent));
            EXPECT_DOUBLE_EQ(progress[i].mProgress->GetTotal(), static_cast<double>(c.mSize));
            EXPECT_DOUBLE_EQ(progress[i].mProgress->GetPercentage(),
                             static_cast<double>(sent) / static_cast<double>(c.mSize) * 100.0);
            EXPECT_EQ(progress[i].mProgress->GetGuid(), info.GetGuid());
        }
        EXPECT_TRUE(progress.back().mProgress->IsCompleted());
    }
}

// The receiving end appends each chunk, reports its progress against the announced size and acknowledges it.
TEST_F(FileProtocols, ReceivedChunksAreWrittenAndAcknowledged) {
    const ContentFileInfo info(WriteFile("source", 3000), std::nullopt);
    Message request(new MessageFileRequest(ContentFileRequest(mFolder / "received", info)));
    request.SetIP("127.0.0.2");
    // Chunks carry only bytes and a GUID, so the destination path and the total of 3000 must come
    // from this entry.
    mCore.GetManagerFilesTransfer().AddRequest(request.As<MessageFileRequest>());

    P::Responses::ProtocolFileData data(mCore);
    // Three chunks of 1000 bytes make the progress read 1000, 2000 and 3000, and only the third
    // completes the file.
    for (int i = 0; i < 3; ++i) {
        Message chunk(
            new MessageFileData(std::vector<std::uint8_t>(1000, static_cast<std::uint8_t>(i)), info.GetGuid()));
        chunk.SetIP("127.0.0.2");
        EXPECT_EQ(data.HandleMessage(chunk).GetType(), TypeMessage::ACK);
    }
    const auto progress = mHandler.Events("OnReceiveProgressFile");
    ASSERT_EQ(progress.size(), 3U);
    EXPECT_EQ(progress[0].mProgress->GetType(), IPC::Models::Progress::Type::RECEIVE);
    EXPECT_DOUBLE_EQ(progress[1].mProgress->GetCurrent(), 2000.0);
    EXPECT_DOUBLE_EQ(progress[1].mProgress->GetTotal(), 3000.0);
    EXPECT_TRUE(progress[2].mProgress->IsCompleted());
    EXPECT_EQ(progress[2].mPeer->GetName(), "Bob");
    // Had each chunk overwritten the one before, the file would hold 1000 bytes.
    EXPECT_EQ(std::filesystem::file_size(mFolder / "received"), 3000U);
}

// A failing chunk step answers with the error, addressed back to the peer, and the dispatcher
// on this side raises it; the peer's side only logs it.
TEST_F(FileProtocols, FailingChunkStepsAnswerWithTheErrorAndRaiseItHere) {
    IPC::Utilities::GUID unknown;
    const auto text = fmt::format("The file request with GUID '{}' doesn't exist!", unknown);

    Message chunk(new MessageFileData(std::vector<std::uint8_t>{1, 2, 3}, unknown));
    chunk.SetIP("127.0.0.2");
    TCP::Servers::ServerDispatcher server(mCore);
    // The dispatcher turns the exception of the step into an answer, so a bad chunk does not throw
    // out of Dispatch.
    auto answer = server.Dispatch(chunk);
    ASSERT_EQ(answer.GetType(), TypeMessage::EROR);
    EXPECT_EQ(answer.As<MessageError>().GetContent().GetMessage(), text);
    EXPECT_EQ(answer.GetIP(), "127.0.0.2");

    // This request is neither announced nor registered, so asking for its first chunk fails on the
    // sending side.
    ContentFileRequest content;
    Message request(new MessageFileRequest(content));
    auto body = request.GetBytes();
    Message received(request.GetGUID(), TypeMessage::REQUEST, std::move(body));
    received.SetIP("127.0.0.2");
    TCP::Clients::ClientDispatcher client(mCore);
    auto next = client.DispatchResponse(received);
    ASSERT_EQ(next.GetType(), TypeMessage::EROR);
    EXPECT_EQ(next.GetIP(), "127.0.0.2");

    // Both failures are raised in the order they happened: first the received chunk, then the
    // chunk that could not be produced.
    const auto errors = mHandler.Events("OnError");
    ASSERT_EQ(errors.size(), 2U);
    EXPECT_EQ(errors[0].mError->GetMessage(), text);
    EXPECT_EQ(errors[1].mError->GetMessage(),
              fmt::format("The file request with GUID '{}' doesn't exist!", content.GetGuid()));
    EXPECT_TRUE(mHandler.Events("OnSendProgressFile").empty());
}

// A file requested from one of this machine's own addresses is copied here; the request never leaves.
TEST_F(FileProtocols, RequestToAnOwnAddressCopiesLocallyAndSendsOnlyEndOfStream) {
    const ContentFileInfo info(WriteFile("source", 5000), std::nullopt);
    Message request(new MessageFileRequest(ContentFileRequest(mFolder / "copy", info)));
    request.SetIP("127.0.0.1");
    P::Requests::ProtocolFileRequest protocol(mCore);
    // The very first call already returns EOS where a remote request would be sent, and a repeated
    // call gives the same.
    EXPECT_EQ(protocol.GetNextMessage(request).GetType(), TypeMessage::EOS);
    EXPECT_TRUE(request.IsFinished());
    EXPECT_EQ(protocol.GetNextMessage(request).GetType(), TypeMessage::EOS);

    // The copy may still be running when GetNextMessage returns, so the files can be compared only
    // after the completed event has arrived.
    ASSERT_TRUE(mDriver.Until([&] {
        const auto progress = mHandler.Events("OnReceiveProgressFile");
        return !progress.empty() && progress.back().mProgress->IsCompleted();
    }));
    std::ifstream source(mFolder / "source", std::ios::binary);
    std::ifstream copy(mFolder / "copy", std::ios::binary);
    // A default-constructed iterator marks the end of a stream. With both ends given, std::equal
    // also compares lengths, so a truncated copy fails.
    EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(source), {}, std::istreambuf_iterator<char>(copy), {}));
    EXPECT_EQ(mHandler.Count("OnError"), 0U);
    // A zero timeout only polls: no connection may be waiting at the peer's port.
    EXPECT_FALSE(mPeerPort.Accept(std::chrono::milliseconds(0)));
}

} // namespace
