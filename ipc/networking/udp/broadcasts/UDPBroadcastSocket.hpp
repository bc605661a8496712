#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ipc/networking/udp/broadcasts/UDPBroadcastSocketRaw.hpp"
#include "ipc/wrappers/EndpointUDP.hpp"

namespace IPC::Wrappers {
class IOContext;
} // namespace IPC::Wrappers

namespace IPC::Utilities::IPs {
class IPFinder;
} // namespace IPC::Utilities::IPs

namespace IPC::Networking::UDP::Broadcasts {

// A broadcast socket that knows where "every broadcast address" currently is.
class UDPBroadcastSocket {
public:
    using CallbackSend = UDPBroadcastSocketRaw::CallbackSend;
    using CallbackReceive = UDPBroadcastSocketRaw::CallbackReceive;

    // Throws std::system_error "open", "set_option" or "bind".
    UDPBroadcastSocket(Wrappers::IOContext& aContext, Utilities::IPs::IPFinder& aIPFinder, std::uint16_t aPort);

    // Sends to aPort of every broadcast address the interface finder has right now.
    void SendToBroadcastsAsync(bytes aBytes, std::uint16_t aPort, UDPBroadcastSocketRaw::CallbackSend aCallback);
    // Sends to aPort of each interface's own broadcast address once: not to the limited broadcast, which reaches
    // the same hosts again, nor to the loopback's. With no such address (only a loopback, or interfaces without
    // room for a broadcast address), to every broadcast address.
    void SendToInterfacesAsync(bytes aBytes, std::uint16_t aPort, UDPBroadcastSocketRaw::CallbackSend aCallback);
    void SendToAsync(bytes aBytes, std::vector<Wrappers::EndpointUDP> aEndpoints);
    void ReceiveFromAsync(std::size_t aSize, CallbackReceive aCallback);

    // The turn of a receive loop, called with a receive's result: a cancelled
    // receive (the socket is going away) ends the loop quietly, since arming again
    // would spin; otherwise aRearm arms the next receive before this datagram is
    // looked at, so that none is missed meanwhile. Answers whether there is a
    // datagram to look at (an error is logged instead).
    static bool ContinueReceiving(const UDPBroadcastSocketRaw::ResultReceive& aResult,
                                  const std::function<void()>& aRearm);

private:
    std::shared_ptr<UDPBroadcastSocketRaw> mSocket;
    Utilities::IPs::IPFinder& mIPFinder;
};

} // namespace IPC::Networking::UDP::Broadcasts
