#include "ipc/networking/managers/ManagerConnections.hpp"

#include <optional>

#include <asio/post.hpp>
#include <system_error>

#include "ipc/networking/managers/ManagerCore.hpp"
#include "ipc/networking/managers/ManagerPeers.hpp"
#include "ipc/networking/managers/files/FileSender.hpp"
#include "ipc/networking/managers/files/ManagerFilesTransfer.hpp"
#include "ipc/networking/security/ManagerSecurity.hpp"
#include "ipc/networking/tcp/clients/TCPClient.hpp"
#include "ipc/utilities/loggers/Logger.hpp"
#include "ipc/utilities/loggers/PeerLog.hpp"

namespace IPC::Networking::Managers {

using Messages::Message;
using TCP::Clients::TCPClient;

ManagerConnections::ManagerConnections(ManagerCore& aManagerCore)
    : mManagerCore(aManagerCore),
      mRegistry(std::make_shared<TCP::ConnectionRegistry>(TCP::ConnectionRegistry::ForThisProcess())),
      mKept(KeptConnections::Make()), mKeptAnswers(KeptConnections::Make()), mWindow(SendWindow::Make(aManagerCore.GetContext().get_executor())),
      mDispatcher(aManagerCore),
      mProcessor(mDispatcher, [this](TCPClient& aClient) { return Keep(*mKept, aClient); }), mPolicy(aManagerCore) {}

ManagerConnections::~ManagerConnections() {
    mWindow->Close();
}

bool ManagerConnections::AdmitIncoming(const TCPClient& aClient, const std::string& aIp) {
    return Admit(aClient, aIp, TCP::ConnectionRegistry::Kind::Incoming);
}

bool ManagerConnections::Admit(const TCPClient& aClient, const std::string& aIp, TCP::ConnectionRegistry::Kind aKind) {
    bool admitted = true;
    for (const auto& victim : mRegistry->Admit(aClient.GetRaw(), aIp, aKind)) {
        if (victim == aClient.GetRaw()) {
            admitted = false;
        } else if (victim) {
            victim->Abort();
        }
    }
    return admitted;
}

void ManagerConnections::Send(const std::string& aIp, Message& aMessage, OnFail aOnFail) {
    mWindow->Enter(aIp, [this, ip = aIp, message = aMessage, onFail = std::move(aOnFail)](SendWindow::Slot aSlot) mutable {
        // Every copy of the handler holds the place: it is given up when the conversation's last one goes.
        SendNow(ip, message, [onFail = std::move(onFail), slot = std::move(aSlot)](TCP::Clients::Undelivered aWhy) {
            onFail(aWhy);
        });
    });
}

void ManagerConnections::SendNow(const std::string& aIp, Message& aMessage, OnFail aOnFail) {
    TakeKept(*mKept, aIp, [this, message = aMessage, ip = aIp, onFail = std::move(aOnFail)](
                              std::optional<TCPClient> aKept) mutable {
        if (!aKept) {
            SendOnNewConnection(ip, message, std::move(onFail));
            return;
        }
        auto client = std::move(*aKept);
        // The peer answered on it a moment ago: as for a new connection, a peer that texts go to on kept connections
        // for a while is not taken for a silent one.
        mManagerCore.GetManagerPeers().SpokeWith(ip);
        message.SetIP(ip);
        // The peer may close it just as the message goes: then the message goes once more, on a connection of
        // its own. A peer that read it before closing gets it twice, under one GUID, which receivers drop.
        auto lost = [this, ip, message, onFail](Message aNext) mutable {
            IPC_LOG_PEER(ip, "The kept connection to {} was closed; the conversation goes on a new one", ip);
            SendOnNewConnection(ip, message, std::move(onFail), std::move(aNext));
        };
        mProcessor.ProcessSend(std::move(client), std::move(message), std::move(onFail), std::move(lost));
    });
}

void ManagerConnections::TakeKept(KeptConnections& aPool, const std::string& aIp, OnKept aThen) {
    auto kept = aPool.Take(aIp);
    if (!kept) {
        aThen(std::nullopt);
        return;
    }
    auto executor = kept->GetExecutor();
    asio::post(executor, [this, client = std::move(*kept), ip = aIp, then = std::move(aThen)]() mutable {
        // Closed by the peer while it waited (the peer stopped, or closes after each conversation): nothing was
        // sent on it yet.
        if (!client.IsQuiet() || !MayGoOn(client, ip)) {
            client.Close();
            then(std::nullopt);
            return;
        }
        then(std::move(client));
    });
}

bool ManagerConnections::MayGoOn(const TCPClient& aClient, const std::string& aIp) {
    // A plaintext connection goes on only while the policy would still open one in plaintext: an address that has
    // spoken TLS since is not spoken to in plaintext again (see ConnectionPolicy::Open).
    const auto& security = mManagerCore.GetManagerSecurity();
    return aClient.IsEncrypted() || !security.IsEnabled() || security.PrefersPlain(aIp);
}

bool ManagerConnections::Keep(KeptConnections& aPool, TCPClient& aClient) {
    const auto address = aClient.FindRemoteAddress();
    return address && aPool.Keep(*address, aClient);
}

void ManagerConnections::SendOnNewConnection(const std::string& aIp, Message& aMessage, OnFail aOnFail,
                                             std::optional<Message> aDispatched) {
    TCPClient client(mManagerCore);
    if (!Admit(client, aIp, TCP::ConnectionRegistry::Kind::Own)) {
        // Every connection this machine may hold is its own, busy conversation: this one fails at once.
        asio::post(mManagerCore.GetContext(), [onFail = std::move(aOnFail)] { onFail(TCP::Clients::Undelivered::Unreachable); });
        return;
    }
    auto connection = client;
    mPolicy.Open(connection, aIp,
                 [this, message = aMessage, client = std::move(client), onFail = std::move(aOnFail),
                  dispatched = std::move(aDispatched)](std::error_code aError) mutable {
                     if (aError) {
                         IPC_LOG("{}", aError);
                         onFail(TCP::Clients::Undelivered::Unreachable);
                         return;
                     }
                     auto address = client.FindRemoteAddress();
                     if (!address) {
                         onFail(TCP::Clients::Undelivered::Unreachable);
                         return;
                     }
                     mManagerCore.GetManagerPeers().SpokeWith(*address);
                     message.SetIP(*address);
                     if (dispatched) {
                         mProcessor.ProcessDispatched(std::move(client), std::move(message), std::move(*dispatched),
                                                      std::move(onFail));
                         return;
                     }
                     mProcessor.ProcessSend(std::move(client), std::move(message), std::move(onFail));
                 });
}

void ManagerConnections::Respond(const std::string& aIp, Messages::Message& aRequest) {
    TakeKept(*mKeptAnswers, aIp, [this, request = aRequest, ip = aIp](std::optional<TCPClient> aKept) mutable {
        if (!aKept) {
            RespondOnNewConnection(ip, request);
            return;
        }
        request.SetIP(ip);
        Answer(std::move(*aKept), std::move(request));
    });
}

void ManagerConnections::RespondOnNewConnection(const std::string& aIp, Message& aRequest) {
    TCPClient client(mManagerCore);
    // A host that asks for more answers than it may hold connections gets none for this request.
    if (!Admit(client, aIp, TCP::ConnectionRegistry::Kind::Answer)) {
        return;
    }
    auto connection = client;
    mPolicy.Open(
        connection, aIp, [this, request = aRequest, client = std::move(client)](std::error_code aError) mutable {
            if (aError) {
                IPC_LOG("{}", aError);
                return;
            }
            auto address = client.FindRemoteAddress();
            if (!address) {
                return;
            }
            request.SetIP(*address);
            Answer(std::move(client), std::move(request));
        });
}

void ManagerConnections::Answer(TCPClient&& aClient, Message&& aRequest) {
    if (aRequest.GetType() == Packets::TypeMessage::REQUEST && aRequest.GetTypeRequest() == Packets::TypeMessage::FILE) {
        // A file goes out pipelined, by a conversation object of its own.
        auto& files = mManagerCore.GetManagerFilesTransfer();
        const bool zeroCopy = files.IsZeroCopy() && !aClient.IsEncrypted();
        std::make_shared<Files::FileSender>(
            files, mManagerCore.GetManagerPeers(), mManagerCore.GetContextHandler(), std::move(aClient),
            std::move(aRequest), zeroCopy,
            [this](TCPClient& aFinished) { return Keep(*mKeptAnswers, aFinished); })
            ->Start();
        return;
    }
    mProcessor.ProcessResponse(std::move(aClient), std::move(aRequest));
}

} // namespace IPC::Networking::Managers
