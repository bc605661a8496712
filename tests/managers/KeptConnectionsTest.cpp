#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ipc/networking/managers/KeptConnections.hpp"
#include "ipc/wrappers/IOContext.hpp"
#include "support/engine/Drive.hpp"

namespace {

using namespace std::chrono_literals;
using IPC::Networking::Managers::KeptConnections;
using IPC::Networking::TCP::Clients::TCPClient;

// Connections kept for next conversations are bounded per peer and in all, whatever the peers do, and each one
// only for a moment: unconnected sockets are enough, since keeping looks at nothing but the address. The kept
// connections' timers run on the test's thread.
class Kept : public ::testing::Test {
protected:
    bool Keep(const std::string& aIp) {
        mClients.emplace_back(mIo);
        return mKept->Keep(aIp, mClients.back());
    }

    static std::string Peer(std::size_t aIndex) { return fmt::format("10.0.{}.{}", aIndex / 200, aIndex % 200 + 1); }

    IPC::Wrappers::IOContext mIo{1};
    Parvel::Testing::Driver mDriver{mIo.GetContext()};
    std::shared_ptr<KeptConnections> mKept = KeptConnections::Make();
    std::vector<TCPClient> mClients;
};

TEST_F(Kept, AtMostTheirSharePerPeerAndTheBoundInAllForAMomentEach) {
    static_assert(KeptConnections::KeptPerPeer < KeptConnections::KeptInAll);
    for (std::size_t i = 0; i < KeptConnections::KeptPerPeer; ++i) {
        ASSERT_TRUE(Keep(Peer(0)));
    }
    EXPECT_FALSE(Keep(Peer(0))) << "one more than a peer's share";
    // The newest goes first.
    auto taken = mKept->Take(Peer(0));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->GetRaw(), mClients[KeptConnections::KeptPerPeer - 1].GetRaw());
    EXPECT_TRUE(Keep(Peer(0)));

    // Many peers together: no more than the bound in all, one peer's share included.
    std::size_t kept = KeptConnections::KeptPerPeer;
    for (std::size_t peer = 1; peer < 40; ++peer) {
        kept += Keep(Peer(peer)) ? 1 : 0;
    }
    EXPECT_EQ(kept, KeptConnections::KeptInAll);
    EXPECT_FALSE(Keep(Peer(39)));
    // A connection taken frees its place.
    ASSERT_TRUE(mKept->Take(Peer(1)));
    EXPECT_TRUE(Keep(Peer(40)));

    // Nothing takes them: after the moment they are gone (their EOS sent), and the places are free again.
    mDriver.For(KeptConnections::KeepFor + 300ms);
    for (std::size_t peer = 0; peer <= 40; ++peer) {
        EXPECT_FALSE(mKept->Take(Peer(peer))) << Peer(peer);
    }
    kept = 0;
    for (std::size_t peer = 100; peer < 140; ++peer) {
        kept += Keep(Peer(peer)) ? 1 : 0;
    }
    EXPECT_EQ(kept, KeptConnections::KeptInAll);
}

} // namespace
