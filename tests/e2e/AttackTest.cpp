#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "e2e/Attacker.hpp"
#include "e2e/PeerTest.hpp"
#include "ipc/networking/managers/KeptConnections.hpp"
#include "ipc/networking/managers/SendWindow.hpp"
#include "support/Bytes.hpp"

namespace E2E {
namespace {

using parvel::test::NetworkNamespaces;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t Text = 9;
using Support::MiB;
// The peer under attack runs with the descriptor limit of a desktop session.
constexpr std::size_t DescriptorLimit = 1024;
// The engine closes a connection on which nothing has moved for 5 s (a body's bytes may take longer).
constexpr auto Deadline = 5s;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

// Three hosts on one bridge: the peer under attack, an honest peer that knows it, and the attacker.
class AttackTest : public PeerTest {
protected:
    void Start() {
        mSpaces = std::make_unique<NetworkNamespaces>(3);
        mVictim = std::make_unique<PeerProcess>(
            *mSpaces, 0, std::vector<std::string>{"prlimit", "--nofile=" + std::to_string(DescriptorLimit)});
        mHonest = std::make_unique<PeerProcess>(*mSpaces, 1);
        ASSERT_NO_FATAL_FAILURE(Meet(*mVictim, *mHonest));
    }

    // aFrom sends a text to aTo; whether aTo received it within the bound.
    bool Deliver(PeerProcess& aFrom, PeerProcess& aTo, const std::string& aText) {
        aFrom.Call(Json{{"command", "SendText"}, {"ip", aTo.Address()}, {"text", aText}});
        return aTo
            .WaitEvent(
                "OnReceiveText", [&](const Json& aEvent) { return aEvent["text"]["mText"] == aText; }, 15s)
            .has_value();
    }

    // Samples aMeasure while aDone does not hold, for at most aBound; the largest value.
    template <typename Measure, typename Done>
    std::size_t Peak(Measure aMeasure, Done aDone, std::chrono::milliseconds aBound) {
        std::size_t peak = 0;
        const auto end = Clock::now() + aBound;
        while (!aDone() && Clock::now() < end) {
            peak = std::max(peak, aMeasure());
            std::this_thread::sleep_for(20ms);
        }
        return std::max(peak, aMeasure());
    }

    MoreDescriptors mMoreDescriptors;
    std::unique_ptr<NetworkNamespaces> mSpaces;
    std::unique_ptr<PeerProcess> mVictim;
    std::unique_ptr<PeerProcess> mHonest;
};

// One host opens as many connections as it can, from twelve addresses, and holds them without a word; the peer
// keeps its descriptors below its limit and both directions of honest texts keep working throughout.
TEST_F(AttackTest, HostHoldingEveryConnectionItCanLocksNobodyOut) {
    ASSERT_NO_FATAL_FAILURE(Start());
    Attacker attacker(*mSpaces, 2, 11);
    const auto victim = mVictim->Pid();

    auto attack = std::async(std::launch::async, [&] { return attacker.Open(mVictim->Address(), 1500, {}, 20s); });
    std::size_t peak = 0;
    int texts = 0;
    while (attack.wait_for(0s) != std::future_status::ready && texts < 40) {
        ++texts;
        EXPECT_TRUE(Deliver(*mHonest, *mVictim, "honest " + std::to_string(texts)));
        EXPECT_TRUE(Deliver(*mVictim, *mHonest, "own " + std::to_string(texts)));
        peak = std::max(peak, OpenDescriptors(victim));
    }
    attack.get();
    peak = std::max(peak, OpenDescriptors(victim));

    EXPECT_GT(texts, 0);
    RecordProperty("peak descriptors", static_cast<int>(peak));
    EXPECT_LT(peak, DescriptorLimit);
    // The connections it still holds go at their deadline, and honest texts go on arriving.
    EXPECT_TRUE(Deliver(*mHonest, *mVictim, "after"));
    Peak([] { return std::size_t{0}; }, [&] { return attacker.CountClosed() == attacker.Count(); }, Deadline + 5s);
    EXPECT_EQ(attacker.CountClosed(), attacker.Count());
}

// Connections that send half a metadata and then nothing are all closed at the deadline, and the descriptors
// they took come back.
TEST_F(AttackTest, SlowConnectionsAreClosedAtTheirDeadline) {
    ASSERT_NO_FATAL_FAILURE(Start());
    Attacker attacker(*mSpaces, 2);
    const auto victim = mVictim->Pid();
    const auto before = OpenDescriptors(victim);
    const auto metadata = Attacker::Metadata(Text, 100);

    ASSERT_EQ(
        attacker.Open(mVictim->Address(), 100, std::vector<std::uint8_t>(metadata.begin(), metadata.begin() + 12)),
        100U);
    const auto opened = Clock::now();
    const auto all = [&] { return attacker.CountClosed() == attacker.Count(); };
    Peak([] { return std::size_t{0}; }, all, Deadline + 5s);

    EXPECT_EQ(attacker.CountClosed(), 100U);
    EXPECT_LE(Clock::now() - opened, Deadline + 5s);
    EXPECT_LE(OpenDescriptors(victim), before + 5);
    EXPECT_TRUE(Deliver(*mHonest, *mVictim, "still here"));
}

// Bodies announced at 60 MiB take memory only as their bytes arrive, and all partly received bodies together
// stay within the process's budget: trickled or pushed, the peer's memory stays bounded.
TEST_F(AttackTest, AnnouncedBodiesTakeMemoryOnlyAsTheyArrive) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const auto victim = mVictim->Pid();
    const auto announced = Attacker::Metadata(Text, 60 * MiB);

    Attacker trickling(*mSpaces, 2);
    auto first = announced;
    first.resize(first.size() + 17, 0x41);
    ASSERT_EQ(trickling.Open(mVictim->Address(), 12, first), 12U);

    // Pushed as fast as the peer takes them, from three more connections.
    Attacker pushing(*mSpaces, 2);
    ASSERT_EQ(pushing.Open(mVictim->Address(), 3, announced), 3U);
    // 40 MiB each, so that none of the bodies is ever complete: 120 MiB for a budget of 64 MiB.
    const std::vector<std::uint8_t> block(MiB, 0x42);
    const auto peak = Peak(
        [&] {
            pushing.SendAll(block);
            trickling.SendAll({0x43});
            return ResidentKiB(victim);
        },
        [&] { return pushing.LeastSent() >= 40 * MiB; }, 10s);
    RecordProperty("peak resident KiB", static_cast<int>(peak));

    // A budget of 64 MiB for all partly received bodies, and the rest of the peer.
    if (!Sanitized) {
        EXPECT_LT(peak, 100 * 1024U) << "peak resident KiB";
    }
    // Not every push fit in the budget: the connection that found it spent was closed.
    EXPECT_GE(pushing.CountClosed(), 1U);
    EXPECT_TRUE(Deliver(*mHonest, *mVictim, "still here"));
}

// A peer that accepts this machine's conversations and never answers (stopped, its kernel still accepting)
// does not keep their descriptors: each conversation ends at its deadline.
TEST_F(AttackTest, OutgoingConversationsWithoutAnswerAreClosed) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const auto victim = mVictim->Pid();
    // Connections kept from the start's conversations close within their moment; counted before, they would be
    // taken by the texts below and hide the connections those open.
    std::this_thread::sleep_for(IPC::Networking::Managers::KeptConnections::KeepFor + 500ms);
    const auto before = OpenDescriptors(victim);
    ASSERT_EQ(::kill(mHonest->Pid(), SIGSTOP), 0);

    // Twice as many texts as run with one address at once: the others wait their turn, so the peer holds no more
    // than a window's worth of this machine's connections, and each turn ends at the deadline.
    constexpr std::size_t Window = IPC::Networking::Managers::SendWindow::PerAddress;
    for (std::size_t i = 0; i < 2 * Window; ++i) {
        mVictim->Call(Json{{"command", "SendText"}, {"ip", mHonest->Address()}, {"text", "unanswered"}});
    }
    const auto sent = Clock::now();
    const auto during = Peak([&] { return OpenDescriptors(victim); }, [&] { return Clock::now() - sent > 2s; }, 3s);
    const auto back = [&] { return OpenDescriptors(victim) <= before + 2; };
    // Two turns of the window, each ending at the deadline; the bound leaves room for a slow (sanitized) build.
    Peak([] { return std::size_t{0}; }, back, 4 * Deadline + 5s);
    const auto after = OpenDescriptors(victim);
    ::kill(mHonest->Pid(), SIGCONT);

    EXPECT_GE(during, before + Window - 4) << "the texts should have held connections for a while";
    EXPECT_LE(during, before + Window + 4) << "no more than a window's worth at once";
    EXPECT_LE(after, before + 2);
}

} // namespace
} // namespace E2E
