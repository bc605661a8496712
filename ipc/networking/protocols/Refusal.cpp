/*
 * Turns a refusal into one log line and an error message for the address that the refused message
 * came from.
 */
#include "ipc/networking/protocols/Refusal.hpp"

#include "ipc/networking/messages/Messages.hpp"
#include "ipc/networking/messages/contents/ContentError.hpp"
#include "ipc/utilities/loggers/PeerLog.hpp"

namespace IPC::Networking::Protocols {

Messages::Message AnswerRefusal(const Messages::Message& aRefused, const Refusal& aRefusal) {
    const auto& ip = aRefused.GetIP();
    IPC_LOG_PEER(ip, "Refused a message of type '{}' from '{}': {}", aRefused.GetType(), ip, aRefusal.what());
    Messages::Message answer(new Messages::MessageError(Messages::Contents::ContentError(aRefusal.what())));
    // The answer is a new message, so the address has to be set before it can be sent back.
    answer.SetIP(ip);
    return answer;
}

} // namespace IPC::Networking::Protocols
