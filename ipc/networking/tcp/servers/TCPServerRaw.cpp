/*
 * Listens on an IPv4 port and hands each accepted socket, wrapped as a client, to one callback.
 * The constructor opens, binds and listens or throws; AcceptAsync then keeps a loop going in which
 * each completed accept starts the next. The callback is moved from round to round, and each
 * pending step holds a shared reference to the server, so the server must be owned by a shared_ptr
 * before accepting starts.
 */
#include "ipc/networking/tcp/servers/TCPServerRaw.hpp"

#include <system_error>
#include <utility>

#include <asio/error.hpp>
#include <asio/socket_base.hpp>
#include <asio/strand.hpp>

#include "ipc/utilities/times/Timer.hpp"

namespace IPC::Networking::TCP::Servers {

namespace {

// Turns a failed setup step into an exception that names the step.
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
    // Has to come before bind, where the option takes effect: without it, a restart could find the
    // port still in use by old connections.
    mAcceptor.set_option(asio::socket_base::reuse_address(true), error);
    Check(error, "set_option");
    mAcceptor.bind(endpoint, error);
    Check(error, "bind");
    mAcceptor.listen(Backlog, error);
    Check(error, "listen");
}

TCPServerRaw::~TCPServerRaw() {
    if (mAcceptor.is_open()) {
        // The overloads that take an error code are used because nothing may throw out of a
        // destructor.
        std::error_code ignored;
        mAcceptor.cancel(ignored);
        mAcceptor.close(ignored);
    }
}

void TCPServerRaw::AcceptAsync(CallbackAccept&& aCallback) {
    // Each connection on a strand of its own (see TCPClientRaw).
    mAcceptor.async_accept(asio::make_strand(mContext.GetContext()),
                           [self = shared_from_this(), callback = std::move(aCallback)](
                               const std::error_code& aError, asio::ip::tcp::socket aSocket) mutable {
                               // Cancelled only when the server is going away: accepting again would spin.
                               if (aError == asio::error::operation_aborted || !self->mAcceptor.is_open()) {
                                   // Returning without a new accept ends the loop and lets go of
                                   // this reference to the server.
                                   return;
                               }
                               if (aError) {
                                   self->AcceptAgain(aError, std::move(callback));
                                   return;
                               }
                               Clients::TCPClient client(self->mContext, std::move(aSocket));
                               // The listener must outlive a connection whose handling throws.
                               try {
                                   // Runs before the next accept is started, so the callback is
                                   // never entered twice at once, but a slow one holds up the
                                   // connections behind it.
                                   callback(std::move(client));
                               } catch (...) {
                                   // Accepting is started again before the exception travels on to
                                   // whoever runs the context; the other order would end the loop.
                                   self->AcceptAsync(std::move(callback));
                                   throw;
                               }
                               self->AcceptAsync(std::move(callback));
                           });
}

void TCPServerRaw::AcceptAgain(const std::error_code& aError, CallbackAccept&& aCallback) {
    // Out of descriptors or memory, the waiting connection stays queued and every
    // accept fails at once: accepting again without a pause would spin.
    const bool shortage = aError == asio::error::no_descriptors || aError == std::errc::too_many_files_open_in_system ||
                          aError == asio::error::no_buffer_space || aError == asio::error::no_memory;
    // Other errors do not come from a lack of resources, so the next accept starts without a
    // pause.
    if (!shortage) {
        AcceptAsync(std::move(aCallback));
        return;
    }
    Utilities::Times::Timer::Schedule(mContext, std::chrono::milliseconds(ShortageRetryMs),
                                      [self = shared_from_this(), callback = std::move(aCallback)]() mutable {
                                          // The acceptor may have been closed during the wait;
                                          // then the loop ends here.
                                          if (self->mAcceptor.is_open()) {
                                              self->AcceptAsync(std::move(callback));
                                          }
                                      });
}

// Asks the socket rather than repeating the constructor's argument, so a server made with port 0
// reports the port the system chose.
unsigned short TCPServerRaw::GetPort() const {
    return mAcceptor.local_endpoint().port();
}

} // namespace IPC::Networking::TCP::Servers
