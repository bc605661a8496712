#include "ipc/networking/tcp/servers/TCPServerRaw.hpp"

#include <system_error>
#include <utility>

#include <asio/error.hpp>
#include <asio/socket_base.hpp>

namespace IPC::Networking::TCP::Servers {

namespace {

void Check(const std::error_code& aError, const char* aStep) {
    if (aError) {
        throw std::system_error(aError, aStep);
    }
}

} // namespace

TCPServerRaw::TCPServerRaw(Wrappers::IOContext& aContext, unsigned short aPort)
    : mContext(aContext), mAcceptor(aContext.GetContext()) {
    const asio::ip::tcp::endpoint endpoint(asio::ip::tcp::v4(), aPort);
    std::error_code error;
    mAcceptor.open(endpoint.protocol(), error);
    Check(error, "open");
    mAcceptor.set_option(asio::socket_base::reuse_address(true), error);
    Check(error, "set_option");
    mAcceptor.bind(endpoint, error);
    Check(error, "bind");
    mAcceptor.listen(Backlog, error);
    Check(error, "listen");
}

TCPServerRaw::~TCPServerRaw() {
    if (mAcceptor.is_open()) {
        std::error_code ignored;
        mAcceptor.cancel(ignored);
        mAcceptor.close(ignored);
    }
}

void TCPServerRaw::AcceptAsync(CallbackAccept&& aCallback) {
    mAcceptor.async_accept(mContext.GetContext(),
                           [self = shared_from_this(), callback = std::move(aCallback)](
                               const std::error_code& aError, asio::ip::tcp::socket aSocket) mutable {
                               // Cancelled only when the server is going away: accepting again would spin.
                               if (aError == asio::error::operation_aborted || !self->mAcceptor.is_open()) {
                                   return;
                               }
                               if (aError) {
                                   self->AcceptAsync(std::move(callback));
                                   return;
                               }
                               Clients::TCPClient client(self->mContext, std::move(aSocket));
                               // The listener must outlive a connection whose handling throws.
                               try {
                                   callback(std::move(client));
                               } catch (...) {
                                   self->AcceptAsync(std::move(callback));
                                   throw;
                               }
                               self->AcceptAsync(std::move(callback));
                           });
}

unsigned short TCPServerRaw::GetPort() const {
    return mAcceptor.local_endpoint().port();
}

} // namespace IPC::Networking::TCP::Servers
