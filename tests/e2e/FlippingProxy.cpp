/*
 * Puts a relay between a namespace and one target so that a single outgoing bit can be corrupted
 * in transit. The constructor opens the listener, learns its port, installs the nat rule that
 * needs that port, and only then starts the thread. Run accepts each redirected connection, pairs
 * it with an outer one in a Link and pumps both directions from one poll loop. The owner and that
 * thread share three atomics: mStop goes in, mFlipped and mRelayed come out. Teardown removes the
 * rule first, then stops and joins the loop.
 */
#include "e2e/FlippingProxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <list>
#include <stdexcept>
#include <vector>

#include "e2e/PeerProcess.hpp"

namespace E2E {

namespace {

// The relay's own connections leave from these ports, which the REDIRECT rule lets pass.
constexpr std::uint16_t FirstOwnPort = 20000;
// Gives ports 20000 to 20999. Run binds inside this range and Rule exempts the same one; if they
// differed, the relay's own connections would be redirected back into it.
constexpr std::uint16_t OwnPorts = 1000;
constexpr int PollMilliseconds = 100;

void BoundSends(int aSocket) {
    // A peer that stops reading cannot hold the relay for longer than this.
    const timeval timeout{5, 0};
    setsockopt(aSocket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
}

bool SendAll(int aSocket, const std::uint8_t* aBytes, std::size_t aLength) {
    while (aLength > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test program. One send may take only part of the bytes, hence the
        // loop.
        const auto sent = send(aSocket, aBytes, aLength, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        aBytes += sent;
        aLength -= static_cast<std::size_t>(sent);
    }
    return true;
}

sockaddr_in Endpoint(const std::string& aAddress, std::uint16_t aPort) {
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(aPort);
    if (inet_pton(AF_INET, aAddress.c_str(), &endpoint.sin_addr) != 1) {
        throw std::runtime_error("not an IPv4 address: " + aAddress);
    }
    return endpoint;
}

// One relayed connection: the engine's side (redirected here) and the relay's own to the target.
struct Link {
    // Run owns both descriptors and closes them when neither side is open for reading any more.
    int mInner = -1;
    int mOuter = -1;
    // Stream offset of the next byte to be read from mInner.
    std::uint64_t mOutgoing = 0;
    bool mInnerOpen = true;
    bool mOuterOpen = true;
};

} // namespace

FlippingProxy::FlippingProxy(parvel::test::NetworkNamespaces& aNamespaces, std::size_t aIndex,
                             const std::string& aTarget, std::uint16_t aPort, std::uint64_t aFlipAt)
    : mNamespaces(aNamespaces), mIndex(aIndex), mTarget(aTarget), mPort(aPort), mFlipAt(aFlipAt) {
    mListener = parvel::test::NetworkNamespaces::CallIn(mNamespaces.Name(mIndex), [] {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto local = Endpoint("127.0.0.1", 0);
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
            listen(listener, 16) != 0) {
            throw std::runtime_error("the relay cannot listen");
        }
        return listener;
    });
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    getsockname(mListener, reinterpret_cast<sockaddr*>(&bound), &length);
    mListenPort = ntohs(bound.sin_port);
    // A timed-out Wait holds no code and so also differs from 0. The listener is closed by hand
    // because no destructor runs after a throwing constructor.
    if (mNamespaces.Spawn(mNamespaces.Name(mIndex), Rule("-A")).Wait(std::chrono::seconds(10)) != 0) {
        close(mListener);
        throw std::runtime_error("iptables could not redirect to the relay");
    }
    // Its own connections must be opened from inside the namespace: the loop runs on a thread there.
    mThread =
        std::thread([this] { parvel::test::NetworkNamespaces::CallIn(mNamespaces.Name(mIndex), [this] { Run(); }); });
}

FlippingProxy::~FlippingProxy() {
    // Without the rule, new connections go straight to the target while the loop winds down. The
    // listener is closed after the join, since Run polls it until then.
    mNamespaces.Spawn(mNamespaces.Name(mIndex), Rule("-D")).Wait(std::chrono::seconds(10));
    mStop.store(true);
    mThread.join();
    close(mListener);
}

// Deleting needs the same specification as adding, so the target and both ports must stay
// unchanged between the two calls.
std::vector<std::string> FlippingProxy::Rule(const char* aAction) const {
    return {SystemProgram("iptables"),
            "-t",
            "nat",
            aAction,
            "OUTPUT",
            "-p",
            "tcp",
            "-d",
            mTarget,
            "--dport",
            std::to_string(mPort),
            "!",
            "--sport",
            std::to_string(FirstOwnPort) + ":" + std::to_string(FirstOwnPort + OwnPorts - 1),
            "-j",
            "REDIRECT",
            "--to-ports",
            std::to_string(mListenPort)};
}

void FlippingProxy::Run() {
    std::list<Link> links;
    std::uint16_t nextPort = 0;
    std::array<std::uint8_t, 64 * 1024> buffer{};
    const auto target = Endpoint(mTarget, mPort);
    while (!mStop.load()) {
        std::vector<pollfd> polled{{mListener, POLLIN, 0}};
        for (const auto& link : links) {
            // Entry 0 is the listener; link n has entries 1 + 2n and 2 + 2n. A descriptor of -1
            // makes poll skip the entry, which keeps these positions fixed for half-closed links.
            polled.push_back({link.mInnerOpen ? link.mInner : -1, POLLIN, 0});
            polled.push_back({link.mOuterOpen ? link.mOuter : -1, POLLIN, 0});
        }
        if (poll(polled.data(), polled.size(), PollMilliseconds) <= 0) {
            continue;
        }
        std::size_t index = 1;
        for (auto link = links.begin(); link != links.end(); index += 2) {
            // Outgoing (inner to outer) is where the byte is flipped.
            for (const bool outgoing : {true, false}) {
                const auto& events = polled[index + (outgoing ? 0 : 1)].revents;
                if (events == 0) {
                    continue;
                }
                const int from = outgoing ? link->mInner : link->mOuter;
                const int to = outgoing ? link->mOuter : link->mInner;
                const auto got = read(from, buffer.data(), buffer.size());
                if (got <= 0) {
                    // Its end closed: passed on as the end of that direction only.
                    shutdown(to, SHUT_WR);
                    (outgoing ? link->mInnerOpen : link->mOuterOpen) = false;
                    continue;
                }
                const auto length = static_cast<std::size_t>(got);
                if (outgoing) {
                    // With mFlipAt 100000 and reads of 65536 bytes, the first chunk ends too
                    // early; the second starts at 65536 and has the byte at index 34464. A
                    // connection that ends sooner leaves the flip to another.
                    if (!mFlipped.load() && link->mOutgoing <= mFlipAt && mFlipAt < link->mOutgoing + length) {
                        buffer[mFlipAt - link->mOutgoing] ^= 0x01;
                        mFlipped.store(true);
                    }
                    link->mOutgoing += length;
                }
                if (!SendAll(to, buffer.data(), length)) {
                    // Part of the chunk may already be sent, so the stream cannot be resumed and
                    // both directions are given up.
                    link->mInnerOpen = link->mOuterOpen = false;
                }
            }
            if (!link->mInnerOpen && !link->mOuterOpen) {
                close(link->mInner);
                close(link->mOuter);
                link = links.erase(link);
            } else {
                ++link;
            }
        }
        if ((polled[0].revents & POLLIN) != 0) {
            const int inner = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (inner < 0) {
                continue;
            }
            const int outer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int reuse = 1;
            setsockopt(outer, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
            // Ports rotate, so the 1001st link gets 20000 again; SO_REUSEADDR allows that while an
            // old connection is still in TIME_WAIT.
            auto own = Endpoint("0.0.0.0", static_cast<std::uint16_t>(FirstOwnPort + nextPort++ % OwnPorts));
            BoundSends(inner);
            // Must precede connect: on Linux the send timeout limits a blocking connect too.
            BoundSends(outer);
            if (bind(outer, reinterpret_cast<const sockaddr*>(&own), sizeof(own)) != 0 ||
                connect(outer, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0) {
                close(inner);
                close(outer);
                continue;
            }
            links.push_back(Link{inner, outer});
            mRelayed.fetch_add(1);
        }
    }
    for (const auto& link : links) {
        close(link.mInner);
        close(link.mOuter);
    }
}

} // namespace E2E
