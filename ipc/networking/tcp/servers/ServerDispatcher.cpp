#include "ipc/networking/tcp/servers/ServerDispatcher.hpp"

#include "ipc/networking/IContextHandler.hpp"
#include "ipc/networking/managers/ManagerCore.hpp"
#include "ipc/networking/messages/Messages.hpp"
#include "ipc/networking/protocols/MakeProtocol.hpp"
#include "ipc/networking/protocols/Refusal.hpp"

namespace IPC::Networking::TCP::Servers {

using Messages::Message;

ServerDispatcher::ServerDispatcher(Managers::ManagerCore& aManagerCore)
    : IDispatcher(aManagerCore.GetContextHandler()), mManagerCore(aManagerCore) {}

Message ServerDispatcher::Dispatch(Message& aMessage) {
    Message result;
    try {
        result = Protocols::MakeProtocolReceived(aMessage, mManagerCore)->HandleMessage(aMessage);
    } catch (const Protocols::Refusal& aRefusal) {
        // The sender's doing: it gets the error as its answer; nothing is raised here.
        return Protocols::AnswerRefusal(aMessage, aRefusal);
    }
    if (result.GetType() == Packets::TypeMessage::EROR) {
        mContextHandler.OnError(result.As<Messages::MessageError>().GetContent());
    } else if (aMessage.GetType() == Packets::TypeMessage::REQUEST) {
        // The answer to a request travels on a connection of its own, back to the requester.
        mManagerCore.GetManagerConnections().Respond(aMessage.GetIP(), aMessage);
    }
    return result;
}

} // namespace IPC::Networking::TCP::Servers
