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

    // A connection to the plain port, and one to the encrypted port; whether either may go on is the
    // ConnectionPolicy's to decide (for the encrypted one, after the TLS handshake), then the conversation is the
    // same.
    void Process(Clients::TCPClient&& aClient);
    void ProcessEncrypted(Clients::TCPClient&& aClient);

private:
    void Admit(Clients::TCPClient&& aClient, bool aEncrypted);
    void Converse(Clients::TCPClient&& aClient);

    ServerDispatcher& mDispatcher;
    Managers::ManagerCore& mManagerCore;
    std::atomic<std::uint64_t> mNextStream;
};

} // namespace IPC::Networking::TCP::Servers
