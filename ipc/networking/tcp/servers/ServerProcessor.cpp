/*
 * Passes accepted connections through the connection policy and starts a conversation on each one
 * it admits. The plain and the encrypted entry differ only in the flag given to the policy, which
 * hands the client back through a callback.
 */
#include "ipc/networking/tcp/servers/ServerProcessor.hpp"

#include <memory>
#include <string>

#include "ipc/networking/managers/ManagerConnections.hpp"
#include "ipc/networking/managers/ManagerCore.hpp"
#include "ipc/networking/managers/files/ManagerFilesTransfer.hpp"
#include "ipc/networking/tcp/servers/ServerConnection.hpp"

namespace IPC::Networking::TCP::Servers {

ServerProcessor::ServerProcessor(ServerDispatcher& aDispatcher, Managers::ManagerCore& aManagerCore)
    : mDispatcher(aDispatcher), mManagerCore(aManagerCore),
      mNextStream(Managers::Files::ManagerFilesTransfer::FirstStream) {}

void ServerProcessor::Process(Clients::TCPClient&& aClient) {
    Admit(std::move(aClient), false);
}

void ServerProcessor::ProcessEncrypted(Clients::TCPClient&& aClient) {
    Admit(std::move(aClient), true);
}

void ServerProcessor::Admit(Clients::TCPClient&& aClient, bool aEncrypted) {
    // The callback holds a bare this, so the processor must outlive the admissions still pending.
    mManagerCore.GetManagerConnections().GetPolicy().Admit(
        std::move(aClient), aEncrypted,
        [this](Clients::TCPClient&& aAdmitted, const std::string&) { Converse(std::move(aAdmitted)); });
}

void ServerProcessor::Converse(Clients::TCPClient&& aClient) {
    // Nothing here keeps the connection: the operations that Start sets going hold it through
    // shared_from_this. The atomic increment gives each one a different stream number, even when
    // admissions complete on several threads.
    std::make_shared<ServerConnection>(mDispatcher, mManagerCore.GetManagerFilesTransfer(),
                                       mManagerCore.GetContextHandler(), std::move(aClient), mNextStream++)
        ->Start();
}

} // namespace IPC::Networking::TCP::Servers
