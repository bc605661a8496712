#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A UDP socket of namespace aName bound to aPort, allowed to broadcast; -1 when it cannot be.
int DatagramSocketIn(const std::string& aName, std::uint16_t aPort) {
    return NetworkNamespaces::CallIn(aName, [aPort] {
        const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(aPort);
        if (::bind(socket, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0) {
            ::close(socket);
            return -1;
        }
        return socket;
    });
}

void SendDatagram(int aSocket, const std::string& aPayload, const std::string& aTo, std::uint16_t aPort) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(aPort);
    target.sin_addr.s_addr = htonl(HostOrder(aTo));
    ::sendto(aSocket, aPayload.data(), aPayload.size(), 0, reinterpret_cast<const sockaddr*>(&target), sizeof(target));
}

// How many datagrams equal to aPayload arrive: the first within aFirst, each next one within aQuiet of the last.
int CountDatagrams(int aSocket, const std::string& aPayload, std::chrono::milliseconds aFirst,
                   std::chrono::milliseconds aQuiet) {
    int count = 0;
    pollfd waiting{aSocket, POLLIN, 0};
    for (auto wait = aFirst; ::poll(&waiting, 1, static_cast<int>(wait.count())) > 0; wait = aQuiet) {
        char buffer[64];
        const auto size = ::recv(aSocket, buffer, sizeof(buffer), 0);
        count += size >= 0 && std::string(buffer, static_cast<std::size_t>(size)) == aPayload ? 1 : 0;
    }
    return count;
}

// A round to the interfaces reaches a host on the link once; a full round (the interface's broadcast address and
// the limited one) twice. The sending peer runs in its namespace, where its interface finder sees that namespace's
// interfaces.
TEST(Discovery, ARoundToTheInterfacesSendsOneRequestPerInterface) {
    SKIP_WITHOUT_NAMESPACES();
    NetworkNamespaces spaces(2);
    const int listener = DatagramSocketIn(spaces.Name(1), 32405);
    ASSERT_GE(listener, 0);
    const auto child = spaces.StartIn(spaces.Name(0), [] {
        const Configuration settings(32406, 32404, 32405, 5s, 60s, 2097152, 10485760, "Ping?", "Pong!");
        IPC::Wrappers::IOContext io(1);
        IPC::Utilities::IPs::IPFinder finder(io);
        UDPBroadcastContext context(io, settings, finder, [](std::uint32_t) {});
        UDPBroadcastClient client(context);
        client.BroadcastToInterfaces();
        io.GetContext().run_for(300ms);
        // Apart by more than the listener's quiet time, so that it counts the rounds apart.
        std::this_thread::sleep_for(1500ms);
        client.Broadcast();
        io.GetContext().run_for(300ms);
        return 0;
    });
    EXPECT_EQ(CountDatagrams(listener, "Ping?", 20s, 700ms), 1) << "a round to the interfaces";
    EXPECT_EQ(CountDatagrams(listener, "Ping?", 5s, 700ms), 2) << "a full round";
    EXPECT_EQ(NetworkNamespaces::Collect(child, std::chrono::steady_clock::now() + 20s), 0);
    ::close(listener);
}

// The server of one engine, built in a namespace and run on a worker of this process.
struct ServerIn {
    ServerIn(const std::string& aName, UDPBroadcastContext::CallbackKnownOnline aKnownOnline)
        : context(io, settings, finder, [](std::uint32_t) {}, std::move(aKnownOnline)) {
        NetworkNamespaces::CallIn(aName, [&] { server.emplace(context); });
        server->Receive();
        worker = std::thread([this] { io.Run(); });
    }
    ~ServerIn() {
        io.Stop();
        worker.join();
    }
    ServerIn(const ServerIn&) = delete;
    ServerIn& operator=(const ServerIn&) = delete;

    const Configuration settings{32406, 32404, 32405, 5s, 60s, 2097152, 10485760, "Ping?", "Pong!"};
    IPC::Wrappers::IOContext io{1};
    IPC::Utilities::IPs::IPFinder finder{io};
    UDPBroadcastContext context;
    std::optional<UDPBroadcastServer> server;
    std::thread worker;
};

// A peer known online is answered for its first request, when it asks twice at once (as a plain peer does at every
// round, once per broadcast address), and not for a lone request in between.
TEST(Discovery, APeerKnownOnlineIsAnsweredWhenItAsksTwiceAtOnce) {
    SKIP_WITHOUT_NAMESPACES();
    NetworkNamespaces spaces(2);
    const int asker = DatagramSocketIn(spaces.Name(1), 32404);
    ASSERT_GE(asker, 0);
    ServerIn engine(spaces.Name(0), [](std::uint32_t) { return true; });
    const auto server = spaces.Address(0);

    // Each count ends after a quiet spell longer than the window in which two requests count as one asking twice.
    SendDatagram(asker, "Ping?", server, 32405);
    EXPECT_EQ(CountDatagrams(asker, "Pong!", 1500ms, 1500ms), 1) << "the first request";
    SendDatagram(asker, "Ping?", server, 32405);
    EXPECT_EQ(CountDatagrams(asker, "Pong!", 1500ms, 1500ms), 0) << "a lone request";
    SendDatagram(asker, "Ping?", server, 32405);
    SendDatagram(asker, "Ping?", spaces.Broadcast(), 32405);
    EXPECT_EQ(CountDatagrams(asker, "Pong!", 1500ms, 1500ms), 1) << "a request sent twice at once";
    ::close(asker);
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
