#include "ipc/networking/tcp/servers/ServerProcessor.hpp"

#include "ipc/networking/tcp/detail/Conversation.hpp"
#include "ipc/networking/tcp/servers/ServerDispatcher.hpp"
#include "ipc/utilities/loggers/Logger.hpp"
#include "ipc/utilities/loggers/PeerLog.hpp"

namespace IPC::Networking::TCP::Servers {

using Messages::Message;
using Packets::TypeMessage;

void ServerProcessor::Process(Clients::TCPClient&& aClient) {
    auto connection = aClient;
    connection.Receive([this, client = std::move(aClient)](auto&& aResult) mutable {
        if (!aResult) {
            IPC_LOG("{}", aResult.error());
            return;
        }
        Message& received = *aResult;
        if (!received.HasMessage()) {
            IPC_LOG("Dropped a packet without a message");
            return;
        }
        if (received.GetType() == TypeMessage::EROR) {
            IPC_LOG_PEER(received.GetIP(), "Error: {}", Utilities::PeerText(Detail::ErrorText(received)));
            return;
        }
        if (received.GetType() == TypeMessage::EOS) {
            return;
        }
        // A throwing step unwinds this handler, which holds the only reference to the connection
        // besides the pending operations: the conversation ends and the connection closes.
        auto answer = mDispatcher.Dispatch(received);
        auto sender = client;
        sender.Send(answer, [this, client = std::move(client)](std::error_code aError) mutable {
            if (aError) {
                IPC_LOG("{}", aError);
                return;
            }
            Process(std::move(client));
        });
    });
}

} // namespace IPC::Networking::TCP::Servers
