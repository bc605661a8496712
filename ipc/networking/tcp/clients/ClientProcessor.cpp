#include "ipc/networking/tcp/clients/ClientProcessor.hpp"

#include "ipc/networking/tcp/clients/ClientDispatcher.hpp"
#include "ipc/networking/tcp/detail/Conversation.hpp"
#include "ipc/utilities/loggers/Logger.hpp"

namespace IPC::Networking::TCP::Clients {

using Messages::Message;
using Packets::TypeMessage;

void ClientProcessor::ProcessSend(TCPClient&& aClient, Message&& aMessage, OnFail aOnFail) {
    auto next = mDispatcher.Dispatch(aMessage);
    if (next.GetType() == TypeMessage::EOS && mKeeper && mKeeper(aClient)) {
        return;
    }
    auto connection = aClient;
    connection.Send(next, [this, next, message = std::move(aMessage), client = std::move(aClient),
                           onFail = std::move(aOnFail)](std::error_code aError) mutable {
        if (next.GetType() == TypeMessage::EROR) {
            IPC_LOG("Message: {}", Detail::ErrorText(next));
            onFail(Undelivered::Unreachable);
            return;
        }
        if (aError) {
            IPC_LOG("ErrorCode: {}", aError);
            // The closing EOS follows the answer: what it closed has succeeded already.
            if (next.GetType() != TypeMessage::EOS) {
                onFail(Undelivered::Unreachable);
            }
            return;
        }
        if (next.GetType() == TypeMessage::EOS) {
            return;
        }
        auto receiver = client;
        receiver.Receive([this, client = std::move(client), message = std::move(message),
                          onFail = std::move(onFail)](auto&& aResult) mutable {
            const bool refused = aResult && aResult->HasMessage() && aResult->GetType() == TypeMessage::EROR;
            auto answer = Detail::TakeAnswer(std::move(aResult));
            if (!answer) {
                onFail(refused ? Undelivered::Refused : Undelivered::Unreachable);
                return;
            }
            // Whatever else the peer answered, the protocol decides what follows from the message itself.
            ProcessSend(std::move(client), std::move(message), std::move(onFail));
        });
    });
}

void ClientProcessor::ProcessResponse(TCPClient&& aClient, Message&& aRequest) {
    auto next = mDispatcher.DispatchResponse(aRequest);
    auto connection = aClient;
    connection.Send(
        next, [this, next, request = std::move(aRequest), client = std::move(aClient)](std::error_code aError) mutable {
            if (next.GetType() == TypeMessage::EROR) {
                IPC_LOG("Message: {}", Detail::ErrorText(next));
                return;
            }
            if (aError) {
                IPC_LOG("ErrorCode: {}", aError);
                return;
            }
            if (next.GetType() == TypeMessage::EOS) {
                return;
            }
            auto receiver = client;
            receiver.Receive([this, client = std::move(client), request = std::move(request)](auto&& aResult) mutable {
                if (!Detail::TakeAnswer(std::move(aResult))) {
                    return;
                }
                ProcessResponse(std::move(client), std::move(request));
            });
        });
}

} // namespace IPC::Networking::TCP::Clients
