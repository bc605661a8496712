#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/networking/Configuration.hpp"
#include "ipc/networking/udp/broadcasts/UDPBroadcastClient.hpp"
#include "ipc/networking/udp/broadcasts/UDPBroadcastContext.hpp"
#include "ipc/networking/udp/broadcasts/UDPBroadcastServer.hpp"
#include "ipc/utilities/ips/IPFinder.hpp"
#include "ipc/utilities/times/Timer.hpp"
#include "ipc/wrappers/IOContext.hpp"
#include "support/NetworkNamespaces.hpp"

namespace {

using namespace std::chrono_literals;
using IPC::Networking::Configuration;
using IPC::Networking::UDP::Broadcasts::UDPBroadcastClient;
using IPC::Networking::UDP::Broadcasts::UDPBroadcastContext;
using IPC::Networking::UDP::Broadcasts::UDPBroadcastServer;
using IPC::Utilities::Times::Timer;
using parvel::test::NetworkNamespaces;

// ThreadSanitizer cannot follow threads started in a child forked from a
// multi-threaded process: there, each peer runs its handlers on its own thread.
#if defined(__SANITIZE_THREAD__)
constexpr bool WorkerThreads = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool WorkerThreads = false;
#else
constexpr bool WorkerThreads = true;
#endif
#else
constexpr bool WorkerThreads = true;
#endif

// Exit codes of one peer's run.
constexpr int Heard = 0;
constexpr int NotHeard = 10;
constexpr int WrongReports = 11;
constexpr int SendFailed = 12;

struct Roles {
    bool client = true;
    bool server = true;
};

std::uint32_t HostOrder(const std::string& aDotted) {
    in_addr address{};
    inet_pton(AF_INET, aDotted.c_str(), &address);
    return ntohl(address.s_addr);
}

std::string Dotted(std::uint32_t aAddress) {
    in_addr address{htonl(aAddress)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return text;
}

// One peer, wired the way the broadcast manager wires it, on two workers:
// runs until every expected peer has been reported, then a few more rounds
// so that a second report of anyone would show. Says what went wrong on stderr.
int Discover(Roles aRoles, std::vector<std::uint32_t> aExpected, std::chrono::milliseconds aLimit) {
    constexpr auto Period = 100ms;
    constexpr auto Observe = 6 * Period;
    const Configuration settings(32406, 32404, 32405, 1s, 60s, 2097152, 10485760, "Ping?", "Pong!");

    IPC::Wrappers::IOContext io(2);
    IPC::Utilities::IPs::IPFinder finder(io);
    std::mutex mutex;
    std::vector<std::uint32_t> reported;
    std::optional<std::chrono::steady_clock::time_point> allHeard;
    std::atomic<int> sendErrors{0};
    UDPBroadcastContext context(io, settings, finder, [&](std::uint32_t aAddress) {
        std::lock_guard lock(mutex);
        reported.push_back(aAddress);
        if (!allHeard && std::ranges::all_of(aExpected, [&](auto aPeer) {
                return std::ranges::find(reported, aPeer) != reported.end();
            })) {
            allHeard = std::chrono::steady_clock::now();
        }
    });

    std::optional<UDPBroadcastServer> server;
    std::optional<UDPBroadcastClient> client;
    std::optional<Timer> broadcasts;
    const auto countErrors = [&sendErrors](const std::error_code& aError) {
        if (aError) {
            std::fprintf(stderr, "send failed: %s\n", aError.message().c_str());
            ++sendErrors;
        }
    };
    if (aRoles.server) {
        server.emplace(context);
    }
    if (aRoles.client) {
        client.emplace(context);
        broadcasts.emplace(
            io, Period, [&] { client->Broadcast(countErrors); }, true);
    }
    if (server) {
        server->Receive();
    }
    if (client) {
        client->Receive();
        client->Broadcast(countErrors);
        broadcasts->Start(false);
    }

    const auto deadline = std::chrono::steady_clock::now() + aLimit;
    Timer watch(
        io, 20ms,
        [&] {
            const auto now = std::chrono::steady_clock::now();
            std::lock_guard lock(mutex);
            if (now >= deadline || (allHeard && now - *allHeard >= Observe)) {
                io.Stop();
            }
        },
        false);
    watch.Start(false);
    if (WorkerThreads) {
        io.Run();
    } else {
        io.GetContext().run();
    }
    watch.Cancel();
    if (broadcasts) {
        broadcasts->Cancel();
    }

    std::string heard;
    for (const auto address : reported) {
        heard += " " + Dotted(address);
    }
    auto sortedReports = reported;
    auto sortedExpected = aExpected;
    std::ranges::sort(sortedReports);
    std::ranges::sort(sortedExpected);
    if (!allHeard) {
        std::fprintf(stderr, "within %lld ms this peer reported only:%s\n", static_cast<long long>(aLimit.count()),
                     heard.c_str());
        return NotHeard;
    }
    if (sortedReports != sortedExpected) {
        std::fprintf(stderr, "reports were:%s\n", heard.c_str());
        return WrongReports;
    }
    return sendErrors == 0 ? Heard : SendFailed;
}

// Runs one peer per namespace at the same time; returns their exit codes.
// The peers are forked one after another from this thread: see StartIn.
std::vector<int> RunPeers(NetworkNamespaces& aSpaces, const std::vector<Roles>& aRoles) {
    std::vector<pid_t> children;
    for (std::size_t i = 0; i < aRoles.size(); ++i) {
        std::vector<std::uint32_t> others;
        for (std::size_t j = 0; j < aRoles.size(); ++j) {
            if (j != i) {
                others.push_back(HostOrder(aSpaces.Address(j)));
            }
        }
        children.push_back(
            aSpaces.StartIn(aSpaces.Name(i), [&, i, others] { return Discover(aRoles[i], others, 10s); }));
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::vector<int> codes;
    for (const auto child : children) {
        codes.push_back(NetworkNamespaces::Collect(child, deadline));
    }
    return codes;
}

#define SKIP_WITHOUT_NAMESPACES()                                                                                      \
    if (!NetworkNamespaces::Available()) {                                                                             \
        GTEST_SKIP() << "network namespaces cannot be created here: " << NetworkNamespaces::UnavailableReason();       \
    }

TEST(Discovery, AClientHearsTheServerItAskedAndTheServerHearsTheClient) {
    SKIP_WITHOUT_NAMESPACES();
    NetworkNamespaces spaces(2);
    const auto codes =
        RunPeers(spaces, {Roles{.client = true, .server = false}, Roles{.client = false, .server = true}});
    EXPECT_EQ(codes, (std::vector<int>{Heard, Heard}));
}

TEST(Discovery, EveryPeerReportsEveryOtherOnceAndNeverItself) {
    SKIP_WITHOUT_NAMESPACES();
    for (const std::size_t count : {2, 3}) {
        SCOPED_TRACE(count);
        NetworkNamespaces spaces(count);
        const auto codes = RunPeers(spaces, std::vector<Roles>(count));
        EXPECT_EQ(codes, std::vector<int>(count, Heard));
    }
}

} // namespace
