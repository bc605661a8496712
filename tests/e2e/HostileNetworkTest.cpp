// A peer on a network where another host attacks it: forged discovery datagrams, packets from a stranger,
// error texts meant to flood or forge the log. The attacker is the test itself, working from a second namespace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <fmt/format.h>

#include "e2e/PeerTest.hpp"
#include "ipc/networking/messages/Messages.hpp"
#include "support/engine/FramedSocket.hpp"

namespace E2E {
namespace {

using parvel::test::NetworkNamespaces;
using namespace IPC::Networking::Messages;
using IPC::Networking::Packets::TypeMessage;
using Clock = std::chrono::steady_clock;

using HostileNetworkTest = PeerTest;

sockaddr_in SocketAddress(const std::string& aAddress, std::uint16_t aPort) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(aPort);
    ::inet_pton(AF_INET, aAddress.c_str(), &address.sin_addr);
    return address;
}

// The text of a whole file.
std::string ReadFile(const std::string& aPath) {
    std::ifstream in(aPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t CountLines(const std::string& aText, const std::function<bool(const std::string&)>& aMatch) {
    std::istringstream lines(aText);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        count += aMatch(line) ? 1 : 0;
    }
    return count;
}

// A hundred "Ping?"s from a hundred senders at once (addresses of the attacker's own, as a forger would use): the
// peer tests each of them over TCP, but a few at a time, and each address once.
TEST_F(HostileNetworkTest, AHundredForgedPingsOpenConnectionsAtABoundedPace) {
    NetworkNamespaces spaces(2);
    PeerProcess peer(spaces, 0);
    const auto& attacker = spaces.Name(1);
    std::vector<std::string> forged;
    for (int i = 0; i < 100; ++i) {
        forged.push_back(fmt::format("10.231.0.{}", 100 + i));
        const auto command = fmt::format("ip -n {} addr add {}/24 dev veth0", attacker, forged.back());
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Listens where the peer's tests arrive, then sends every forged "Ping?" in one burst.
    const int listener = NetworkNamespaces::CallIn(attacker, [&] {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        const auto any = SocketAddress("0.0.0.0", 32406);
        if (::bind(socket, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0 || ::listen(socket, 256) != 0) {
            ::close(socket);
            return -1;
        }
        const auto target = SocketAddress(peer.Address(), 32405);
        for (const auto& address : forged) {
            const int datagram = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const auto source = SocketAddress(address, 32404);
            ::bind(datagram, reinterpret_cast<const sockaddr*>(&source), sizeof(source));
            ::sendto(datagram, "Ping?", 5, 0, reinterpret_cast<const sockaddr*>(&target), sizeof(target));
            ::close(datagram);
        }
        return socket;
    });
    ASSERT_GE(listener, 0);
    const auto start = Clock::now();

    // Every connection the peer opens: when, and to which of the forged addresses. Closed at once, as a host that
    // is no peer would.
    std::map<std::string, int> tested;
    std::vector<Clock::duration> times;
    const auto deadline = start + 40s;
    while (Clock::now() < deadline) {
        pollfd waiting{listener, POLLIN, 0};
        const auto quiet = times.size() >= forged.size() ? 3000 : 500;
        if (::poll(&waiting, 1, quiet) <= 0) {
            if (times.size() >= forged.size()) {
                break;
            }
            continue;
        }
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        times.push_back(Clock::now() - start);
        sockaddr_in local{};
        socklen_t length = sizeof(local);
        ::getsockname(connection, reinterpret_cast<sockaddr*>(&local), &length);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text));
        ++tested[text];
        ::close(connection);
    }
    ::close(listener);

    std::map<long, int> perSecond;
    for (const auto at : times) {
        ++perSecond[std::chrono::duration_cast<std::chrono::seconds>(at).count()];
    }
    int peak = 0;
    for (const auto& [second, count] : perSecond) {
        peak = std::max(peak, count);
    }
    std::printf("forged pings: 100; connections: %zu over %.1f s; in the first second %d, at most %d in any second\n",
                times.size(), times.empty() ? 0.0 : std::chrono::duration<double>(times.back()).count(), perSecond[0],
                peak);

    EXPECT_EQ(tested.size(), forged.size());
    for (const auto& [address, count] : tested) {
        // An unanswered test comes back after about 1, 2, 4, 8, 16 s: a forged address costs a handful of
        // connections before it is forgotten, never more than the schedule's six tests.
        EXPECT_GE(count, 1) << address;
        EXPECT_LE(count, 6) << address;
        EXPECT_NE(std::find(forged.begin(), forged.end(), address), forged.end()) << address;
    }
    EXPECT_LE(peak, 20);
    // No OnError for any of them, and the peer serves on.
    EXPECT_TRUE(peer.Events("OnError").empty());
    EXPECT_EQ(peer.Command(Json{{"command", "GetPeerSelf"}})["ok"], true);
}

// From an address that never identified itself: texts, then error texts that are huge, that carry a line of their
// own, and that come by the thousand. Each is refused or only logged, nothing reaches the crash log (checked by
// the fixture), and what the log takes from this one host is cut, escaped and bounded.
TEST_F(HostileNetworkTest, AStrangersPacketsAreRefusedAndItsLogLinesBounded) {
    NetworkNamespaces spaces(2);
    PeerProcess peer(spaces, 0);
    const auto stranger = spaces.Address(1);
    constexpr std::size_t Huge = 4 << 20;
    const std::string forgedLine = "PID: 1 TID: 1 ../ipc/forged.cpp(1:1): FORGED";

    struct Outcome {
        std::size_t mRefused = 0;
        std::size_t mClosed = 0;
    };
    const auto outcome = NetworkNamespaces::CallIn(spaces.Name(1), [&] {
        Outcome result;
        asio::io_context context;
        const auto sendError = [&](const std::string& aBody) {
            auto connection = Parvel::Testing::FramedSocket::Connect(context, stranger, peer.Address(), 32406);
            Message error(new MessageError(Contents::ContentError(aBody)));
            connection.Write(error);
            result.mClosed += connection.ReadsEndOfFile() ? 1 : 0;
        };
        for (int i = 0; i < 4; ++i) {
            sendError("x\n" + forgedLine + "\n" + std::string(Huge, 'A'));
        }
        for (int i = 0; i < 100; ++i) {
            auto connection = Parvel::Testing::FramedSocket::Connect(context, stranger, peer.Address(), 32406);
            Message text(new MessageText(Contents::ContentText("hello from nowhere")));
            connection.Write(text);
            const auto answer = connection.Read();
            result.mRefused += answer && answer->GetType() == static_cast<std::uint8_t>(TypeMessage::EROR) ? 1 : 0;
        }
        for (int i = 0; i < 1000; ++i) {
            sendError("E");
        }
        return result;
    });
    EXPECT_EQ(outcome.mRefused, 100U);
    EXPECT_EQ(outcome.mClosed, 1004U);
    EXPECT_EQ(peer.Command(Json{{"command", "GetPeerSelf"}})["ok"], true);
    EXPECT_TRUE(peer.Events("OnReceiveText").empty());
    EXPECT_TRUE(peer.Events("OnError").empty());

    const std::string logPath = peer.Lines().front().value("log", "");
    ASSERT_EQ(peer.Stop(), 0);
    const auto log = ReadFile(logPath);
    const auto errors =
        CountLines(log, [](const std::string& aLine) { return aLine.find(": Error: ") != std::string::npos; });
    const auto refusals = CountLines(log, [&](const std::string& aLine) {
        return aLine.find("Refused a message of type 'TEXT' from '" + stranger + "'") != std::string::npos;
    });
    std::printf("attack: 100 texts, 4 error texts of %zu bytes, 1000 small ones; log %zu bytes, %zu refusal and %zu "
                "error lines\n",
                Huge, log.size(), refusals, errors);
    EXPECT_LT(log.size(), 256U * 1024U);
    EXPECT_LE(errors + refusals, 25U);
    EXPECT_GE(errors + refusals, 1U);
    EXPECT_EQ(CountLines(log, [&](const std::string& aLine) { return aLine.rfind(forgedLine, 0) == 0; }), 0U);
    // The four huge ones were logged first, each on one line, cut, with the line feed made visible.
    EXPECT_EQ(CountLines(log,
                         [&](const std::string& aLine) {
                             return aLine.find(": Error: x\\n" + forgedLine + "\\nAAAA") != std::string::npos &&
                                    aLine.find("more bytes]") != std::string::npos && aLine.size() < 512;
                         }),
              4U);
}

// A text or an announcement that cannot go out ends with FAILED for its GUID: nobody listening at the address, or
// nobody there at all.
TEST_F(HostileNetworkTest, UndeliverableTextsEndWithFailed) {
    NetworkNamespaces spaces(2);
    PeerProcess peer(spaces, 0);
    struct Case {
        std::string mAddress;
        std::string mCommand;
    };
    // The second namespace runs no peer: its address refuses. Nobody has 10.231.0.77: the attempt times out.
    const std::vector<Case> cases{
        {spaces.Address(1), "SendText"}, {"10.231.0.77", "SendText"}, {spaces.Address(1), "SendFileInfo"}};
    std::vector<Json> guids;
    for (const auto& [address, command] : cases) {
        auto call = Json{{"command", command}, {"ip", address}};
        if (command == "SendText") {
            call["text"] = "anyone there?";
        } else {
            call["path"] = "/nonexistent/file";
        }
        guids.push_back(peer.Call(call)["mGuid"]);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto failed = peer.WaitEvent(
            "OnChangeMessageStatus",
            [&](const Json& aEvent) {
                return aEvent["status"]["mGuid"] == guids[i] && aEvent["status"]["mType"] == "FAILED";
            },
            15s);
        ASSERT_TRUE(failed) << cases[i].mAddress << " " << cases[i].mCommand;
        EXPECT_EQ((*failed)["peer"]["mIp"], cases[i].mAddress);
        EXPECT_EQ((*failed)["peer"]["mOs"], "UNKNOWN");
    }
    peer.Drain(500ms);
    for (const auto& guid : guids) {
        std::size_t failures = 0;
        for (const auto& event : peer.Events("OnChangeMessageStatus")) {
            failures += event["status"]["mGuid"] == guid && event["status"]["mType"] == "FAILED" ? 1 : 0;
            EXPECT_FALSE(event["status"]["mGuid"] == guid && event["status"]["mType"] == "SENT");
        }
        EXPECT_EQ(failures, 1U);
    }
    EXPECT_TRUE(peer.Events("OnSendText").empty());
}

} // namespace
} // namespace E2E
