#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ipc/networking/managers/ConnectionPolicy.hpp"
#include "ipc/networking/managers/KeptConnections.hpp"
#include "ipc/networking/managers/SendWindow.hpp"
#include "ipc/networking/messages/Message.hpp"
#include "ipc/networking/tcp/ConnectionRegistry.hpp"
#include "ipc/networking/tcp/clients/ClientDispatcher.hpp"
#include "ipc/networking/tcp/clients/ClientProcessor.hpp"

namespace IPC::Networking::Managers {

class ManagerCore;

// The one place that opens TCP connections: every conversation this machine starts, and every answer to a
// request a peer made, on a new connection to the peer's engine port (plain or TLS as the ConnectionPolicy
// decides); a conversation this machine starts may take the connection of the last one with the same peer
// instead (see KeptConnections), in plaintext as over TLS. An answer may likewise take the connection of the last
// answer to the same peer, when that peer takes answers one after the other (see Security::FollowingAnswers): a
// folder of small files then pays no connect and no handshake per file.
class ManagerConnections {
public:
    using OnFail = TCP::Clients::OnFail;

    explicit ManagerConnections(ManagerCore& aManagerCore);
    // Conversations still waiting for their turn are dropped: their handlers would reach this object.
    ~ManagerConnections();

    ManagerConnections(const ManagerConnections&) = delete;
    ManagerConnections& operator=(const ManagerConnections&) = delete;

    // Starts a conversation that delivers aMessage to aIp; aOnFail runs at most once if it fails.
    // The conversation shares aMessage's typed message, so its address and finished flag show here too.
    void Send(
        const std::string& aIp, Messages::Message& aMessage, OnFail aOnFail = [](TCP::Clients::Undelivered) {});
    // Starts the answer conversation for aRequest, which the peer at aIp sent to this machine.
    void Respond(const std::string& aIp, Messages::Message& aRequest);

    // Admits a connection that another host opened; false when it must be closed at once (its host holds too
    // many). Connections that have to make room for it are closed.
    bool AdmitIncoming(const TCP::Clients::TCPClient& aClient, const std::string& aIp);

    // Every connection of the engine, incoming and outgoing, with their caps.
    TCP::ConnectionRegistry& GetRegistry() { return *mRegistry; }
    // How each address is spoken with, for the connections this machine opens and those it accepts.
    ConnectionPolicy& GetPolicy() { return mPolicy; }

private:
    // Send, once the window has a place for it (aOnFail holds the place until the conversation ends).
    void SendNow(const std::string& aIp, Messages::Message& aMessage, OnFail aOnFail);
    // Send, on a new connection; aDispatched, when given, is the conversation's next message, dispatched already
    // for a kept connection that turned out closed.
    void SendOnNewConnection(const std::string& aIp, Messages::Message& aMessage, OnFail aOnFail,
                             std::optional<Messages::Message> aDispatched = std::nullopt);
    // Whether a kept connection may still carry a conversation with aIp.
    bool MayGoOn(const TCP::Clients::TCPClient& aClient, const std::string& aIp);
    // Whether the connection of a finished conversation (or answer) is kept in aPool for the next one.
    bool Keep(KeptConnections& aPool, TCP::Clients::TCPClient& aClient);
    // The connection kept last for aIp in aPool, handed to aThen on its strand once it is known to be open and fit
    // to go on (see MayGoOn); nothing when none is kept, or the one kept was closed meanwhile (then it is closed
    // here): the caller opens a connection of its own.
    using OnKept = std::function<void(std::optional<TCP::Clients::TCPClient>)>;
    void TakeKept(KeptConnections& aPool, const std::string& aIp, OnKept aThen);
    // Respond, on a new connection.
    void RespondOnNewConnection(const std::string& aIp, Messages::Message& aRequest);
    // Runs the answer conversation for aRequest on aClient, connected to the requester.
    void Answer(TCP::Clients::TCPClient&& aClient, Messages::Message&& aRequest);

    // Registers an outgoing connection; false when there is no room for it.
    bool Admit(const TCP::Clients::TCPClient& aClient, const std::string& aIp, TCP::ConnectionRegistry::Kind aKind);

    ManagerCore& mManagerCore;
    std::shared_ptr<TCP::ConnectionRegistry> mRegistry;
    std::shared_ptr<KeptConnections> mKept;
    // Connections of finished answers, apart from the conversations': an answer's connection was opened and
    // counted as one (ConnectionRegistry::Kind::Answer), and carries nothing but answers.
    std::shared_ptr<KeptConnections> mKeptAnswers;
    std::shared_ptr<SendWindow> mWindow;
    TCP::Clients::ClientDispatcher mDispatcher;
    TCP::Clients::ClientProcessor mProcessor;
    ConnectionPolicy mPolicy;
};

} // namespace IPC::Networking::Managers
