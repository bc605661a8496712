#pragma once

#include "ipc/networking/tcp/clients/TCPClient.hpp"
#include "ipc/utilities/patterns/UnCopyable.hpp"

namespace IPC::Networking::TCP::Servers {

class ServerDispatcher;

// Drives the conversations on accepted connections: receive, answer, repeat,
// until the peer sends EOS or an error, or the connection fails.
class ServerProcessor : public Utilities::Patterns::UnCopyable {
public:
    explicit ServerProcessor(ServerDispatcher& aDispatcher) : mDispatcher(aDispatcher) {}
    ~ServerProcessor() override = default;

    void Process(Clients::TCPClient&& aClient);

private:
    ServerDispatcher& mDispatcher;
};

} // namespace IPC::Networking::TCP::Servers
