// liveness - how soon a peer that vanished without a goodbye shows offline, and what noticing it costs.
//
//   sudo build/release/benchmarks/bench_liveness [ROUNDS]
//
// Two network namespaces joined by a veth: an observer and a subject (both parvel-peer). Each round the subject
// is killed (SIGKILL, no goodbye) and the observer's OnPeerUpdate with mOnline false is timed, then the subject
// is started again and the time until the observer shows it online is taken. Afterwards the observer's traffic
// with the subject at rest is counted for a minute (iptables counters in the observer's namespace), twice: with
// discovery heard as usual, and with the subject's broadcasts dropped (a peer on another subnet, added by hand),
// where only the silence probes keep it known. Figures, not pass/fail; the exit code only tells whether the run
// itself worked.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "e2e/PeerProcess.hpp"

namespace {

using namespace std::chrono_literals;
using E2E::Json;
using E2E::PeerProcess;
using E2E::SystemProgram;
using parvel::test::NetworkNamespaces;
using Clock = std::chrono::steady_clock;

constexpr auto RestPeriod = 60s;

std::function<bool(const Json&)> PeerState(const std::string& aIp, bool aOnline, std::size_t aSkip) {
    return [=, skip = aSkip](const Json& aEvent) mutable {
        if (skip > 0) {
            --skip;
            return false;
        }
        return aEvent["peer"]["mIp"] == aIp && aEvent["peer"]["mOnline"] == aOnline;
    };
}

// Runs a shell command in the namespace of aIndex and returns its output.
std::string RunIn(NetworkNamespaces& aSpaces, std::size_t aIndex, const std::string& aCommand) {
    auto& process = aSpaces.Spawn(aSpaces.Name(aIndex), {SystemProgram("sh"), "-c", aCommand});
    std::string output;
    while (const auto line = process.ReadLine(10s)) {
        output += *line + "\n";
    }
    if (process.Wait(10s) != 0) {
        throw std::runtime_error("failed: " + aCommand);
    }
    return output;
}

struct Bytes {
    std::uint64_t mUdp = 0;
    std::uint64_t mTcp = 0;
};

// The bytes that the counting rules saw since they were zeroed, both directions.
Bytes Counted(NetworkNamespaces& aSpaces, std::size_t aIndex) {
    const auto table = RunIn(aSpaces, aIndex, fmt::format("'{}' -L -v -x -n", SystemProgram("iptables")));
    Bytes bytes;
    // Only the counting rules, which have no target; the DROP rule sees the same packets again. Some versions
    // show the protocol by number.
    const std::regex rule(R"(^\s*\d+\s+(\d+)\s+(tcp|udp|6|17)\s)");
    std::smatch match;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, match, rule)) {
            (match[2] == "tcp" || match[2] == "6" ? bytes.mTcp : bytes.mUdp) += std::stoull(match[1]);
        }
    }
    return bytes;
}

Bytes AtRest(NetworkNamespaces& aSpaces, PeerProcess& aObserver) {
    RunIn(aSpaces, 0, fmt::format("'{}' -Z", SystemProgram("iptables")));
    aObserver.Drain(RestPeriod);
    return Counted(aSpaces, 0);
}

double Median(std::vector<double> aValues) {
    std::ranges::sort(aValues);
    return aValues.empty() ? 0 : aValues[aValues.size() / 2];
}

int Run(int aRounds) {
    NetworkNamespaces spaces(2);
    PeerProcess observer(spaces, 0);
    auto subject = std::make_unique<PeerProcess>(spaces, 1);
    const auto address = subject->Address();
    if (!observer.WaitForPeer(*subject, 75s)) {
        throw std::runtime_error("the observer never found the subject");
    }
    std::vector<double> offline;
    std::vector<double> online;
    for (int round = 0; round < aRounds; ++round) {
        // Kills at a random point of the subject's broadcast period, as a crash would.
        observer.Drain(std::chrono::milliseconds(1000 + std::rand() % 5000));
        const auto killed = Clock::now();
        subject->Kill();
        const auto shown = observer.WaitEvent("OnPeerUpdate",
                                              PeerState(address, false, observer.Events("OnPeerUpdate").size()), 60s);
        if (!shown) {
            throw std::runtime_error("the killed subject was never shown offline");
        }
        offline.push_back(std::chrono::duration<double>(Clock::now() - killed).count());
        subject.reset();
        // Counted from the start of the process: the observer may show it online before it reports ready.
        const auto started = Clock::now();
        subject = std::make_unique<PeerProcess>(spaces, 1);
        if (!observer.WaitEvent("OnPeerUpdate", PeerState(address, true, observer.Events("OnPeerUpdate").size()),
                                60s)) {
            throw std::runtime_error("the restarted subject was never shown online");
        }
        online.push_back(std::chrono::duration<double>(Clock::now() - started).count());
        fmt::print("round {}: offline after {:.2f} s, online again {:.2f} s after its start\n", round + 1,
                   offline.back(), online.back());
    }
    fmt::print("killed -> offline: median {:.2f} s, worst {:.2f} s ({} rounds)\n", Median(offline),
               *std::ranges::max_element(offline), aRounds);
    fmt::print("restart -> online: median {:.2f} s, worst {:.2f} s\n", Median(online),
               *std::ranges::max_element(online));

    // The exchanges of the last restart are over before counting starts.
    observer.Drain(20s);
    const auto iptables = SystemProgram("iptables");
    RunIn(
        spaces, 0,
        fmt::format("'{0}' -I INPUT -i {1} -p tcp && '{0}' -I OUTPUT -o {1} -p tcp && '{0}' -I INPUT -i {1} -p udp && "
                    "'{0}' -I OUTPUT -o {1} -p udp",
                    iptables, spaces.Interface(0)));
    const auto heard = AtRest(spaces, observer);
    // The subject's broadcasts no longer reach the observer: only probes and their answers keep it known.
    RunIn(spaces, 0, fmt::format("'{}' -A INPUT -p udp -j DROP", iptables));
    const auto unheard = AtRest(spaces, observer);
    const auto perMinute = [](std::uint64_t aBytes) { return aBytes * 60s / RestPeriod; };
    fmt::print("at rest, broadcasts heard:   UDP {} B/min, TCP {} B/min (the TCP is what probing costs)\n",
               perMinute(heard.mUdp), perMinute(heard.mTcp));
    fmt::print("at rest, broadcasts dropped: UDP {} B/min, TCP {} B/min (all of the TCP is probes and answers)\n",
               perMinute(unheard.mUdp), perMinute(unheard.mTcp));
    const auto offlineEvents = std::ranges::count_if(observer.Events("OnPeerUpdate"), [&](const Json& aEvent) {
        return aEvent["peer"]["mIp"] == address && aEvent["peer"]["mOnline"] == false;
    });
    fmt::print("offline events for the live subject while its broadcasts were dropped: {}\n",
               offlineEvents - aRounds);
    return 0;
}

} // namespace

int main(int aCount, char** aArguments) {
    try {
        return Run(aCount > 1 ? std::max(1, std::atoi(aArguments[1])) : 5);
    } catch (const std::exception& aError) {
        fmt::print(stderr, "liveness: {}\n", aError.what());
        return 1;
    }
}
