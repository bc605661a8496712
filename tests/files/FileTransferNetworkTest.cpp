/*
 * Runs two whole engines in separate network namespaces and moves a real file between them over
 * sockets. Each engine runs on a background thread and its callbacks are recorded by a handler,
 * which the test polls for a bounded time. Discovery, announcement, request and completion are
 * awaited in that order, because each step needs what the one before it delivered. Afterwards the
 * receiving engine asks for a path that was not offered, and the test looks for the refusal at the
 * serving end and for the absence of a file at the other.
 */
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "files/FileBytes.hpp"
#include "files/ForgedAnnouncement.hpp"
#include "ipc/networking/managers/ManagerNetwork.hpp"
#include "support/NetworkNamespaces.hpp"
#include "support/TempFolder.hpp"
#include "support/engine/EngineFixture.hpp"

namespace {

using namespace std::chrono_literals;
using namespace FileBytes;
using IPC::Networking::Managers::ManagerNetwork;
using IPC::Networking::Messages::Contents::ContentFileInfo;
using parvel::test::NetworkNamespaces;
using Parvel::Testing::RecordedEvent;
using Parvel::Testing::RecordingContextHandler;

// One whole engine inside a network namespace of its own: built, run and called from threads in that namespace,
// so that every socket it opens lives there.
struct Engine {
    Engine(const std::string& aNamespace, const std::string& aAddress)
        : mNamespace(aNamespace), mAddress(aAddress), mConfiguration(Parvel::Testing::MakeConfiguration(32406)) {
        mNetwork = NetworkNamespaces::CallIn(
            mNamespace, [this] { return std::make_unique<ManagerNetwork>(mHandler, mConfiguration); });
        // Run occupies its thread until Stop is called, so it gets one of its own and the
        // constructor returns while the engine is still starting up.
        mRun = std::async(std::launch::async,
                          [this] { NetworkNamespaces::CallIn(mNamespace, [this] { mNetwork->Run(); }); });
    }

    ~Engine() {
        mNetwork->Stop();
        mRun.wait_for(10s);
    }

    template <typename Function> void Call(Function&& aFunction) {
        NetworkNamespaces::CallIn(mNamespace, [&] { aFunction(*mNetwork); });
    }

    // Waits, for a bounded time, for an event that satisfies aMatch.
    std::optional<RecordedEvent> WaitFor(std::string_view aName,
                                         const std::function<bool(const RecordedEvent&)>& aMatch) const {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            // Each pass scans the recorded events from the beginning, so an event that arrived
            // before the call counts too and a caller cannot miss it by waiting late.
            for (const auto& event : mHandler.Events(aName)) {
                if (aMatch(event)) {
                    return event;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

    std::string mNamespace;
    std::string mAddress;
    RecordingContextHandler mHandler;
    IPC::Networking::Configuration mConfiguration;
    std::unique_ptr<ManagerNetwork> mNetwork;
    // Declared last so that it is destroyed first: a future from std::async blocks in its
    // destructor until the thread has finished, so the manager, handler and configuration outlive
    // Run.
    std::future<void> mRun;
};

// Machine B fetches a file that A announced, and then tries for files that A never offered.
TEST(FileTransferNetwork, AnnouncedFileArrivesAndNothingElseIsServed) {
    if (!NetworkNamespaces::Available()) {
        GTEST_SKIP() << NetworkNamespaces::UnavailableReason();
    }
    NetworkNamespaces namespaces(2);
    Support::TempFolder folder;
    const auto source = Pattern(5 * MiB + 123);
    WriteWhole(folder.GetPath() / "offered.bin", source);
    WriteWhole(folder.GetPath() / "secret", Pattern(1000, 3));

    Engine a(namespaces.Name(0), namespaces.Address(0));
    Engine b(namespaces.Name(1), namespaces.Address(1));
    const auto isPeer = [](const std::string& aIp) {
        return [aIp](const RecordedEvent& aEvent) { return aEvent.mPeer->GetIp() == aIp; };
    };
    // Both directions are awaited, since A addresses B for the announcement and B then addresses A
    // for the request.
    ASSERT_TRUE(a.WaitFor("OnPeerAdd", isPeer(b.mAddress)));
    ASSERT_TRUE(b.WaitFor("OnPeerAdd", isPeer(a.mAddress)));

    a.Call([&](ManagerNetwork& aNetwork) {
        aNetwork.SendFileInfo(b.mAddress, ContentFileInfo(folder.GetPath() / "offered.bin", std::nullopt));
    });
    const auto announcement = b.WaitFor("OnReceiveFileInfo", [](const RecordedEvent&) { return true; });
    ASSERT_TRUE(announcement);
    const auto info = *announcement->mFileInfo;

    const auto destination = folder.GetPath() / "fetched.bin";
    b.Call([&](ManagerNetwork& aNetwork) { aNetwork.SendFileRequest(a.mAddress, destination.native(), info); });
    const auto completed = [](const RecordedEvent& aEvent) { return aEvent.mProgress->IsCompleted(); };
    ASSERT_TRUE(b.WaitFor("OnReceiveProgressFile", completed));
    ASSERT_TRUE(a.WaitFor("OnSendProgressFile", completed));
    EXPECT_TRUE(ReadWhole(destination) == source);

    // Requests that name a path on A which A did not announce under that GUID.
    const std::vector<ContentFileInfo> forged = {
        Forge(IPC::Utilities::GUID(), folder.GetPath() / "secret"),
        Forge(info.GetGuid(), folder.GetPath() / "secret"),
    };
    // The first forgery carries a GUID that A does not know, the second the GUID of the real offer
    // with another path. A reports the same text for both, so the text does not tell which part
    // was wrong.
    for (std::size_t i = 0; i < forged.size(); ++i) {
        SCOPED_TRACE(i);
        const auto stolen = folder.GetPath() / fmt::format("stolen-{}", i);
        b.Call([&](ManagerNetwork& aNetwork) { aNetwork.SendFileRequest(a.mAddress, stolen.native(), forged[i]); });
        const auto text = fmt::format("The file request with GUID '{}' doesn't exist!", forged[i].GetGuid());
        EXPECT_TRUE(
            a.WaitFor("OnError", [&](const RecordedEvent& aEvent) { return aEvent.mError->GetMessage() == text; }));
        // The refusal went out in place of the first chunk: nothing can follow it.
        EXPECT_FALSE(std::filesystem::exists(stolen));
    }
    // The sender also reported hashing the file before it announced it.
    std::size_t sent = 0;
    // Only SEND events are counted, one for each chunk that B also reported as received. The
    // forged requests must add nothing on either side, or the two totals would differ.
    for (const auto& event : a.mHandler.Events("OnSendProgressFile")) {
        sent += event.mProgress->GetType() == IPC::Models::Progress::Type::SEND ? 1 : 0;
    }
    EXPECT_EQ(sent, b.mHandler.Count("OnReceiveProgressFile"));
}

} // namespace
