#pragma once

#include <atomic>
#include <cstdint>

#include "ipc/networking/tcp/clients/TCPClient.hpp"
#include "ipc/utilities/patterns/UnCopyable.hpp"

namespace IPC::Networking::Managers {
class ManagerCore;
} // namespace IPC::Networking::Managers

namespace IPC::Networking::TCP::Servers {

class ServerDispatcher;

// Drives the conversations on accepted connections: receive, answer, repeat, until the peer sends EOS or an
// error, or the connection fails (see ServerConnection). File data is written through the core's file-transfer
// manager; every connection is a stream of its own there.
class ServerProcessor : public Utilities::Patterns::UnCopyable {
public:
    ServerProcessor(ServerDispatcher& aDispatcher, Managers::ManagerCore& aManagerCore);
    ~ServerProcessor() override = default;

    void Process(Clients::TCPClient&& aClient);
    // A connection to the encrypted port: the TLS handshake first, then the peer's key decides (see
    // Security::ManagerSecurity), then the same conversation as on the plain port.
    void ProcessEncrypted(Clients::TCPClient&& aClient);

private:
    void Converse(Clients::TCPClient&& aClient);

    ServerDispatcher& mDispatcher;
    Managers::ManagerCore& mManagerCore;
    std::atomic<std::uint64_t> mNextStream;
};

} // namespace IPC::Networking::TCP::Servers
