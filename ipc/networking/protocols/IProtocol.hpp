#pragma once

#include "ipc/networking/messages/Message.hpp"
#include "ipc/networking/messages/Messages.hpp"
#include "ipc/networking/messages/contents/ContentPeer.hpp"
#include "ipc/networking/packets/TypeMessage.hpp"
#include "ipc/utilities/patterns/UnCopyable.hpp"
#include "ipc/utilities/patterns/UnMoveable.hpp"

namespace IPC::Networking {
class IContextHandler;
} // namespace IPC::Networking

namespace IPC::Networking::Managers {
class ManagerCore;
} // namespace IPC::Networking::Managers

namespace IPC::Networking::Protocols {

// One step of a conversation for the message type it serves. A protocol object
// lives for a single step; the conversation's state is the message's finished flag.
class IProtocol : public Utilities::Patterns::UnCopyable, public Utilities::Patterns::UnMoveable {
public:
    IProtocol(Managers::ManagerCore& aManagerCore, Packets::TypeMessage aType,
              Packets::TypeMessage aSubType = Packets::TypeMessage::UNKNOWN);
    ~IProtocol() override = default;

    // The side that conducts the conversation: what to send next for aMessage.
    virtual Messages::Message GetNextMessage(Messages::Message& aMessage);
    // The side that receives: the answer to aMessage.
    virtual Messages::Message HandleMessage(Messages::Message& aMessage);

protected:
    void CheckMessage(const Messages::Message& aMessage) const;

    // The peer that sent aMessage. A message from an address that never identified itself is refused
    // (Refusal): a stranger's message raises no event here.
    Messages::Contents::ContentPeer GetPeer(const Messages::Message& aMessage) const;
    // The peer this machine sends aMessage to; for an address outside the table, a record of just the address.
    Messages::Contents::ContentPeer GetPeerOrAddress(const Messages::Message& aMessage) const;

    // The sender's own statuses of the message it sends.
    void MarkSending(const Messages::Message& aMessage);
    void MarkSent(const Messages::Message& aMessage);
    // Starts a conversation of its own that tells the sender its message arrived.
    void ReportDelivered(const Messages::Message& aMessage);

    static Messages::Message MakeAck();
    static Messages::Message MakeEos();

    Managers::ManagerCore& mManagerCore;
    IContextHandler& mContextHandler;
    Packets::TypeMessage mType;
    Packets::TypeMessage mSubType;
};

} // namespace IPC::Networking::Protocols
