/*
 * Runs conversations over a TCPClient as a chain of completion handlers: dispatch, send, receive,
 * then dispatch again with the same message. The chain stops when the dispatcher yields EOS or
 * EROR, when a send fails, or when no usable answer comes. ProcessSend and ProcessDispatched
 * report failure through callbacks, while ProcessResponse serves a peer's request and has no one
 * to tell. The handlers own the handle and the messages but capture this as a bare pointer, so the
 * processor must outlive pending operations.
 */
#include "ipc/networking/tcp/clients/ClientProcessor.hpp"

#include <asio/error.hpp>

#include "ipc/networking/tcp/clients/ClientDispatcher.hpp"
#include "ipc/networking/tcp/detail/Conversation.hpp"
#include "ipc/utilities/loggers/Logger.hpp"

namespace IPC::Networking::TCP::Clients {

using Messages::Message;
using Packets::TypeMessage;

namespace {

// Whether a conversation broke off because the connection was closed under it, at either end, rather than
// because the peer answered wrongly or too late.
bool ClosedUnder(const std::error_code& aError) {
    // operation_aborted and bad_descriptor are what a close at this end leaves behind. timed_out
    // is not in the list, so a peer that is merely too slow does not count.
    return aError == asio::error::eof || aError == asio::error::connection_reset ||
           aError == asio::error::broken_pipe || aError == asio::error::connection_aborted ||
           aError == asio::error::operation_aborted || aError == asio::error::not_connected ||
           aError == asio::error::bad_descriptor;
}

} // namespace

void ClientProcessor::ProcessSend(TCPClient&& aClient, Message&& aMessage, OnFail aOnFail, OnLost aOnLost) {
    auto next = mDispatcher.Dispatch(aMessage);
    // When mKeeper takes the connection, nothing is sent and neither callback runs: success is
    // silent.
    if (next.GetType() == TypeMessage::EOS && mKeeper && mKeeper(aClient)) {
        return;
    }
    ProcessDispatched(std::move(aClient), std::move(aMessage), std::move(next), std::move(aOnFail),
                      std::move(aOnLost));
}

void ClientProcessor::ProcessDispatched(TCPClient&& aClient, Message&& aMessage, Message&& aNext, OnFail aOnFail,
                                        OnLost aOnLost) {
    // aClient is moved into the handler in the next statement, so Send is called on a copy of the
    // handle.
    auto connection = aClient;
    // The handler holds its own copy of the message because Send moves the body out of aNext,
    // while the error log and onLost still need it.
    connection.Send(aNext, [this, next = aNext, message = std::move(aMessage), client = std::move(aClient),
                            onFail = std::move(aOnFail), onLost = std::move(aOnLost)](std::error_code aError) mutable {
        if (next.GetType() == TypeMessage::EROR) {
            IPC_LOG("Message: {}", Detail::ErrorText(next));
            onFail(Undelivered::Unreachable);
            return;
        }
        if (aError) {
            IPC_LOG("ErrorCode: {}", aError);
            // The closing EOS follows the answer: what it closed has succeeded already.
            if (next.GetType() == TypeMessage::EOS) {
                return;
            }
            if (onLost && ClosedUnder(aError)) {
                onLost(std::move(next));
                return;
            }
            onFail(Undelivered::Unreachable);
            return;
        }
        if (next.GetType() == TypeMessage::EOS) {
            return;
        }
        auto receiver = client;
        receiver.Receive([this, client = std::move(client), message = std::move(message), next = std::move(next),
                          onFail = std::move(onFail), onLost = std::move(onLost)](auto&& aResult) mutable {
            if (!aResult && onLost && ClosedUnder(aResult.error())) {
                IPC_LOG("{}", aResult.error());
                onLost(std::move(next));
                return;
            }
            // Read before TakeAnswer, which is handed the result and may empty it.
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
                // The peer's answer is only checked: the same request is dispatched again, and the
                // protocol made for it yields the next message.
                ProcessResponse(std::move(client), std::move(request));
            });
        });
}

} // namespace IPC::Networking::TCP::Clients
