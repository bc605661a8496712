/*
 * Reads an error message's text; the type must be known beforehand, being unchecked here.
 */
#include "ipc/networking/tcp/detail/Conversation.hpp"

namespace IPC::Networking::TCP::Detail {

std::string ErrorText(Messages::Message& aMessage) {
    return aMessage.As<Messages::MessageError>().GetContent().GetMessage();
}

} // namespace IPC::Networking::TCP::Detail
