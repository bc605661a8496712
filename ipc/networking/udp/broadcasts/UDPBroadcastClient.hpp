#pragma once

#include <functional>
#include <system_error>

#include "ipc/networking/udp/broadcasts/UDPBroadcastContext.hpp"
#include "ipc/networking/udp/broadcasts/UDPBroadcastSocket.hpp"

namespace IPC::Networking::UDP::Broadcasts {

// Broadcasts the discovery request from the client port and reports every
// other machine that answers it.
class UDPBroadcastClient {
public:
    using CallbackBroadcast = std::function<void(const std::error_code&)>;

    // Binds the client port; throws std::system_error "open", "set_option" or "bind".
    explicit UDPBroadcastClient(UDPBroadcastContext& aContext);

    // Pending receives refer to this object: it stays where it was built.
    UDPBroadcastClient(const UDPBroadcastClient&) = delete;
    UDPBroadcastClient& operator=(const UDPBroadcastClient&) = delete;

    // Starts the receive loop; call once.
    void Receive();
    void HandleReceive(Wrappers::EndpointUDP&& aSender, UDPBroadcastSocketRaw::ResultReceive&& aResult);

    // Sends the request to the server port of every broadcast address; aCallback
    // runs once per address with that send's outcome.
    void Broadcast(CallbackBroadcast aCallback = [](const std::error_code&) {});
    // Sends the request once per interface, to its own broadcast address only (see
    // UDPBroadcastSocket::SendToInterfacesAsync); aCallback as for Broadcast.
    void BroadcastToInterfaces(CallbackBroadcast aCallback = [](const std::error_code&) {});

private:
    void Send(bool aEveryAddress, CallbackBroadcast aCallback);

    UDPBroadcastContext& mContext;
    UDPBroadcastSocket mSocket;
};

} // namespace IPC::Networking::UDP::Broadcasts
