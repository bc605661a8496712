#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ipc/networking/tcp/clients/TCPClient.hpp"

namespace IPC::Networking::Managers {

// Connections of finished conversations, kept a moment for the next conversation with the same peer, so that a
// burst of texts pays one connect (and, encrypted, one TLS handshake) instead of one each. A peer's engine answers
// message after message on one connection until EOS; a kept connection's EOS goes when nothing has taken it within
// KeepFor (well within the peer's patience for its next message). A peer has at most KeptPerPeer of them waiting
// (as many as conversations run with one address at once, so that a folder's files, sixteen at a time, go on
// connections already open), and all peers together at most KeptInAll, so that peers who never close cannot
// make this machine hold more.
// Thread-safe; every handle it gives out is the only one.
class KeptConnections : public std::enable_shared_from_this<KeptConnections> {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds KeepFor{1000};
    static constexpr std::size_t KeptPerPeer = 16;
    static constexpr std::size_t KeptInAll = 32;

    // Always owned through a std::shared_ptr: the waits of kept connections hold it weakly.
    static std::shared_ptr<KeptConnections> Make();

    // Keeps aClient, the connection of a conversation with aIp whose answers are all in; false (and nothing
    // kept) when the peer, or all peers together, have as many waiting already.
    bool Keep(const std::string& aIp, const TCP::Clients::TCPClient& aClient);
    // The connection kept last for aIp, if one is still waiting.
    std::optional<TCP::Clients::TCPClient> Take(const std::string& aIp);

private:
    struct Kept {
        std::uint64_t mId;
        TCP::Clients::TCPClient mClient;
        Clock::time_point mSince;
    };

    KeptConnections() = default;
    // Ends the kept connection aId of aIp with EOS, unless it was taken meanwhile.
    void Expire(const std::string& aIp, std::uint64_t aId);

    std::mutex mMutex;
    std::multimap<std::string, Kept> mKept;
    std::uint64_t mNextId = 0;
};

} // namespace IPC::Networking::Managers
