#pragma once

#include "ipc/networking/udp/broadcasts/UDPBroadcastContext.hpp"
#include "ipc/networking/udp/broadcasts/UDPBroadcastSocket.hpp"

namespace IPC::Networking::UDP::Broadcasts {

// Answers other machines' discovery requests on the server port (those the
// context says need an answer), and reports the machine that asked.
class UDPBroadcastServer {
public:
    // Binds the server port; throws std::system_error "open", "set_option" or "bind".
    explicit UDPBroadcastServer(UDPBroadcastContext& aContext);

    // Pending receives refer to this object: it stays where it was built.
    UDPBroadcastServer(const UDPBroadcastServer&) = delete;
    UDPBroadcastServer& operator=(const UDPBroadcastServer&) = delete;

    // Starts the receive loop; call once.
    void Receive();
    void HandleReceive(Wrappers::EndpointUDP&& aSender, UDPBroadcastSocketRaw::ResultReceive&& aResult);

private:
    UDPBroadcastContext& mContext;
    UDPBroadcastSocket mSocket;
};

} // namespace IPC::Networking::UDP::Broadcasts
