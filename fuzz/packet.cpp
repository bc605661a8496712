// Decodes arbitrary bytes as a received packet: 25 bytes of metadata, then the body. The decode must yield a
// message, the empty message, or the engine's own exception; and a decoded message must encode to a body that
// decodes to the same body again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ipc/networking/messages/Message.hpp"
#include "ipc/networking/messages/Messages.hpp"
#include "ipc/networking/packets/Metadata.hpp"
#include "ipc/networking/packets/Packet.hpp"
#include "ipc/utilities/exceptions/Exception.hpp"

namespace {

using namespace IPC::Networking::Messages;
using IPC::Networking::Packets::Metadata;
using IPC::Networking::Packets::Packet;
using IPC::Networking::Packets::TypeMessage;

void Check(bool aCondition) {
    if (!aCondition) {
        __builtin_trap();
    }
}

// Reads every field a receiver may read, without touching the file system.
void Touch(Message& aMessage) {
    (void)aMessage.GetGUID();
    aMessage.SetIP("192.168.1.20");
    Check(aMessage.GetIP() == "192.168.1.20");
    switch (aMessage.GetType()) {
    case TypeMessage::TEXT:
        (void)aMessage.As<MessageText>().GetContent().GetText().size();
        break;
    case TypeMessage::FILE_INFO:
        (void)aMessage.As<MessageFileInfo>().GetContent().GetPath().native().size();
        break;
    case TypeMessage::STATUS:
        (void)aMessage.As<MessageStatus>().GetContent().GetType();
        break;
    case TypeMessage::EROR:
        (void)aMessage.As<MessageError>().GetContent().GetMessage().size();
        break;
    case TypeMessage::REQUEST:
        if (aMessage.GetTypeRequest() == TypeMessage::FILE) {
            (void)aMessage.As<MessageFileRequest>().GetContent().GetOffset();
        } else {
            (void)aMessage.As<MessageDiscoverRequest>();
        }
        break;
    case TypeMessage::RESPONSE:
        Check(aMessage.As<MessageDiscoverResponse>().GetContent().GetIp() == "192.168.1.20");
        break;
    case TypeMessage::RESPONSE_FILE_DATA:
        (void)aMessage.As<MessageFileData>().GetBytes().size();
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
    if (aSize < Metadata::SIZE) {
        return 0;
    }
    try {
        Packet packet(std::vector<std::uint8_t>(aData, aData + Metadata::SIZE),
                      std::vector<std::uint8_t>(aData + Metadata::SIZE, aData + aSize));
        const auto& metadata = packet.GetMetadata();
        // A non-data message keeps a view of its body, so the packet must outlive it.
        Message message(metadata.GetGUID(), metadata.GetType(), std::move(packet.GetBody()));
        if (!message.HasMessage()) {
            Check(metadata.GetType() != TypeMessage::RESPONSE_FILE_DATA && aSize == Metadata::SIZE);
            return 0;
        }
        Touch(message);

        auto first = message.GetBytes();
        if (message.GetType() == TypeMessage::RESPONSE_FILE_DATA) {
            Check(first == std::vector<std::uint8_t>(aData + Metadata::SIZE, aData + aSize));
            return 0;
        }
        auto body = first;
        Message again(metadata.GetGUID(), metadata.GetType(), std::move(body));
        Check(again.HasMessage() && again.GetType() == message.GetType() && again.GetGUID() == message.GetGUID());
        Check(again.GetBytes() == first);
    } catch (const IPC::Utilities::Exception&) {
    }
    return 0;
}
