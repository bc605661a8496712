/*
 * Tests the support class that creates Linux network namespaces, with real sockets and processes.
 * BoundSocketIn opens receivers inside a namespace, SendTo runs in a child inside another one, and
 * Receive reads the result in the test process. Further tests cover the exit codes of RunIn, the
 * pipes of spawned programs, and the cleanup when a NetworkNamespaces object goes out of scope.
 * Where namespaces are not available, the tests are skipped instead of failing.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/NetworkNamespaces.hpp"

namespace {

using parvel::test::NetworkNamespaces;
using namespace std::chrono_literals;

constexpr std::uint16_t Port = 41234;

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would go on.
#define SKIP_WITHOUT_NAMESPACES()                                                                                      \
    if (!NetworkNamespaces::Available()) {                                                                             \
        GTEST_SKIP() << NetworkNamespaces::UnavailableReason();                                                        \
    }

// A UDP socket bound to aPort on every address of namespace aName.
int BoundSocketIn(const std::string& aName, std::uint16_t aPort) {
    // A socket belongs to the network namespace it was created in, so the returned descriptor
    // still receives there when the test process reads it from outside. The caller has to close
    // it.
    return NetworkNamespaces::CallIn(aName, [aPort] {
        const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(aPort);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (descriptor < 0 || ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            throw std::system_error(errno, std::generic_category(), "bind");
        }
        return descriptor;
    });
}

// The next datagram's text, or nothing within a few seconds.
std::optional<std::string> Receive(int aDescriptor) {
    pollfd descriptor{aDescriptor, POLLIN, 0};
    if (::poll(&descriptor, 1, 5000) != 1) {
        return std::nullopt;
    }
    char buffer[512];
    const auto count = ::recv(aDescriptor, buffer, sizeof(buffer), 0);
    // An empty datagram gives an empty string, which differs from nullopt for a timeout or an
    // error.
    return count < 0 ? std::nullopt : std::optional<std::string>(std::string(buffer, static_cast<std::size_t>(count)));
}

// Child side: sends aText to aAddress:Port from inside the namespace.
int SendTo(const std::string& aAddress, const std::string& aText) {
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Without SO_BROADCAST, Linux refuses to send to a broadcast address.
    int enable = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_BROADCAST, &enable, sizeof(enable));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Port);
    ::inet_pton(AF_INET, aAddress.c_str(), &address.sin_addr);
    const auto sent =
        ::sendto(descriptor, aText.data(), aText.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // The return value becomes the result of RunIn, so 1 makes the ASSERT_EQ in the test fail, and
    // perror leaves the reason on stderr.
    if (sent != static_cast<ssize_t>(aText.size())) {
        std::perror(("sendto " + aAddress).c_str());
        return 1;
    }
    ::close(descriptor);
    return 0;
}

// Gone, or a zombie that nobody reaps (PID 1 in a container may not).
bool Ended(pid_t aPid) {
    // The file starts with the PID, the command name in parentheses and the state letter, where Z
    // marks a zombie. If it can't be read, the process is gone.
    std::ifstream status(std::filesystem::path("/proc") / std::to_string(aPid) / "stat");
    std::string pid, command, state;
    if (!(status >> pid >> command >> state)) {
        return true;
    }
    return state == "Z";
}

TEST(NetworkNamespaces, PeersReachEachOtherByAddressAndByLimitedBroadcast) {
    SKIP_WITHOUT_NAMESPACES();
    for (const std::size_t count : {2u, 3u}) {
        SCOPED_TRACE(count);
        NetworkNamespaces spaces(count);
        std::vector<int> sockets;
        // Namespace 0 only sends, so sockets[0] belongs to namespace 1. The receivers are bound
        // before anything is sent, because a datagram to an unbound port is lost.
        for (std::size_t i = 1; i < count; ++i) {
            sockets.push_back(BoundSocketIn(spaces.Name(i), Port));
        }

        ASSERT_EQ(spaces.RunIn(spaces.Name(0), [&] { return SendTo(spaces.Address(1), "direct"); }), 0);
        EXPECT_EQ(Receive(sockets[0]), "direct");

        // Each broadcast carries its own address as text, so the two rounds can't be confused.
        // With three namespaces, a "direct" datagram that also reached the third would be read
        // here first and fail the comparison.
        for (const auto& broadcast : {std::string("255.255.255.255"), spaces.Broadcast()}) {
            ASSERT_EQ(spaces.RunIn(spaces.Name(0), [&] { return SendTo(broadcast, broadcast); }), 0);
            for (const int socket : sockets) {
                EXPECT_EQ(Receive(socket), broadcast);
            }
        }
        for (const int socket : sockets) {
            ::close(socket);
        }
    }
}

TEST(NetworkNamespaces, RunInReportsHowTheChildEnded) {
    SKIP_WITHOUT_NAMESPACES();
    NetworkNamespaces spaces(1);
    struct Case {
        const char* name;
        std::function<int()> function;
        std::chrono::milliseconds timeout;
        int expected;
    };
    // A child killed by a signal is reported as 128 + its number, as shells do: SIGKILL is 9, so
    // 137 is expected. The timeout case never returns by itself and gets only 200 ms.
    const std::vector<Case> cases = {
        {"result", [] { return 7; }, 10s, 7},
        {"exception", []() -> int { throw std::runtime_error("expected by the test"); }, 10s,
         NetworkNamespaces::ExitThrew},
        {"signal", [] { return ::raise(SIGKILL); }, 10s, 128 + SIGKILL},
        {"timeout",
         [] {
             while (true) {
                 ::pause();
             }
             return 0;
         },
         200ms, NetworkNamespaces::ExitTimedOut},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(spaces.RunIn(spaces.Name(0), test.function, test.timeout), test.expected);
    }
    // The function would return 0, so the expected code shows that it was not taken for a success.
    EXPECT_EQ(spaces.RunIn("parvel-no-such-namespace", [] { return 0; }), NetworkNamespaces::ExitSetnsFailed);
}

TEST(NetworkNamespaces, SpawnedProgramsRunInsideWithTheirInputAndOutput) {
    SKIP_WITHOUT_NAMESPACES();
    NetworkNamespaces spaces(2);

    auto& echo = spaces.Spawn(spaces.Name(1), {"cat"});
    // "second" has no newline, so it counts as a line only once the output ends. Closing the input
    // makes cat finish, which ends its output; after that ReadLine gives nullopt.
    ASSERT_TRUE(echo.Write("first line\nsecond"));
    EXPECT_EQ(echo.ReadLine(5s), "first line");
    echo.CloseInput();
    EXPECT_EQ(echo.ReadLine(5s), "second");
    EXPECT_EQ(echo.ReadLine(5s), std::nullopt);
    EXPECT_EQ(echo.Wait(5s), 0);

    // /proc/self/net shows the namespace of the reader.
    auto& devices = spaces.Spawn(spaces.Name(1), {"cat", "/proc/self/net/dev"});
    bool veth = false;
    // Reads on to the end even after a match, so that cat can write all its output and exit with
    // 0.
    while (const auto line = devices.ReadLine(5s)) {
        veth = veth || line->find(spaces.Interface(1) + ":") != std::string::npos;
    }
    EXPECT_TRUE(veth);
    EXPECT_EQ(devices.Wait(5s), 0);

    // A program that can't be started is reported by Spawn itself, not by an exit code later.
    EXPECT_THROW(spaces.Spawn(spaces.Name(0), {"parvel-no-such-program"}), std::system_error);
}

TEST(NetworkNamespaces, CleanupRemovesNamespacesAndEndsEveryProcessInThem) {
    SKIP_WITHOUT_NAMESPACES();
    std::vector<std::string> names;
    // Both PIDs are kept outside the block, since they are checked after its end has destroyed the
    // namespaces and the process objects.
    pid_t spawned = 0;
    pid_t descendant = 0;
    {
        NetworkNamespaces spaces(3);
        // Two objects live at the same time to show that their names don't collide, although both
        // belong to the same process.
        NetworkNamespaces other(2);
        for (std::size_t i = 0; i < spaces.Count(); ++i) {
            names.push_back(spaces.Name(i));
            EXPECT_NE(spaces.Name(i).find(std::to_string(::getpid())), std::string::npos);
            for (std::size_t j = 0; j < other.Count(); ++j) {
                EXPECT_NE(spaces.Name(i), other.Name(j));
            }
        }
        // A shell that leaves a background child behind, as a crashed peer might.
        auto& shell = spaces.Spawn(spaces.Name(2), {"sh", "-c", "sleep 600 & echo $!; wait"});
        spawned = shell.GetPid();
        const auto line = shell.ReadLine(5s);
        ASSERT_TRUE(line);
        descendant = static_cast<pid_t>(std::stol(*line));
        // Without this check, a sleep that had never run would pass as cleaned up below.
        EXPECT_FALSE(Ended(descendant));
    }
    for (const auto& name : names) {
        EXPECT_FALSE(std::filesystem::exists("/run/netns/" + name)) << name;
    }
    EXPECT_TRUE(Ended(spawned));
    // The shell has to be gone as soon as the block ends, but its background child gets up to 5
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!Ended(descendant) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(Ended(descendant));
}

} // namespace
