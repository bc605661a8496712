#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "e2e/PeerTest.hpp"

namespace E2E {
namespace {

using parvel::test::NetworkNamespaces;

using DiscoveryTest = PeerTest;

// Usually a peer is found within a second or two; a candidate whose first discover exchange
// fails (the other engine was still starting) is tested again within seconds. The bound is
// generous for a loaded machine.
constexpr auto DiscoveryBound = 75s;

// How soon the other side must show a quit, a restart or a rename. These take well under a second on a quiet
// machine; the bound leaves room for a busy one, and is still far below the minute after which an offline peer
// that is heard is asked again in any case, so that only the quick paths pass.
constexpr auto LivenessBound = 20s;

std::function<bool(const Json&)> PeerState(const std::string& aIp, bool aOnline, const std::string& aName = {}) {
    return [=](const Json& aEvent) {
        return aEvent["peer"]["mIp"] == aIp && aEvent["peer"]["mOnline"] == aOnline &&
               (aName.empty() || aEvent["peer"]["mName"] == aName);
    };
}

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

// A peer that quits says so: the other side shows it offline at once, not when it next fails to reach it.
// Started again under another host name, it is shown online with that name within seconds, though the other side
// knew its address already.
TEST_F(DiscoveryTest, AQuitAndARestartUnderAnotherNameShowWithinSeconds) {
    NetworkNamespaces spaces(2);
    PeerProcess a(spaces, 0);
    auto b = std::make_unique<PeerProcess>(spaces, 1);
    ASSERT_NO_FATAL_FAILURE(Meet(a, *b));
    const auto address = b->Address();

    auto since = std::chrono::steady_clock::now();
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(LivenessBound -
                                                                     (std::chrono::steady_clock::now() - since));
    };
    ASSERT_EQ(b->Stop(), 0);
    EXPECT_TRUE(a.WaitEvent("OnPeerUpdate", PeerState(address, false), std::max(left(), 0ms)))
        << "the quit did not show within " << LivenessBound.count() << " s";
    b.reset();

    // A host name of its own, in a UTS namespace of its own. The time counts from the moment it answers: how
    // long a process takes to start on a busy machine is not the engine's to shorten.
    PeerProcess renamed(spaces, 1,
                        {"unshare", "--uts", "sh", "-c",
                         "echo parvel-renamed > /proc/sys/kernel/hostname && exec \"$0\""});
    EXPECT_EQ(renamed.Call(Json{{"command", "GetPeerSelf"}})["mName"], "parvel-renamed");
    since = std::chrono::steady_clock::now();
    EXPECT_TRUE(a.WaitEvent("OnPeerUpdate", PeerState(address, true, "parvel-renamed"), std::max(left(), 0ms)))
        << "the restart under another name did not show within " << LivenessBound.count() << " s";
    EXPECT_EQ(a.Events("OnPeerAdd").size(), 1u);
}

// A peer that vanished without a word (killed): the first text that cannot reach it fails and shows it offline.
TEST_F(DiscoveryTest, APeerThatCannotBeReachedIsShownOffline) {
    NetworkNamespaces spaces(2);
    PeerProcess a(spaces, 0);
    PeerProcess b(spaces, 1);
    ASSERT_NO_FATAL_FAILURE(Meet(a, b));
    b.Kill();

    const auto text = a.Call(Json{{"command", "SendText"}, {"ip", b.Address()}, {"text", "are you there?"}});
    EXPECT_TRUE(a.WaitEvent("OnChangeMessageStatus", [&](const Json& aEvent) {
        return aEvent["status"]["mGuid"] == text["mGuid"] && aEvent["status"]["mType"] == "FAILED";
    }));
    EXPECT_TRUE(a.WaitEvent("OnPeerUpdate", PeerState(b.Address(), false)));
}

// Seconds from aSince until the first OnPeerUpdate of aPeer from now on that aMatch accepts, waiting at most
// aBound.
std::optional<double> SecondsUntil(PeerProcess& aPeer, const std::function<bool(const Json&)>& aMatch,
                                   std::chrono::steady_clock::time_point aSince, std::chrono::milliseconds aBound) {
    // Events are offered in order, once each: those seen before the call are passed over.
    auto earlier = aPeer.Events("OnPeerUpdate").size();
    const auto later = [&](const Json& aEvent) {
        if (earlier > 0) {
            --earlier;
            return false;
        }
        return aMatch(aEvent);
    };
    if (!aPeer.WaitEvent("OnPeerUpdate", later, aBound)) {
        return std::nullopt;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - aSince).count();
}

// A peer killed without a goodbye falls silent: the other side asks it once it has heard nothing for a while, and
// shows it offline when no answer comes. Started again, it is online again within seconds. A peer that is heard
// all along is never shown offline meanwhile.
TEST_F(DiscoveryTest, APeerKilledWithoutAGoodbyeIsShownOfflineAndBackOnRestart) {
    NetworkNamespaces spaces(2);
    PeerProcess a(spaces, 0);
    auto b = std::make_unique<PeerProcess>(spaces, 1);
    ASSERT_NO_FATAL_FAILURE(Meet(a, *b));
    const auto address = b->Address();

    // At rest for longer than the silence that makes a peer be asked: broadcasts keep both online.
    a.Drain(18s);
    for (const auto& event : a.Events("OnPeerUpdate")) {
        EXPECT_EQ(event["peer"]["mOnline"], true) << "a peer that broadcasts was shown offline";
    }

    const auto killed = std::chrono::steady_clock::now();
    b->Kill();
    const auto offline = SecondsUntil(a, PeerState(address, false), killed, LivenessBound);
    ASSERT_TRUE(offline) << "the killed peer was still online after " << LivenessBound.count() << " s";
    std::cout << "[ figures ] killed peer shown offline after " << *offline << " s\n";
    b.reset();

    PeerProcess restarted(spaces, 1);
    const auto ready = std::chrono::steady_clock::now();
    const auto online = SecondsUntil(a, PeerState(address, true), ready, 5s);
    EXPECT_TRUE(online) << "the restarted peer was not online again within 5 s";
    if (online) {
        std::cout << "[ figures ] restarted peer shown online after " << *online << " s\n";
    }
    EXPECT_EQ(a.Events("OnPeerAdd").size(), 1u);
}

// When this machine's own interface goes down, the peers reached through it go offline; when it comes back up
// (with its address again), they return.
TEST_F(DiscoveryTest, PeersReachedThroughAnInterfaceThatWentDownGoOfflineAndReturn) {
    NetworkNamespaces spaces(2);
    PeerProcess a(spaces, 0);
    PeerProcess b(spaces, 1);
    ASSERT_NO_FATAL_FAILURE(Meet(a, b));

    ASSERT_TRUE(IpIn(spaces, 0, {"link", "set", "dev", spaces.Interface(0), "down"}));
    const auto down = std::chrono::steady_clock::now();
    const auto offline = SecondsUntil(a, PeerState(b.Address(), false), down, 25s);
    EXPECT_TRUE(offline) << "a peer behind an interface that is down stayed online";

    ASSERT_TRUE(IpIn(spaces, 0, {"link", "set", "dev", spaces.Interface(0), "up"}));
    // Taking a link down drops its routes: the default route that broadcasts leave by comes back by hand.
    IpIn(spaces, 0, {"route", "replace", "default", "dev", spaces.Interface(0)});
    const auto up = std::chrono::steady_clock::now();
    EXPECT_TRUE(SecondsUntil(a, PeerState(b.Address(), true), up, 20s)) << "the peer did not return";
}

} // namespace
} // namespace E2E
