#pragma once

#include <functional>
#include <memory>

#include <asio/ip/tcp.hpp>

#include "ipc/networking/tcp/clients/TCPClient.hpp"
#include "ipc/wrappers/IOContext.hpp"

namespace IPC::Networking::TCP::Servers {

// Listens on every IPv4 interface and hands each accepted connection to its owner.
// Always owned through a std::shared_ptr: the pending accept keeps it alive.
class TCPServerRaw : public std::enable_shared_from_this<TCPServerRaw> {
public:
    using CallbackAccept = std::function<void(Clients::TCPClient&&)>;

    static constexpr int Backlog = 128;
    // The pause before accepting again when an accept failed for want of
    // descriptors or memory.
    static constexpr int ShortageRetryMs = 100;

    // Throws std::system_error naming the failed step: "open", "set_option", "bind"
    // or "listen". Port 0 picks a free port (see GetPort).
    TCPServerRaw(Wrappers::IOContext& aContext, unsigned short aPort);
    ~TCPServerRaw();

    TCPServerRaw(const TCPServerRaw&) = delete;
    TCPServerRaw& operator=(const TCPServerRaw&) = delete;

    // Called once; from then on exactly one accept is pending (or, after an
    // accept failed for want of descriptors or memory, due shortly).
    void AcceptAsync(CallbackAccept&& aCallback);

    unsigned short GetPort() const;

private:
    void AcceptAgain(const std::error_code& aError, CallbackAccept&& aCallback);

    Wrappers::IOContext& mContext;
    asio::ip::tcp::acceptor mAcceptor;
};

} // namespace IPC::Networking::TCP::Servers
