#pragma once

#include <functional>

#include "ipc/networking/messages/Message.hpp"
#include "ipc/networking/tcp/clients/TCPClient.hpp"
#include "ipc/utilities/patterns/UnCopyable.hpp"

namespace IPC::Networking::TCP::Clients {

class ClientDispatcher;

// Called at most once, when a conversation this machine started fails.
using OnFail = std::function<void()>;

// Drives the conversations on connections this machine opened: send, await the answer, repeat.
// The conversation lives in the completion handlers; it ends by starting no further operation.
class ClientProcessor : public Utilities::Patterns::UnCopyable {
public:
    explicit ClientProcessor(ClientDispatcher& aDispatcher) : mDispatcher(aDispatcher) {}
    ~ClientProcessor() override = default;

    void ProcessSend(TCPClient&& aClient, Messages::Message&& aMessage, OnFail aOnFail);
    void ProcessResponse(TCPClient&& aClient, Messages::Message&& aRequest);

private:
    ClientDispatcher& mDispatcher;
};

} // namespace IPC::Networking::TCP::Clients
