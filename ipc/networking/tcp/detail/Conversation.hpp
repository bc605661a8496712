#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "ipc/networking/messages/Message.hpp"
#include "ipc/networking/messages/Messages.hpp"
#include "ipc/utilities/loggers/Logger.hpp"
#include "ipc/utilities/loggers/PeerLog.hpp"

// What the processors on both sides share about reading one answer.
namespace IPC::Networking::TCP::Detail {

// The text an error message carries.
std::string ErrorText(Messages::Message& aMessage);

// The answer the conducting side received, or nothing when the conversation has to stop:
// a receive error or an error message from the peer (both logged as "{}"), or a packet
// that decoded to no message at all.
template <typename Expected> std::optional<Messages::Message> TakeAnswer(Expected&& aResult) {
    if (!aResult) {
        IPC_LOG("{}", aResult.error());
        return std::nullopt;
    }
    auto& answer = *aResult;
    if (!answer.HasMessage()) {
        IPC_LOG("Dropped a packet without a message");
        return std::nullopt;
    }
    if (answer.GetType() == Packets::TypeMessage::EROR) {
        IPC_LOG_PEER(answer.GetIP(), "{}", Utilities::PeerText(ErrorText(answer)));
        return std::nullopt;
    }
    return std::move(answer);
}

} // namespace IPC::Networking::TCP::Detail
