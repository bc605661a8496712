#pragma once

#include "ipc/networking/messages/Message.hpp"
#include "ipc/utilities/patterns/UnCopyable.hpp"

namespace IPC::Networking {
class IContextHandler;
} // namespace IPC::Networking

namespace IPC::Networking::TCP {

// Given one message of a conversation, picks its protocol and computes the next message.
class IDispatcher : public Utilities::Patterns::UnCopyable {
public:
    explicit IDispatcher(IContextHandler& aContextHandler) : mContextHandler(aContextHandler) {}
    ~IDispatcher() override = default;

    virtual Messages::Message Dispatch(Messages::Message& aMessage) = 0;

protected:
    IContextHandler& mContextHandler;
};

} // namespace IPC::Networking::TCP
