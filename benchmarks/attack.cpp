// attack - what a hostile host does to a peer, in figures.
//
//   sudo build/release/benchmarks/bench_attack
//
// Three network namespaces on one bridge: the peer under attack (parvel-peer with a descriptor limit of 1024,
// as in a desktop session), an honest peer, and the attacker (this program). Each attack is measured against the
// peer at rest in the same run: the honest text latency (the honest peer's SendText to the attacked peer's
// OnReceiveText, by the clock both stamp their lines with), the attacked peer's descriptors and resident memory,
// and how long slow and unanswered connections live. Figures, not pass/fail; the exit code only tells whether
// the run itself worked.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "e2e/Attacker.hpp"
#include "e2e/PeerProcess.hpp"

namespace {

using namespace std::chrono_literals;
using E2E::Attacker;
using E2E::Json;
using E2E::PeerProcess;
using parvel::test::NetworkNamespaces;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t Text = 9;
constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::size_t DescriptorLimit = 1024;

struct Latency {
    double mMedian = 0;
    double mP99 = 0;
    std::size_t mLost = 0;
};

// The latency of aCount texts from aFrom to aTo, one after the other, in milliseconds; aDuring runs between two.
Latency MeasureTexts(PeerProcess& aFrom, PeerProcess& aTo, int aCount, const std::function<void()>& aDuring = {}) {
    std::vector<double> times;
    Latency latency;
    static int serial = 0;
    for (int i = 0; i < aCount; ++i) {
        const auto text = fmt::format("text {}", ++serial);
        const auto sent = aFrom.Command(Json{{"command", "SendText"}, {"ip", aTo.Address()}, {"text", text}});
        const auto received = aTo.WaitEvent(
            "OnReceiveText", [&](const Json& aEvent) { return aEvent["text"]["mText"] == text; }, 15s);
        if (!received || !sent.value("ok", false)) {
            ++latency.mLost;
            continue;
        }
        times.push_back(static_cast<double>((*received)["at"].get<std::int64_t>() - sent["at"].get<std::int64_t>()) /
                        1000.0);
        if (aDuring) {
            aDuring();
        }
    }
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        latency.mMedian = times[times.size() / 2];
        latency.mP99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    }
    return latency;
}

void Meet(PeerProcess& aFirst, PeerProcess& aSecond) {
    for (auto [peer, other] : {std::pair{&aFirst, &aSecond}, std::pair{&aSecond, &aFirst}}) {
        if (peer->WaitForPeer(*other, 3s)) {
            continue;
        }
        peer->Call(
            Json{{"command", "RefreshPeerStatus"},
                 {"peer", Json{{"mIp", other->Address()}, {"mName", ""}, {"mOnline", true}, {"mOs", "UNKNOWN"}}}});
        if (!peer->WaitEvent(
                "OnPeerUpdate",
                [&](const Json& aEvent) {
                    return aEvent["peer"]["mIp"] == other->Address() && aEvent["peer"]["mOs"] != "UNKNOWN";
                },
                10s)) {
            throw std::runtime_error("the peers did not meet");
        }
    }
}

double Seconds(Clock::duration aDuration) {
    return std::chrono::duration<double>(aDuration).count();
}

int Run() {
    if (!NetworkNamespaces::Available()) {
        fmt::print(stderr, "attack: {}\n", NetworkNamespaces::UnavailableReason());
        return 2;
    }
    E2E::MoreDescriptors moreDescriptors;
    NetworkNamespaces spaces(3);
    PeerProcess victim(spaces, 0, {"prlimit", fmt::format("--nofile={}", DescriptorLimit)});
    PeerProcess honest(spaces, 1);
    Meet(victim, honest);
    const auto pid = victim.Pid();
    fmt::print("peer under attack: pid {}, descriptor limit {}\n\n", pid, DescriptorLimit);

    // At rest.
    const auto restDescriptors = E2E::OpenDescriptors(pid);
    const auto restResident = E2E::ResidentKiB(pid);
    const auto rest = MeasureTexts(honest, victim, 50);
    fmt::print("at rest:     honest text median {:.2f} ms, p99 {:.2f} ms; {} descriptors, {:.1f} MiB resident\n",
               rest.mMedian, rest.mP99, restDescriptors, restResident / 1024.0);

    // A flood: as many connections as one host can open from twelve addresses, held without a word.
    {
        Attacker attacker(spaces, 2, 11);
        std::size_t peakDescriptors = 0;
        auto flood = std::async(std::launch::async, [&] { return attacker.Open(victim.Address(), 3000, {}, 20s); });
        const auto during = MeasureTexts(
            honest, victim, 50, [&] { peakDescriptors = std::max(peakDescriptors, E2E::OpenDescriptors(pid)); });
        const auto held = flood.get();
        peakDescriptors = std::max(peakDescriptors, E2E::OpenDescriptors(pid));
        fmt::print("flood:       {} connections tried from 12 addresses, {} still open after the flood; honest text "
                   "median {:.2f} ms (x{:.1f} at rest), p99 {:.2f} ms, {} lost; peak {} descriptors of {}\n",
                   attacker.Count(), held, during.mMedian, rest.mMedian > 0 ? during.mMedian / rest.mMedian : 0.0,
                   during.mP99, during.mLost, peakDescriptors, DescriptorLimit);
    }

    // Slow connections: half a metadata each, then nothing.
    {
        Attacker attacker(spaces, 2);
        const auto metadata = Attacker::Metadata(Text, 100);
        attacker.Open(victim.Address(), 100, std::vector<std::uint8_t>(metadata.begin(), metadata.begin() + 12));
        const auto opened = Clock::now();
        std::vector<double> closedAfter;
        std::size_t closed = 0;
        while (closed < attacker.Count() && Clock::now() - opened < 30s) {
            const auto now = attacker.CountClosed();
            for (; closed < now; ++closed) {
                closedAfter.push_back(Seconds(Clock::now() - opened));
            }
            std::this_thread::sleep_for(10ms);
        }
        fmt::print("slow:        {} of {} half-sent connections closed, the last after {:.2f} s (deadline 5 s); "
                   "{} descriptors after\n",
                   closed, attacker.Count(), closedAfter.empty() ? 0.0 : closedAfter.back(), E2E::OpenDescriptors(pid));
    }

    // Bodies announced at 60 MiB: twelve trickled, three pushed 40 MiB each.
    {
        const auto announced = Attacker::Metadata(Text, 60 * MiB);
        Attacker trickling(spaces, 2);
        auto first = announced;
        first.resize(first.size() + 17, 0x41);
        trickling.Open(victim.Address(), 12, first);
        Attacker pushing(spaces, 2);
        pushing.Open(victim.Address(), 3, announced);
        const std::vector<std::uint8_t> block(MiB, 0x42);
        std::size_t peak = 0;
        const auto start = Clock::now();
        while (pushing.LeastSent() < 40 * MiB && pushing.CountClosed() < pushing.Count() &&
               Clock::now() - start < 20s) {
            pushing.SendAll(block);
            trickling.SendAll({0x43});
            peak = std::max(peak, E2E::ResidentKiB(pid));
            std::this_thread::sleep_for(5ms);
        }
        peak = std::max(peak, E2E::ResidentKiB(pid));
        fmt::print("memory:      bodies announced at 60 MiB (12 trickled, 3 pushed): peak {:.1f} MiB resident "
                   "(x{:.1f} at rest); {} of the 3 pushed closed for want of budget\n",
                   peak / 1024.0, static_cast<double>(peak) / std::max<std::size_t>(1, restResident),
                   pushing.CountClosed());
    }

    // Outgoing conversations with a peer that accepts them and never answers.
    {
        const auto before = E2E::OpenDescriptors(pid);
        ::kill(honest.Pid(), SIGSTOP);
        for (int i = 0; i < 50; ++i) {
            victim.Command(Json{{"command", "SendText"}, {"ip", honest.Address()}, {"text", "unanswered"}});
        }
        const auto sent = Clock::now();
        std::size_t peak = 0;
        while (Clock::now() - sent < 20s) {
            const auto now = E2E::OpenDescriptors(pid);
            peak = std::max(peak, now);
            if (Clock::now() - sent > 1s && now <= before + 2) {
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        const auto back = Seconds(Clock::now() - sent);
        ::kill(honest.Pid(), SIGCONT);
        fmt::print("unanswered:  50 texts to a peer that never answers held up to {} descriptors ({} before); back "
                   "after {:.2f} s\n",
                   peak, before, back);
    }

    const auto after = MeasureTexts(honest, victim, 20);
    fmt::print("\nafterwards:  honest text median {:.2f} ms, {} lost; {:.1f} MiB resident\n", after.mMedian,
               after.mLost, E2E::ResidentKiB(pid) / 1024.0);
    return 0;
}

} // namespace

int main() {
    try {
        return Run();
    } catch (const std::exception& aError) {
        fmt::print(stderr, "attack: {}\n", aError.what());
        return 1;
    }
}
