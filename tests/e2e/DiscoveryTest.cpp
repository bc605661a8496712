#include <string>
#include <vector>

#include "e2e/PeerTest.hpp"

namespace E2E {
namespace {

using parvel::test::NetworkNamespaces;

using DiscoveryTest = PeerTest;

// Usually a peer is found within a second or two. A candidate whose first discover exchange
// fails (the other engine was still starting) is only tested again at the next candidate
// check, a minute later, and discovery reports an address once; on a loaded machine that
// happens, so the waits cover one check.
constexpr auto DiscoveryBound = 75s;

TEST_F(DiscoveryTest, TwoPeersFindEachOtherByBroadcastAlone) {
    NetworkNamespaces spaces(2);
    PeerProcess a(spaces, 0);
    PeerProcess b(spaces, 1);

    // No candidate is given by hand: the start-up broadcasts alone must do it.
    const auto added = a.WaitEvent(
        "OnPeerAdd", [&](const Json& aEvent) { return aEvent["peer"]["mIp"] == b.Address(); }, DiscoveryBound);
    ASSERT_TRUE(added) << "a never added b";
    EXPECT_TRUE(b.WaitForPeer(a, DiscoveryBound)) << "b never added a";

    const auto self = b.Call(Json{{"command", "GetPeerSelf"}});
    EXPECT_EQ(self["mIp"], "127.0.0.1");
    EXPECT_EQ((*added)["peer"]["mName"], self["mName"]);
    EXPECT_EQ((*added)["peer"]["mOnline"], true);
    EXPECT_EQ((*added)["peer"]["mOs"], self["mOs"]);

    EXPECT_EQ(a.Stop(), 0);
    EXPECT_EQ(b.Stop(), 0);
    EXPECT_EQ(b.Lines().back()["event"], "Stopped");
}

TEST_F(DiscoveryTest, ThreePeersOnOneBridgeEachFindTheOtherTwo) {
    NetworkNamespaces spaces(3);
    std::vector<std::unique_ptr<PeerProcess>> peers;
    for (std::size_t i = 0; i < 3; ++i) {
        peers.push_back(std::make_unique<PeerProcess>(spaces, i));
    }
    for (auto& peer : peers) {
        for (auto& other : peers) {
            if (other != peer) {
                EXPECT_TRUE(peer->WaitForPeer(*other, DiscoveryBound)) << peer->Address() << " never added " << other->Address();
            }
        }
    }
    // A later broadcast round must not add anyone again, nor a peer itself.
    peers[0]->Call(Json{{"command", "Broadcast"}});
    for (auto& peer : peers) {
        peer->Drain(500ms);
        const auto added = peer->Events("OnPeerAdd");
        EXPECT_EQ(added.size(), 2u) << peer->Address();
        for (const auto& event : added) {
            EXPECT_NE(event["peer"]["mIp"], peer->Address());
        }
    }
}

TEST_F(DiscoveryTest, RenameAndGoingOfflineReachTheOtherPeer) {
    NetworkNamespaces spaces(2);
    PeerProcess a(spaces, 0);
    PeerProcess b(spaces, 1);
    ASSERT_NO_FATAL_FAILURE(Meet(a, b));

    a.Call(Json{{"command", "SetName"}, {"name", "kitchen ☕"}});
    const auto renamed = b.WaitEvent("OnPeerUpdate", [&](const Json& aEvent) {
        return aEvent["peer"]["mIp"] == a.Address() && aEvent["peer"]["mName"] == "kitchen ☕";
    });
    ASSERT_TRUE(renamed);
    EXPECT_EQ((*renamed)["peer"]["mOnline"], true);

    a.Call(Json{{"command", "SetOnline"}, {"online", false}});
    const auto offline = b.WaitEvent("OnPeerUpdate", [&](const Json& aEvent) {
        return aEvent["peer"]["mIp"] == a.Address() && aEvent["peer"]["mOnline"] == false;
    });
    ASSERT_TRUE(offline);
    EXPECT_EQ((*offline)["peer"]["mName"], "kitchen ☕");

    const auto self = a.Call(Json{{"command", "GetPeerSelf"}});
    EXPECT_EQ(self["mName"], "kitchen ☕");
    EXPECT_EQ(self["mOnline"], false);
    EXPECT_TRUE(b.Events("OnPeerAdd").size() == 1);
}

} // namespace
} // namespace E2E
