#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/NetworkNamespaces.hpp"

namespace E2E {

// A hostile host in a namespace of its own: it opens plain connections to a peer's engine port, from one or
// several addresses of its interface, and holds them, trickles bytes on them, or watches them being closed.
// Every connect gives up after a bounded time; the sockets close with the object.
class Attacker {
public:
    // The host of aIndex in aNamespaces; aExtraAddresses more addresses on its interface (10.231.0.100, .101, ...),
    // for attacks from several addresses at once.
    Attacker(parvel::test::NetworkNamespaces& aNamespaces, std::size_t aIndex, std::size_t aExtraAddresses = 0);
    ~Attacker();
    Attacker(const Attacker&) = delete;
    Attacker& operator=(const Attacker&) = delete;

    // Opens up to aCount connections to aTarget's engine port, from its addresses in turn, and sends aFirst on
    // each. Stops early after aTime. Returns how many are connected now.
    std::size_t Open(const std::string& aTarget, std::size_t aCount, const std::vector<std::uint8_t>& aFirst,
                     std::chrono::milliseconds aTime = std::chrono::seconds(20));
    // Sends what fits of aBytes on every open connection without waiting (errors ignored: a closed one is what
    // an attack expects).
    void SendAll(const std::vector<std::uint8_t>& aBytes);
    // The fewest bytes sent so far on any connection that is still open (after the first bytes of Open).
    std::size_t LeastSent();
    // How many of the connections the peer has closed by now.
    std::size_t CountClosed();
    std::size_t Count() const { return mSockets.size(); }
    void CloseAll();

    // The metadata of a packet of aType that announces a body of aSize bytes.
    static std::vector<std::uint8_t> Metadata(std::uint8_t aType, std::uint64_t aSize);

private:
    parvel::test::NetworkNamespaces& mNamespaces;
    std::string mNamespace;
    std::vector<std::string> mAddresses;
    std::vector<int> mSockets;
    std::vector<bool> mClosed;
    std::vector<std::size_t> mSent;
};

// What a process holds: its open descriptors and its resident memory in KiB (0 when it is gone).
std::size_t OpenDescriptors(pid_t aPid);
std::size_t ResidentKiB(pid_t aPid);

// Raises this process's soft descriptor limit to its hard limit while it lives: an attacker needs more sockets
// than a peer may hold.
class MoreDescriptors {
public:
    MoreDescriptors();
    ~MoreDescriptors();
    MoreDescriptors(const MoreDescriptors&) = delete;
    MoreDescriptors& operator=(const MoreDescriptors&) = delete;

private:
    std::uint64_t mSoft;
};

} // namespace E2E
