#include "ipc/networking/tcp/servers/ServerProcessor.hpp"

#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "ipc/networking/managers/ManagerCore.hpp"
#include "ipc/networking/managers/ManagerPeers.hpp"
#include "ipc/networking/managers/files/ManagerFilesTransfer.hpp"
#include "ipc/networking/security/ManagerSecurity.hpp"
#include "ipc/networking/tcp/servers/ServerConnection.hpp"
#include "ipc/utilities/loggers/Logger.hpp"
#include "ipc/utilities/loggers/PeerLog.hpp"

namespace IPC::Networking::TCP::Servers {

ServerProcessor::ServerProcessor(ServerDispatcher& aDispatcher, Managers::ManagerCore& aManagerCore)
    : mDispatcher(aDispatcher), mManagerCore(aManagerCore),
      mNextStream(Managers::Files::ManagerFilesTransfer::FirstStream) {}

namespace {

// The address of an accepted connection, or nothing when it was reset right after the accept.
std::optional<std::string> RemoteAddress(const Clients::TCPClient& aClient) {
    try {
        return aClient.GetRemoteAddress();
    } catch (const std::system_error& aError) {
        IPC_LOG("{}", aError.code());
        return std::nullopt;
    }
}

} // namespace

void ServerProcessor::Process(Clients::TCPClient&& aClient) {
    const auto address = RemoteAddress(aClient);
    if (!address) {
        return;
    }
    const auto& ip = *address;
    // A known TLS peer's address never speaks plaintext, and with encryption required nobody does.
    if (!mManagerCore.GetManagerSecurity().AdmitPlain(ip)) {
        return;
    }
    // A host that holds too many connections loses this one (or an idle one of its own) at once.
    if (!mManagerCore.GetManagerConnections().AdmitIncoming(aClient, ip)) {
        return;
    }
    mManagerCore.GetManagerPeers().SpokeWith(ip);
    Converse(std::move(aClient));
}

void ServerProcessor::ProcessEncrypted(Clients::TCPClient&& aClient) {
    const auto address = RemoteAddress(aClient);
    if (!address) {
        return;
    }
    const auto& ip = *address;
    // The handshake counts against the caps like any conversation, and has the deadline of a read.
    if (!mManagerCore.GetManagerConnections().AdmitIncoming(aClient, ip)) {
        return;
    }
    auto& security = mManagerCore.GetManagerSecurity();
    auto connection = aClient;
    connection.HandshakeAsync(
        security.GetContext(), true,
        [this, &security, ip, client = std::move(aClient)](std::error_code aError) mutable {
            if (aError) {
                IPC_LOG_PEER(ip, "TLS handshake with {} failed: {}", ip, aError);
                client.Close();
                return;
            }
            // Nothing another key sends is taken for the known peer's.
            if (!security.AdmitEncrypted(ip, client.GetPeerFingerprint())) {
                client.Close();
                return;
            }
            mManagerCore.GetManagerPeers().SpokeWith(ip);
            Converse(std::move(client));
        },
        [&security, ip](SSL* aSsl) { security.Prepare(aSsl, ip); });
}

void ServerProcessor::Converse(Clients::TCPClient&& aClient) {
    std::make_shared<ServerConnection>(mDispatcher, mManagerCore.GetManagerFilesTransfer(),
                                       mManagerCore.GetContextHandler(), std::move(aClient), mNextStream++)
        ->Start();
}

} // namespace IPC::Networking::TCP::Servers
