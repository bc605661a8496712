#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/networking/managers/ManagerPeers.hpp"
#include "ipc/networking/messages/Message.hpp"
#include "ipc/networking/messages/Messages.hpp"
#include "support/NetworkNamespaces.hpp"
#include "support/engine/EngineFixture.hpp"
#include "support/engine/LogReader.hpp"

namespace {

using namespace std::chrono_literals;
using namespace IPC::Networking::Messages;
using namespace IPC::Networking::Messages::Contents;
using IPC::Networking::Packets::TypeMessage;
using Parvel::Testing::CoreFixture;
using Parvel::Testing::CountLogLines;
using Parvel::Testing::Frame;

class Peers : public ::testing::Test, public CoreFixture {
protected:
    IPC::Networking::Managers::ManagerPeers& peers() { return mCore.GetManagerPeers(); }

    ContentPeer Described(const std::string& aIp, const std::string& aName, bool aOnline = true) {
        ContentPeer peer(aName, aOnline);
        peer.SetIp(aIp);
        return peer;
    }

    // Accepts aCount conversations on the peers' port, answering each message with ACK
    // until EOS, and returns the first message of each.
    std::vector<Frame> AnswerConversations(std::size_t aCount) {
        auto answered = std::async(std::launch::async, [this, aCount] {
            std::vector<Frame> firsts;
            for (std::size_t i = 0; i < aCount; ++i) {
                auto connection = mPeerPort.Accept();
                if (!connection) {
                    break;
                }
                auto first = connection->Read();
                if (!first) {
                    break;
                }
                Message ack(new MessageEmpty<IMessage, TypeMessage::ACK>());
                connection->Write(ack);
                auto last = connection->Read();
                if (!last || last->GetType() != static_cast<std::uint8_t>(TypeMessage::EOS)) {
                    break;
                }
                firsts.push_back(std::move(*first));
            }
            return firsts;
        });
        mDriver.Until([&] { return answered.wait_for(0s) == std::future_status::ready; }, 30s);
        return answered.get();
    }

    // No connection attempt is left: a short look, as a check that something does not happen.
    bool NoFurtherConversation() {
        mDriver.For(300ms);
        return !mPeerPort.Accept(0ms);
    }
};

TEST_F(Peers, LocalPeerStartsOnlineOnLoopbackWithTheHostName) {
    std::array<char, 1024> host{};
    ASSERT_EQ(::gethostname(host.data(), host.size()), 0);
    const auto self = peers().GetPeerSelf();
    EXPECT_EQ(self.GetIp(), "127.0.0.1");
    EXPECT_EQ(self.GetName(), std::string(host.data()));
    EXPECT_TRUE(self.GetOnline());
    EXPECT_EQ(static_cast<int>(self.GetOs()), 3);
    EXPECT_EQ(peers().GetPeer("127.0.0.1").GetName(), self.GetName());
}

TEST_F(Peers, CandidateAddedTwiceIsTestedOnce) {
    const std::string ip = "127.0.0.21";
    peers().AddCandidate(ip);
    peers().AddCandidate(ip);

    EXPECT_EQ(CountLogLines("Adding candidate with IP '127.0.0.21'"), 2U);
    EXPECT_EQ(CountLogLines("Candidate with IP '127.0.0.21' added successfully"), 1U);
    const auto requests = AnswerConversations(1);
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_TRUE(NoFurtherConversation());
    auto request = requests[0].Decode();
    EXPECT_EQ(request.GetType(), TypeMessage::REQUEST);
    EXPECT_EQ(request.GetTypeRequest(), TypeMessage::DISCOVER);
    EXPECT_TRUE(mHandler.Events().empty());

    // The periodic check tests it again.
    peers().CheckCandidates();
    EXPECT_EQ(AnswerConversations(1).size(), 1U);
    EXPECT_TRUE(NoFurtherConversation());
}

TEST_F(Peers, CandidateThatIsNotAnAddressIsRefusedBeforeAnythingHappens) {
    for (const std::string text : {"not an address", "", "1.2.3", "::1", "127.0.0.300"}) {
        EXPECT_THROW(peers().AddCandidate(text), std::system_error) << text;
        EXPECT_EQ(CountLogLines("Adding candidate with IP '" + text + "'"), 0U) << text;
    }
    EXPECT_TRUE(NoFurtherConversation());
    EXPECT_TRUE(mHandler.Events().empty());
}

TEST_F(Peers, AddingAndUpdatingRaiseOneEventEachAndKeepOneEntry) {
    const std::string ip = "127.0.0.22";
    peers().AddCandidate(ip);
    ASSERT_EQ(AnswerConversations(1).size(), 1U);

    peers().AddOrUpdatePeer(Described(ip, "Bob"));
    peers().AddOrUpdatePeer(Described(ip, "Robert"));
    // A second add of a known address changes nothing.
    peers().AddPeer(Described(ip, "Bobby"));

    ASSERT_EQ(mHandler.Names(), (std::vector<std::string>{"OnPeerAdd", "OnPeerUpdate"}));
    EXPECT_EQ(mHandler.Events()[0].mPeer->GetName(), "Bob");
    EXPECT_EQ(mHandler.Events()[1].mPeer->GetName(), "Robert");
    EXPECT_EQ(peers().GetPeer(ip).GetName(), "Robert");
    EXPECT_EQ(CountLogLines("Adding peer with IP '127.0.0.22'"), 2U);
    EXPECT_EQ(CountLogLines("Peer with IP '127.0.0.22' added successfully"), 1U);
    EXPECT_EQ(CountLogLines("Updating peer with IP '127.0.0.22'"), 1U);
    EXPECT_EQ(CountLogLines("Peer with IP '127.0.0.22' updated successfully"), 1U);

    // Becoming a peer removed it from the candidates: the periodic check no longer tests it.
    peers().CheckCandidates();
    peers().SetName("probe");
    const auto firsts = AnswerConversations(1);
    ASSERT_EQ(firsts.size(), 1U);
    EXPECT_EQ(firsts[0].Decode().GetType(), TypeMessage::RESPONSE);
}

TEST_F(Peers, StatusOfAnAddressOutsideTheTableOnlyLogs) {
    peers().UpdatePeerStatus("127.0.0.23", false);
    EXPECT_EQ(CountLogLines("Updating peer status with IP '127.0.0.23' to online='false'"), 1U);
    EXPECT_EQ(CountLogLines("Peer status with IP '127.0.0.23' updated successfully"), 0U);
    EXPECT_TRUE(mHandler.Events().empty());

    peers().AddOrUpdatePeer(Described("127.0.0.23", "Carol"));
    mHandler.Clear();
    peers().UpdatePeerStatus("127.0.0.23", false);
    EXPECT_EQ(CountLogLines("Peer status with IP '127.0.0.23' updated successfully to online='false'"), 1U);
    ASSERT_EQ(mHandler.Names(), std::vector<std::string>{"OnPeerUpdate"});
    EXPECT_FALSE(mHandler.Events()[0].mPeer->GetOnline());
    EXPECT_EQ(mHandler.Events()[0].mPeer->GetName(), "Carol");
}

TEST_F(Peers, UnknownAddressHasNoPeer) {
    peers().AddCandidate("127.0.0.24");
    EXPECT_THROW(
        {
            try {
                peers().GetPeer("127.0.0.24");
            } catch (const std::out_of_range& aError) {
                EXPECT_STREQ(aError.what(), "map::at:  key not found");
                throw;
            }
        },
        std::out_of_range);
    EXPECT_FALSE(peers().ContainsPeer("127.0.0.24"));
}

TEST_F(Peers, NewNameGoesToEveryPeerOnAConnectionOfItsOwn) {
    // Nothing to send to: the next description is the first that arrives.
    peers().SetName("nobody hears this");
    for (const auto* ip : {"127.0.0.31", "127.0.0.32", "127.0.0.33"}) {
        peers().AddOrUpdatePeer(Described(ip, "peer"));
    }
    mHandler.Clear();
    peers().SetName("x");

    const auto descriptions = AnswerConversations(3);
    ASSERT_EQ(descriptions.size(), 3U);
    std::set<std::string> guids;
    for (const auto& frame : descriptions) {
        auto message = frame.Decode();
        ASSERT_EQ(message.GetType(), TypeMessage::RESPONSE);
        EXPECT_EQ(message.GetTypeResponse(), TypeMessage::DISCOVER);
        EXPECT_EQ(message.As<MessageDiscoverResponse>().GetContent().GetName(), "x");
        guids.insert(message.GetGUID().ToString());
    }
    EXPECT_EQ(guids.size(), 3U);
    EXPECT_EQ(peers().GetPeerSelf().GetName(), "x");

    peers().SetOnline(false);
    EXPECT_FALSE(peers().GetPeerSelf().GetOnline());
    const auto offline = AnswerConversations(3);
    ASSERT_EQ(offline.size(), 3U);
    EXPECT_FALSE(offline[0].Decode().As<MessageDiscoverResponse>().GetContent().GetOnline());
}

// A known peer that is offline here but heard may have come back without a word: it is asked again. One that only
// set itself offline keeps broadcasting, every few seconds: it is not asked again at each broadcast.
TEST_F(Peers, AnOfflinePeerThatIsHeardIsAskedAgainButNotAtEachOfItsBroadcasts) {
    const std::string ip = "127.0.0.41";
    AddKnownPeer(ip, "Bob");
    peers().UpdatePeerStatus(ip, false);
    peers().HeardPeer(ip);
    const auto asked = AnswerOneConversation();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->Decode().GetType(), TypeMessage::REQUEST);
    EXPECT_EQ(asked->Decode().GetTypeRequest(), TypeMessage::DISCOVER);

    // Its next broadcasts, each heard past the gap between two retests of one address.
    for (int broadcast = 0; broadcast < 2; ++broadcast) {
        mDriver.For(IPC::Networking::Managers::ManagerPeers::RetestGap + 200ms);
        peers().HeardPeer(ip);
        EXPECT_TRUE(NoFurtherConversation()) << "broadcast " << broadcast;
    }
    EXPECT_TRUE(peers().GetCandidates().empty());
}

// A failed discover exchange sets a known peer offline; the address does not become a candidate.
TEST(PeersRefresh, UnreachablePeerIsAddedThenSetOffline) {
    asio::io_context testContext;
    Parvel::Testing::RecordingContextHandler handler;
    // A port on which nothing listens: every connection is refused at once.
    const auto configuration = Parvel::Testing::MakeConfiguration(Parvel::Testing::FreeTcpPort());
    IPC::Networking::Managers::ManagerCore core(handler, configuration);
    Parvel::Testing::Driver driver(core.GetContext());

    ContentPeer peer("Dave", true);
    peer.SetIp("127.0.0.41");
    core.GetManagerPeers().RefreshPeerStatus(peer);
    ASSERT_TRUE(driver.Until([&] { return handler.Count("OnPeerUpdate") == 1; }));
    ASSERT_EQ(handler.Names(), (std::vector<std::string>{"OnPeerAdd", "OnPeerUpdate"}));
    EXPECT_TRUE(handler.Events()[0].mPeer->GetOnline());
    EXPECT_FALSE(handler.Events()[1].mPeer->GetOnline());
    EXPECT_EQ(handler.Events()[1].mPeer->GetName(), "Dave");
    EXPECT_EQ(CountLogLines("Adding candidate with IP '127.0.0.41'"), 0U);
}

// Callers on several threads at once while the workers serve failing tests: the three
// locks are never held together, so nothing deadlocks, and the table stays whole.
TEST(PeersConcurrency, OperationsFromManyThreadsAtOnce) {
    Parvel::Testing::RecordingContextHandler handler;
    const auto configuration = Parvel::Testing::MakeConfiguration(Parvel::Testing::FreeTcpPort());
    IPC::Networking::Managers::ManagerCore core(handler, configuration);
    auto& peers = core.GetManagerPeers();
    std::vector<std::thread> workers;
    std::atomic<bool> stop{false};
    for (int i = 0; i < 2; ++i) {
        workers.emplace_back([&] {
            while (!stop) {
                core.GetContext().run_one_for(5ms);
            }
        });
    }
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const auto ip = fmt::format("127.0.1.{}", (i % 10) + 1);
                switch ((t + i) % 6) {
                case 0:
                    peers.AddCandidate(ip);
                    break;
                case 1: {
                    ContentPeer peer(fmt::format("p{}", i), true);
                    peer.SetIp(ip);
                    peers.AddOrUpdatePeer(peer);
                    break;
                }
                case 2:
                    peers.UpdatePeerStatus(ip, i % 2 == 0);
                    break;
                case 3:
                    peers.SetName(fmt::format("n{}", i));
                    break;
                case 4:
                    peers.CheckCandidates();
                    break;
                default:
                    try {
                        (void)peers.GetPeer(ip);
                    } catch (const std::out_of_range&) {
                    }
                }
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    stop = true;
    for (auto& worker : workers) {
        worker.join();
    }
    for (int i = 1; i <= 10; ++i) {
        const auto ip = fmt::format("127.0.1.{}", i);
        if (peers.ContainsPeer(ip)) {
            EXPECT_EQ(peers.GetPeer(ip).GetIp(), ip);
        }
    }
    EXPECT_EQ(handler.Count("OnPeerAdd"), [&] {
        std::size_t count = 0;
        for (int i = 1; i <= 10; ++i) {
            count += peers.ContainsPeer(fmt::format("127.0.1.{}", i)) ? 1 : 0;
        }
        return count;
    }());
}

// Run where the only interface is loopback, so that the candidate's connection
// attempt fails at once and never leaves the machine.
TEST(PeersSubnet, AnAddressFromAnotherSubnetIsAskedOnceByHandAndIgnoredWhenHeard) {
    using parvel::test::NetworkNamespaces;
    if (!NetworkNamespaces::Available()) {
        GTEST_SKIP() << NetworkNamespaces::UnavailableReason();
    }
    NetworkNamespaces namespaces(1);
    NetworkNamespaces::CallIn(namespaces.Name(0), [] {
        Parvel::Testing::RecordingContextHandler handler;
        const auto configuration = Parvel::Testing::MakeConfiguration(32406);
        IPC::Networking::Managers::ManagerCore core(handler, configuration);
        Parvel::Testing::Driver driver(core.GetContext());
        auto& peers = core.GetManagerPeers();

        // Given by hand: reported, asked once (the attempt fails and only logs), not kept.
        peers.AddCandidate("10.1.2.3");
        ASSERT_EQ(handler.Count("OnError"), 1U);
        EXPECT_EQ(handler.Events("OnError")[0].mError->GetMessage(),
                  "The candidate with the IP '10.1.2.3' is from another subnetwork!");
        EXPECT_TRUE(driver.Until(
            [] { return CountLogLines("Updating peer status with IP '10.1.2.3' to online='false'") == 1; }));
        EXPECT_EQ(CountLogLines("Candidate with IP '10.1.2.3' added successfully"), 0U);
        EXPECT_TRUE(peers.GetCandidates().empty());
        peers.CheckCandidates();

        // Heard by discovery (anyone can make this machine hear any address): no event, no test.
        peers.AddHeardCandidate(0x0A010204);
        driver.For(500ms);
        EXPECT_EQ(CountLogLines("Ignored the address '10.1.2.4' that discovery heard"), 1U);
        EXPECT_EQ(CountLogLines("Updating peer status with IP '10.1.2.4'"), 0U);
        EXPECT_EQ(CountLogLines("Updating peer status with IP '10.1.2.3'"), 1U);
        EXPECT_TRUE(peers.GetCandidates().empty());
        EXPECT_EQ(handler.Count("OnError"), 1U);
        EXPECT_EQ(handler.Count("OnPeerUpdate"), 0U);
    });
}

// The peer end of every discover request the engine sends within aWindow: when each connection came and to
// which address. Each is acknowledged as a running engine would, but no description follows.
struct Sighting {
    std::chrono::steady_clock::duration mAt;
    std::string mAddress;
};

class PeersHeard : public Peers {
protected:
    std::vector<Sighting> Watch(std::size_t aExpected, std::chrono::milliseconds aWindow) {
        const auto start = std::chrono::steady_clock::now();
        auto watched = std::async(std::launch::async, [this, aExpected, aWindow, start] {
            std::vector<Sighting> seen;
            const auto end = start + aWindow;
            while (seen.size() < aExpected) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
                if (left <= 0ms) {
                    break;
                }
                auto connection = mPeerPort.Accept(left);
                if (!connection) {
                    break;
                }
                seen.push_back({std::chrono::steady_clock::now() - start, connection->GetLocalAddress()});
                // Closes after its answer, as a peer may, rather than wait the moment the engine keeps a connection
                // for a next conversation: a next test of the address comes on a connection of its own.
                if (connection->Read()) {
                    Message ack(new MessageEmpty<IMessage, TypeMessage::ACK>());
                    connection->Write(ack);
                }
            }
            return seen;
        });
        mDriver.Until([&] { return watched.wait_for(0s) == std::future_status::ready; }, aWindow + 5s);
        return watched.get();
    }
};

// A hundred "Ping?"s from a hundred forged senders: the engine does not open a hundred connections at once,
// but a few, then a few per second, each address once.
TEST_F(PeersHeard, AHundredHeardAddressesAreTestedAtABoundedPaceEachOnce) {
    // Retests of the unanswered come later than the window watched here (their pace is CandidateSchedule's).
    peers().SetCandidateSettings({.mFirstRetest = 60s});
    for (std::uint32_t i = 1; i <= 100; ++i) {
        peers().AddHeardCandidate(0x7F000300 + i);
    }
    const auto seen = Watch(100, 30s);
    ASSERT_EQ(seen.size(), 100U);
    std::set<std::string> addresses;
    std::size_t early = 0;
    for (const auto& sighting : seen) {
        addresses.insert(sighting.mAddress);
        early += sighting.mAt < 500ms ? 1 : 0;
    }
    EXPECT_EQ(addresses.size(), 100U);
    EXPECT_LE(early, 16U);
    EXPECT_GE(seen.back().mAt, 8s);
    EXPECT_TRUE(NoFurtherConversation());
    // Heard again within the interval: nothing new.
    peers().AddHeardCandidate(0x7F000301);
    EXPECT_TRUE(NoFurtherConversation());
    EXPECT_EQ(CountLogLines("Candidate with IP '127.0.3.1' added successfully"), 1U);
    EXPECT_TRUE(mHandler.Events().empty());
}

TEST_F(PeersHeard, ACandidateThatNeverIdentifiesItselfIsForgottenAndOneThatDoesBecomesAPeer) {
    peers().SetCandidateSettings({.mRetestInterval = 300ms, .mMaxUnanswered = 2});
    peers().AddHeardCandidate(0x7F0003C8);
    peers().AddHeardCandidate(0x7F0003C9);
    // Both tested twice; one of them identifies itself in between.
    auto first = Watch(2, 10s);
    ASSERT_EQ(first.size(), 2U);
    peers().AddOrUpdatePeer(Described("127.0.3.201", "Bob"));
    const auto second = Watch(1, 10s);
    ASSERT_EQ(second.size(), 1U);
    EXPECT_EQ(second[0].mAddress, "127.0.3.200");
    EXPECT_TRUE(mDriver.Until([&] { return peers().GetCandidates().empty(); }));
    EXPECT_EQ(CountLogLines("Forgot the candidate with IP '127.0.3.200': it never answered"), 1U);
    EXPECT_TRUE(NoFurtherConversation());
    EXPECT_TRUE(peers().ContainsPeer("127.0.3.201"));
    // A peer heard again is left as it is.
    peers().AddHeardCandidate(0x7F0003C9);
    EXPECT_TRUE(peers().GetCandidates().empty());
    EXPECT_TRUE(NoFurtherConversation());
}

// Two peers that start together: this one tested the other before it listened, and its next test is far off. When
// the other, now listening, asks for this machine's description, it is tested at once; so is one not heard yet.
TEST_F(PeersHeard, ACandidateThatAsksForOurDescriptionIsTestedAtOnce) {
    peers().SetCandidateSettings({.mFirstRetest = 60s});
    peers().AddHeardCandidate(0x7F0003D2);
    ASSERT_EQ(Watch(1, 10s).size(), 1U);

    peers().AskedByPeer("127.0.3.210");
    const auto again = Watch(1, 10s);
    ASSERT_EQ(again.size(), 1U);
    EXPECT_EQ(again[0].mAddress, "127.0.3.210");
    // An address not heard yet that asks is tested at once too, as a heard one would be.
    peers().AskedByPeer("127.0.3.211");
    const auto asker = Watch(1, 10s);
    ASSERT_EQ(asker.size(), 1U);
    EXPECT_EQ(asker[0].mAddress, "127.0.3.211");
    EXPECT_TRUE(NoFurtherConversation());
}

} // namespace
