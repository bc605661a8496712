/*
 * Supplies the default conversation steps and the helpers that the concrete protocols build on.
 * The sending side calls GetNextMessage repeatedly with one message: the first call yields the
 * message itself, the next an EOS, and the finished flag is all that is remembered between them.
 * The receiving side calls HandleMessage, which checks the message and answers with an ACK. Peers
 * are looked up by the message's address, and status changes go to the context handler as events.
 */
#include "ipc/networking/protocols/IProtocol.hpp"

#include <fmt/format.h>

#include "ipc/networking/IContextHandler.hpp"
#include "ipc/networking/managers/ManagerCore.hpp"
#include "ipc/networking/messages/contents/ContentStatus.hpp"
#include "ipc/networking/protocols/Refusal.hpp"
#include "ipc/utilities/exceptions/Exception.hpp"

namespace IPC::Networking::Protocols {

using Messages::Message;
using Packets::TypeMessage;

IProtocol::IProtocol(Managers::ManagerCore& aManagerCore, TypeMessage aType, TypeMessage aSubType)
    : mManagerCore(aManagerCore), mContextHandler(aManagerCore.GetContextHandler()), mType(aType), mSubType(aSubType) {}

Message IProtocol::GetNextMessage(Message& aMessage) {
    CheckMessage(aMessage);
    if (aMessage.IsFinished()) {
        return MakeEos();
    }
    // Set before returning, so that the next call with this message ends the conversation instead
    // of sending it again.
    aMessage.SetFinished(true);
    return aMessage;
}

Message IProtocol::HandleMessage(Message& aMessage) {
    CheckMessage(aMessage);
    return MakeAck();
}

// Sub-types count only for REQUEST and RESPONSE. A REQUEST of FILE given to a protocol for REQUEST
// and DISCOVER passes the first test and throws at the second; a TEXT returns once its type
// matches.
void IProtocol::CheckMessage(const Message& aMessage) const {
    const auto type = aMessage.GetType();
    if (type != mType) {
        throw Utilities::Exception(fmt::format("Invalid message type of '{}' for protocol of type '{}'!", type, mType));
    }
    TypeMessage subType = TypeMessage::UNKNOWN;
    if (type == TypeMessage::REQUEST) {
        subType = aMessage.GetTypeRequest();
    } else if (type == TypeMessage::RESPONSE) {
        subType = aMessage.GetTypeResponse();
    } else {
        return;
    }
    if (subType != mSubType) {
        throw Utilities::Exception(fmt::format("Invalid message type of '{} -> {}' for protocol of type '{} -> {}'!",
                                               type, subType, mType, mSubType));
    }
}

Messages::Contents::ContentPeer IProtocol::GetPeer(const Message& aMessage) const {
    auto peer = mManagerCore.GetManagerPeers().FindPeer(aMessage.GetIP());
    if (!peer) {
        throw Refusal(
            fmt::format("The peer at '{}' is not known here: it has to identify itself first", aMessage.GetIP()));
    }
    return std::move(*peer);
}

Messages::Contents::ContentPeer IProtocol::GetPeerOrAddress(const Message& aMessage) const {
    return mManagerCore.GetManagerPeers().GetPeerOrAddress(aMessage.GetIP());
}

// Raises a local event only, tied to the message by its GUID; nothing is sent to the peer.
void IProtocol::MarkSending(const Message& aMessage) {
    mContextHandler.OnChangeMessageStatus(
        GetPeerOrAddress(aMessage),
        Messages::Contents::ContentStatus(aMessage.GetGUID(), Messages::Contents::ContentStatus::Type::SENDING));
}

void IProtocol::MarkSent(const Message& aMessage) {
    mContextHandler.OnChangeMessageStatus(
        GetPeerOrAddress(aMessage),
        Messages::Contents::ContentStatus(aMessage.GetGUID(), Messages::Contents::ContentStatus::Type::SENT));
}

void IProtocol::ReportDelivered(const Message& aMessage) {
    Message status(new Messages::MessageStatus(
        Messages::Contents::ContentStatus(aMessage.GetGUID(), Messages::Contents::ContentStatus::Type::DELIVERED)));
    // The status is a new message, so it needs the original sender's address copied in.
    status.SetIP(aMessage.GetIP());
    // The empty callback means that a report that could not be delivered is dropped here without a
    // retry or an event.
    mManagerCore.GetManagerConnections().Send(aMessage.GetIP(), status, [](TCP::Clients::Undelivered) {});
}

Message IProtocol::MakeAck() {
    return Message(new Messages::MessageEmpty<Messages::IMessage, TypeMessage::ACK>());
}

Message IProtocol::MakeEos() {
    return Message(new Messages::MessageEmpty<Messages::IMessage, TypeMessage::EOS>());
}

} // namespace IPC::Networking::Protocols
