/*
 * Finds the next message of a conversation by making a protocol for the given message and asking
 * it for the next step. The protocol is requested anew on each call, and this class stores nothing
 * about the conversation itself. An EROR result is reported to the context handler and still
 * returned to the caller.
 */
#include "ipc/networking/tcp/clients/ClientDispatcher.hpp"

#include "ipc/networking/IContextHandler.hpp"
#include "ipc/networking/managers/ManagerCore.hpp"
#include "ipc/networking/messages/Messages.hpp"
#include "ipc/networking/protocols/MakeProtocol.hpp"
#include "ipc/networking/protocols/Refusal.hpp"

namespace IPC::Networking::TCP::Clients {

using Messages::Message;

ClientDispatcher::ClientDispatcher(Managers::ManagerCore& aManagerCore)
    : IDispatcher(aManagerCore.GetContextHandler()), mManagerCore(aManagerCore) {}

Message ClientDispatcher::Dispatch(Message& aMessage) {
    auto result = Protocols::MakeProtocol(aMessage, mManagerCore)->GetNextMessage(aMessage);
    if (result.GetType() == Packets::TypeMessage::EROR) {
        mContextHandler.OnError(result.As<Messages::MessageError>().GetContent());
    }
    return result;
}

Message ClientDispatcher::DispatchResponse(Message& aRequest) {
    Message result;
    try {
        // A Refusal leaves through the catch, past the EROR check below, so OnError is not called
        // for it.
        result = Protocols::MakeProtocolResponse(aRequest, mManagerCore)->GetNextMessage(aRequest);
    } catch (const Protocols::Refusal& aRefusal) {
        // The request came from the network; refusing it is the requester's business, not this machine's.
        return Protocols::AnswerRefusal(aRequest, aRefusal);
    }
    if (result.GetType() == Packets::TypeMessage::EROR) {
        mContextHandler.OnError(result.As<Messages::MessageError>().GetContent());
    }
    return result;
}

} // namespace IPC::Networking::TCP::Clients
