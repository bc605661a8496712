#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "ipc/networking/managers/ManagerCore.hpp"
#include "ipc/networking/managers/ManagerNetwork.hpp"
#include "ipc/networking/messages/Messages.hpp"
#include "ipc/utilities/loggers/Logger.hpp"
#include "support/NetworkNamespaces.hpp"
#include "support/engine/EngineFixture.hpp"
#include "support/engine/FramedSocket.hpp"
#include "support/engine/LogReader.hpp"

namespace {

using namespace std::chrono_literals;
using IPC::Networking::Managers::ManagerCore;
using IPC::Networking::Managers::ManagerNetwork;
using IPC::Networking::Packets::TypeMessage;
using parvel::test::NetworkNamespaces;
using Parvel::Testing::RecordingContextHandler;

TEST(ManagerCoreThreads, AtLeastOneWorkerAndNoWrapAround) {
    EXPECT_EQ(ManagerCore::ThreadCount(0), 1);
    EXPECT_EQ(ManagerCore::ThreadCount(1), 1);
    EXPECT_EQ(ManagerCore::ThreadCount(8), 8);
    EXPECT_EQ(ManagerCore::ThreadCount(255), 255);
    EXPECT_EQ(ManagerCore::ThreadCount(256), 255);
    EXPECT_EQ(ManagerCore::ThreadCount(1000), 255);
}

// The whole engine broadcasts discovery requests, so it only ever runs inside a
// namespace of its own whose only interface is loopback.
class Network : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NetworkNamespaces::Available()) {
            GTEST_SKIP() << NetworkNamespaces::UnavailableReason();
        }
        mNamespaces = std::make_unique<NetworkNamespaces>(1);
    }

    template <typename Function> void InNamespace(Function&& aBody) {
        NetworkNamespaces::CallIn(mNamespaces->Name(0), std::forward<Function>(aBody));
    }

    std::unique_ptr<NetworkNamespaces> mNamespaces;
};

TEST_F(Network, RunsUntilStoppedAndNeverAgain) {
    InNamespace([] {
        RecordingContextHandler handler;
        const auto configuration = Parvel::Testing::MakeConfiguration(32406);
        ManagerNetwork network(handler, configuration);
        EXPECT_EQ(network.GetPeerSelf().GetIp(), "127.0.0.1");

        auto run = std::async(std::launch::async, [&] { network.Run(); });
        // Running: the engine answers a text it sends to itself.
        IPC::Networking::Messages::Contents::ContentText text("ping myself");
        network.SendText("127.0.0.1", text);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (handler.Count("OnReceiveText") == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(handler.Count("OnReceiveText"), 1U);

        network.Stop();
        ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
        // The context stays stopped: a second Run returns at once.
        auto again = std::async(std::launch::async, [&] { network.Run(); });
        EXPECT_EQ(again.wait_for(10s), std::future_status::ready);
    });
}

// A hundred texts from an address that never identified itself, at the running engine: each is refused with an
// error answer, none raises an event or reaches the crash log, and the engine goes on serving.
TEST_F(Network, StrangersTextsAreRefusedWithoutCrashReportsWhileTheEngineServes) {
    InNamespace([] {
        RecordingContextHandler handler;
        const auto configuration = Parvel::Testing::MakeConfiguration(32406);
        ManagerNetwork network(handler, configuration);
        const auto crashLog = std::filesystem::path(IPC::Utilities::Logger::GetFolder()) / "crashes.log";
        std::error_code absent;
        const auto crashesBefore = std::filesystem::file_size(crashLog, absent);
        auto run = std::async(std::launch::async, [&] { network.Run(); });

        asio::io_context testContext;
        std::size_t refused = 0;
        for (int round = 0; round < 100; ++round) {
            auto stranger = Parvel::Testing::FramedSocket::Connect(testContext, "127.0.0.19", "127.0.0.1", 32406);
            IPC::Networking::Messages::Message text(
                new IPC::Networking::Messages::MessageText(IPC::Networking::Messages::Contents::ContentText("hi")));
            stranger.Write(text);
            const auto answer = stranger.Read();
            refused += answer && answer->GetType() == static_cast<std::uint8_t>(TypeMessage::EROR) ? 1 : 0;
        }
        EXPECT_EQ(refused, 100U);
        auto known = Parvel::Testing::FramedSocket::Connect(testContext, "127.0.0.1", "127.0.0.1", 32406);
        IPC::Networking::Messages::Message text(
            new IPC::Networking::Messages::MessageText(IPC::Networking::Messages::Contents::ContentText("me")));
        known.Write(text);
        const auto ack = known.Read();
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->GetType(), static_cast<std::uint8_t>(TypeMessage::ACK));

        network.Stop();
        EXPECT_EQ(run.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(handler.Count("OnReceiveText"), 1U);
        EXPECT_EQ(handler.Count("OnError"), 0U);
        std::error_code stillAbsent;
        EXPECT_EQ(std::filesystem::file_size(crashLog, stillAbsent), crashesBefore);
        // One line per refusal while the sender's budget lasts, then a note; not a hundred.
        EXPECT_LE(Parvel::Testing::CountLogLines("Refused a message of type 'TEXT' from '127.0.0.19'"), 25U);
        const auto notes =
            Parvel::Testing::CountLogLines("Further lines caused by '127.0.0.19' are dropped for a while");
        EXPECT_GE(notes, 1U);
        EXPECT_LE(notes, 2U);
    });
}

// A text, announcement or status that cannot go out ends with FAILED for its GUID, once, naming the address.
TEST_F(Network, UndeliverableMessagesEndWithFailed) {
    InNamespace([] {
        RecordingContextHandler handler;
        const auto configuration = Parvel::Testing::MakeConfiguration(32406);
        ManagerNetwork network(handler, configuration);
        auto run = std::async(std::launch::async, [&] { network.Run(); });

        // Nothing but loopback here: 10.9.9.9 cannot be reached at all.
        const IPC::Networking::Messages::Contents::ContentText text("anyone?");
        network.SendText("10.9.9.9", text);
        const IPC::Networking::Messages::Contents::ContentFileInfo info(IPC::Utilities::GUID(), "/x", 1, 1,
                                                                        std::nullopt);
        network.SendFileInfo("10.9.9.8", info);
        const IPC::Networking::Messages::Contents::ContentStatus status(
            IPC::Utilities::GUID(), IPC::Networking::Messages::Contents::ContentStatus::Type::READ);
        network.UpdateMessageStatus("10.9.9.7", status);

        const auto failed = [&] {
            std::map<std::string, std::string> byGuid;
            for (const auto& event : handler.Events("OnChangeMessageStatus")) {
                if (event.mStatus->GetType() == IPC::Networking::Messages::Contents::ContentStatus::Type::FAILED) {
                    byGuid[event.mStatus->GetGuid().ToString()] += event.mPeer->GetIp() + " ";
                }
            }
            return byGuid;
        };
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (failed().size() < 3 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        std::this_thread::sleep_for(200ms);
        network.Stop();
        EXPECT_EQ(run.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(failed(), (std::map<std::string, std::string>{{text.GetGuid().ToString(), "10.9.9.9 "},
                                                                {info.GetGuid().ToString(), "10.9.9.8 "},
                                                                {status.GetGuid().ToString(), "10.9.9.7 "}}));
        // Nothing went out, so nothing else was raised.
        EXPECT_EQ(handler.Count("OnChangeMessageStatus"), 3U);
        EXPECT_EQ(handler.Count("OnSendText"), 0U);
    });
}

TEST_F(Network, SecondEngineOnTheSamePortsFailsToBind) {
    InNamespace([] {
        RecordingContextHandler handler;
        const auto configuration = Parvel::Testing::MakeConfiguration(32406);
        ManagerNetwork first(handler, configuration);
        try {
            ManagerNetwork second(handler, configuration);
            ADD_FAILURE() << "the second engine bound the same ports";
        } catch (const std::system_error& aError) {
            EXPECT_NE(std::string(aError.what()).find("bind"), std::string::npos) << aError.what();
        }
    });
}

// Destroying a running engine stops it and waits for the workers before anything goes away.
TEST_F(Network, DestroyedWhileRunning) {
    InNamespace([] {
        RecordingContextHandler handler;
        const auto configuration = Parvel::Testing::MakeConfiguration(32406);
        auto network = std::make_unique<ManagerNetwork>(handler, configuration);
        std::thread runner([&] { network->Run(); });
        // The workers serve: a text to itself arrives.
        network->SendText("127.0.0.1", IPC::Networking::Messages::Contents::ContentText("are you running?"));
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (handler.Count("OnReceiveText") == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(handler.Count("OnReceiveText"), 1U);
        // Some work in flight while the engine goes away.
        for (int i = 0; i < 20; ++i) {
            network->AddCandidate("127.0.0.1");
            network->Broadcast();
            network->SetName("busy");
        }
        network.reset();
        runner.join();
        SUCCEED();
    });
}

} // namespace
