#pragma once

#include <functional>
#include <utility>

#include "ipc/networking/messages/Message.hpp"
#include "ipc/networking/tcp/clients/TCPClient.hpp"
#include "ipc/utilities/patterns/UnCopyable.hpp"

namespace IPC::Networking::TCP::Clients {

class ClientDispatcher;

// How a conversation this machine started failed: the peer answered it with an error (it is there, and said
// no), or it never came to an answer (no connection, or one that broke off).
enum class Undelivered { Refused, Unreachable };

// Called at most once, when a conversation this machine started fails.
using OnFail = std::function<void(Undelivered)>;

// Called instead of OnFail when the first message of a conversation on a kept connection met the connection
// closed (the peer closed it while it waited, or closes after each conversation): with that message, already
// dispatched, which may go again on a fresh connection (see ClientProcessor::ProcessDispatched).
using OnLost = std::function<void(Messages::Message aNext)>;

// Drives the conversations on connections this machine opened: send, await the answer, repeat.
// The conversation lives in the completion handlers; it ends by starting no further operation.
class ClientProcessor : public Utilities::Patterns::UnCopyable {
public:
    // Offered the connection of a conversation this machine started, once its last answer is in and only its
    // closing EOS is left; true when it keeps the connection for a next conversation (and sends that EOS itself
    // when none comes).
    using Keeper = std::function<bool(TCPClient&)>;

    explicit ClientProcessor(ClientDispatcher& aDispatcher, Keeper aKeeper = nullptr)
        : mDispatcher(aDispatcher), mKeeper(std::move(aKeeper)) {}
    ~ClientProcessor() override = default;

    // aOnLost, when given, takes the place of aOnFail if the first message finds the connection closed.
    void ProcessSend(TCPClient&& aClient, Messages::Message&& aMessage, OnFail aOnFail, OnLost aOnLost = nullptr);
    // Goes on with the conversation of aMessage whose next message, aNext, is dispatched already.
    void ProcessDispatched(TCPClient&& aClient, Messages::Message&& aMessage, Messages::Message&& aNext,
                           OnFail aOnFail, OnLost aOnLost = nullptr);
    void ProcessResponse(TCPClient&& aClient, Messages::Message&& aRequest);

private:
    ClientDispatcher& mDispatcher;
    Keeper mKeeper;
};

} // namespace IPC::Networking::TCP::Clients
