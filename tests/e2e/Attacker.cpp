/*
 * Opens plain TCP connections from inside a network namespace and tracks them in three parallel
 * vectors: socket, closed flag and bytes sent. Open fills them, and SendAll and LeastSent skip
 * entries flagged closed. The flag is set in CountClosed alone, so a closure by the peer goes
 * unnoticed until that runs. A flagged entry keeps its descriptor until CloseAll. Separate helpers
 * read a process's figures from /proc and lift this process's descriptor limit.
 */
#include "e2e/Attacker.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>

namespace E2E {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t EnginePort = 32406;
constexpr int ConnectTimeoutMs = 2000;

// A connected socket from aFrom to aTo, or -1.
int Connect(const std::string& aFrom, const std::string& aTo) {
    // Non-blocking, so that connect returns at once and the poll below bounds the wait.
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, aFrom.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(EnginePort);
    ::inet_pton(AF_INET, aTo.c_str(), &remote.sin_addr);
    if (::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        ::close(socket);
        return -1;
    }
    if (::connect(socket, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0 && errno != EINPROGRESS) {
        ::close(socket);
        return -1;
    }
    // A socket turns writable when its connect fails as well as when it succeeds; SO_ERROR tells
    // the two apart.
    pollfd wait{socket, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof(error);
    if (::poll(&wait, 1, ConnectTimeoutMs) != 1 || ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
        error != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

std::size_t SendSome(int aSocket, const std::vector<std::uint8_t>& aBytes) {
    if (aBytes.empty()) {
        return 0;
    }
    // MSG_NOSIGNAL keeps a connection the peer has closed from ending this process with SIGPIPE.
    // Errors and a full send buffer both count as 0 bytes.
    const auto sent = ::send(aSocket, aBytes.data(), aBytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return sent > 0 ? static_cast<std::size_t>(sent) : 0;
}

} // namespace

Attacker::Attacker(parvel::test::NetworkNamespaces& aNamespaces, std::size_t aIndex, std::size_t aExtraAddresses)
    : mNamespaces(aNamespaces), mNamespace(aNamespaces.Name(aIndex)), mAddresses{aNamespaces.Address(aIndex)} {
    for (std::size_t i = 0; i < aExtraAddresses; ++i) {
        const auto address = fmt::format("10.231.0.{}", 100 + i);
        auto& ip =
            mNamespaces.Spawn(mNamespace, {"ip", "addr", "add", address + "/24", "dev", aNamespaces.Interface(aIndex)});
        // The address has to be on the interface before Connect can bind to it.
        if (ip.Wait(std::chrono::seconds(10)) != 0) {
            throw std::runtime_error("could not add " + address + " in " + mNamespace);
        }
        mAddresses.push_back(address);
    }
}

Attacker::~Attacker() {
    CloseAll();
}

std::size_t Attacker::Open(const std::string& aTarget, std::size_t aCount, const std::vector<std::uint8_t>& aFirst,
                           std::chrono::milliseconds aTime) {
    const auto end = Clock::now() + aTime;
    // A socket belongs to the network namespace it was created in, so the connects must run inside
    // this one.
    parvel::test::NetworkNamespaces::CallIn(mNamespace, [&] {
        for (std::size_t i = 0; i < aCount && Clock::now() < end; ++i) {
            // With 12 addresses, attempts 0 and 12 both leave from the first. A failed attempt
            // still uses up its turn, so fewer than aCount may open.
            const int socket = Connect(mAddresses[i % mAddresses.size()], aTarget);
            if (socket < 0) {
                continue;
            }
            SendSome(socket, aFirst);
            mSockets.push_back(socket);
            mClosed.push_back(false);
            mSent.push_back(0);
        }
    });
    // Covers the connections of earlier calls too, not just this one's.
    return mSockets.size() - CountClosed();
}

void Attacker::SendAll(const std::vector<std::uint8_t>& aBytes) {
    for (std::size_t i = 0; i < mSockets.size(); ++i) {
        if (!mClosed[i]) {
            mSent[i] += SendSome(mSockets[i], aBytes);
        }
    }
}

std::size_t Attacker::LeastSent() {
    // Refreshes the flags first, so that a connection the peer has closed does not hold the
    // minimum down.
    CountClosed();
    // Stays at SIZE_MAX when no connection is open, which ends a wait for any lower amount.
    std::size_t least = SIZE_MAX;
    for (std::size_t i = 0; i < mSockets.size(); ++i) {
        if (!mClosed[i]) {
            least = std::min(least, mSent[i]);
        }
    }
    return least;
}

std::size_t Attacker::CountClosed() {
    std::size_t closed = 0;
    for (std::size_t i = 0; i < mSockets.size(); ++i) {
        if (!mClosed[i]) {
            std::uint8_t byte = 0;
            // A quiet open connection gives EAGAIN here instead of blocking. Once set, a flag
            // stays set and its socket is not read again.
            const auto got = ::recv(mSockets[i], &byte, 1, MSG_DONTWAIT);
            // An end of stream or a reset: the peer closed it. (An engine never answers these connections.)
            mClosed[i] = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        }
        closed += mClosed[i] ? 1 : 0;
    }
    return closed;
}

void Attacker::CloseAll() {
    for (const int socket : mSockets) {
        ::close(socket);
    }
    mSockets.clear();
    mClosed.clear();
    mSent.clear();
}

std::vector<std::uint8_t> Attacker::Metadata(std::uint8_t aType, std::uint64_t aSize) {
    // 16 filler bytes, the type, then the size with its lowest byte first: 100 becomes 0x64 and
    // seven zeros, 25 bytes in all.
    std::vector<std::uint8_t> metadata(16, 0x5a);
    metadata.push_back(aType);
    for (int i = 0; i < 8; ++i) {
        metadata.push_back(static_cast<std::uint8_t>(aSize >> (8 * i)));
    }
    return metadata;
}

std::size_t OpenDescriptors(pid_t aPid) {
    std::error_code error;
    std::filesystem::directory_iterator folder(fmt::format("/proc/{}/fd", aPid), error);
    return error ? 0 : static_cast<std::size_t>(std::distance(folder, std::filesystem::directory_iterator()));
}

std::size_t ResidentKiB(pid_t aPid) {
    std::ifstream status(fmt::format("/proc/{}/status", aPid));
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            // Skips the six characters of the label; stoul passes over the blanks and stops before
            // the unit.
            return std::stoul(line.substr(6));
        }
    }
    return 0;
}

MoreDescriptors::MoreDescriptors() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Kept for the destructor to restore.
    mSoft = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

MoreDescriptors::~MoreDescriptors() {
    // Reads the limits afresh so that the hard one is written back as it stands.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = mSoft;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace E2E
