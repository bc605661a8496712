/*
 * Frames messages over a TCPClientRaw: a send writes metadata and body together, and a receive
 * reads the fixed-size metadata, checks the announced size, then reads the body and decodes it.
 * Receive passes through ParseMetadata, ReceiveBody and Decode in that order, and ReceiveCallback
 * joins in once the metadata bytes have been read elsewhere. The receive handlers capture a copy
 * of the handle, which shares mClient and so keeps the connection alive while they are pending.
 * Input that cannot be a message ends in Reject, so no later frame is read after it.
 */
#include "ipc/networking/tcp/clients/TCPClient.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include <asio/post.hpp>

#include "ipc/networking/packets/Metadata.hpp"
#include "ipc/networking/packets/Packet.hpp"
#include "ipc/networking/packets/TypeMessage.hpp"
#include "ipc/networking/tcp/detail/BodyBudget.hpp"
#include "ipc/utilities/loggers/Logger.hpp"

namespace IPC::Networking::TCP::Clients {

using Messages::Message;
using Packets::TypeMessage;

// A body on its way in, with what it holds of the budget.
struct TCPClient::Body {
    // Kept as bytes because Decode rebuilds the Packet from them.
    std::vector<std::uint8_t> mMetadata;
    std::uint64_t mSize = 0;
    // Its size marks how far the body has been requested; once a step's read has succeeded, it
    // equals the bytes received.
    std::vector<std::uint8_t> mBytes;
    Detail::BodyReservation mReserved;
};

TCPClient::TCPClient(Wrappers::IOContext& aContext) : mClient(std::make_shared<TCPClientRaw>(aContext)) {}

TCPClient::TCPClient(Wrappers::IOContext& aContext, TCPClientRaw::Socket&& aSocket)
    : mClient(std::make_shared<TCPClientRaw>(aContext, std::move(aSocket))) {}

void TCPClient::ConnectAsync(const std::string& aHost, unsigned short aPort,
                             TCPClientRaw::CallbackConnect&& aCallback) {
    mClient->ConnectAsync(aHost, aPort, std::move(aCallback));
}

void TCPClient::Disconnect(TCPClientRaw::CallbackDisconnect&& aCallback) {
    mClient->Disconnect(std::move(aCallback));
}

std::string TCPClient::GetRemoteAddress() const {
    return mClient->GetRemoteAddress();
}

std::optional<std::string> TCPClient::FindRemoteAddress() const {
    try {
        return GetRemoteAddress();
    } catch (const std::system_error& aError) {
        IPC_LOG("{}", aError.code());
        return std::nullopt;
    }
}

void TCPClient::Send(Message& aMessage, CallbackSend&& aCallback) {
    // From here on aMessage has lost its body, even when the size check below fails; its type and
    // GUID are still read for the metadata.
    std::vector<std::uint8_t> body = std::move(aMessage.GetBytes());
    // A body of exactly 64 MiB still goes out. One byte more is reported through a posted
    // callback, which therefore does not run inside Send.
    if (body.size() > MaxBodySize) {
        // The peer would drop the connection on reading the length; fail here instead.
        asio::post(mClient->GetIOContext().GetContext(), [client = mClient, callback = std::move(aCallback)] {
            callback(std::make_error_code(std::errc::message_size));
        });
        return;
    }
    Packets::Packet packet(std::move(body), aMessage.GetType(), aMessage.GetGUID());
    auto metadata = packet.GetMetadata().ToBytes();
    mClient->WriteAsync(std::move(metadata), packet.ReleaseBody(),
                        [callback = std::move(aCallback)](std::size_t, std::error_code aError) {
                            if (aError) {
                                IPC_LOG("{}", aError);
                            }
                            callback(aError);
                        });
}

void TCPClient::Receive(CallbackReceive&& aCallback, std::uint64_t aBytesAhead) {
    ReceiveMetadata(
        [client = *this,
         callback = std::move(aCallback)](rd::expected<Packets::Metadata, std::error_code>&& aMetadata) mutable {
            if (!aMetadata) {
                callback(rd::unexpected(aMetadata.error()));
                return;
            }
            client.ReceiveBody(*aMetadata, std::move(callback));
        },
        aBytesAhead);
}

// The entry for a caller that has read the metadata bytes itself; from here the path is that of
// Receive.
void TCPClient::ReceiveCallback(std::vector<std::uint8_t>&& aMetadataBytes, CallbackReceive&& aCallback) {
    auto metadata = ParseMetadata(aMetadataBytes);
    if (!metadata) {
        aCallback(rd::unexpected(metadata.error()));
        return;
    }
    ReceiveBody(*metadata, std::move(aCallback));
}

void TCPClient::ReceiveMetadata(CallbackMetadata&& aCallback, std::uint64_t aBytesAhead) {
    mClient->ReadAsync(
        Packets::Metadata::SIZE,
        [client = *this, callback = std::move(aCallback)](std::vector<std::uint8_t>&& aBytes,
                                                          std::error_code aError) mutable {
            if (aError) {
                IPC_LOG("{}", aError);
                callback(rd::unexpected(aError));
                return;
            }
            callback(client.ParseMetadata(aBytes));
        },
        aBytesAhead);
}

rd::expected<Packets::Metadata, std::error_code> TCPClient::ParseMetadata(const std::vector<std::uint8_t>& aBytes) {
    // An optional, so that construction can throw inside the try and the value can still be used
    // after it.
    std::optional<Packets::Metadata> metadata;
    try {
        metadata.emplace(aBytes);
    } catch (const std::exception& error) {
        return Reject(std::errc::bad_message, error.what());
    }
    if (metadata->GetSize() > MaxBodySize) {
        return Reject(std::errc::message_size, "Announced body is too large!");
    }
    return *metadata;
}

void TCPClient::ReceiveBody(const Packets::Metadata& aMetadata, CallbackReceive&& aCallback) {
    const auto size = aMetadata.GetSize();
    // Such a packet decodes to no message at all; nothing can be answered to it.
    if (size == 0 && aMetadata.GetType() != TypeMessage::RESPONSE_FILE_DATA) {
        aCallback(Reject(std::errc::bad_message, "Empty body!"));
        return;
    }
    // A small body is read in one piece into a buffer of its exact size and is not counted against
    // the budget. An empty RESPONSE_FILE_DATA body also comes this way.
    if (size <= Detail::BodyBudget::SmallBody) {
        mClient->ReadAsync(size, [client = *this, metadataBytes = aMetadata.ToBytes(), callback = std::move(aCallback)](
                                     std::vector<std::uint8_t>&& aBody, std::error_code aError) mutable {
            if (aError) {
                callback(rd::unexpected(aError));
                return;
            }
            callback(client.Decode(metadataBytes, std::move(aBody)));
        });
        return;
    }
    auto body = std::make_shared<Body>();
    body->mMetadata = aMetadata.ToBytes();
    body->mSize = size;
    ReceiveMore(std::move(body), std::move(aCallback));
}

// Reads one step and comes back through the handler until mSize bytes are in. The first step is
// SmallBody bytes; later ones match what is already there, up to MaxBodyStep. For a 10 MiB body
// with 4 MiB in, the step is min(6 MiB, 1 MiB) = 1 MiB.
void TCPClient::ReceiveMore(std::shared_ptr<Body> aBody, CallbackReceive&& aCallback) {
    const auto filled = aBody->mBytes.size();
    // Grown with what arrives, doubling: an announced length costs nothing until its bytes are here.
    const auto step = std::min<std::uint64_t>(
        aBody->mSize - filled, std::clamp<std::uint64_t>(filled, Detail::BodyBudget::SmallBody, MaxBodyStep));
    // The first SmallBody bytes are not charged, and the rest is charged once. Writing S for
    // SmallBody, the first step ends at S and counts 0; a full second step ends at 2S and counts
    // 2S - S = S. A complete body has thus counted mSize - S.
    const auto counted = filled + step <= Detail::BodyBudget::SmallBody
                             ? 0
                             : filled + step - std::max<std::uint64_t>(filled, Detail::BodyBudget::SmallBody);
    if (!aBody->mReserved.Grow(counted)) {
        aCallback(Reject(std::errc::no_buffer_space, "Too many bodies are being received at once!"));
        return;
    }
    // Skipped on the first step, so a peer that announces a length and sends nothing does not
    // cause a reservation of the full size.
    if (filled > 0 && aBody->mBytes.capacity() < aBody->mSize) {
        // Address space for the whole body, so that it never moves while it grows: its pages become resident
        // only as its bytes are written into them.
        aBody->mBytes.reserve(aBody->mSize);
    }
    aBody->mBytes.resize(filled + step);
    // Taken before the call below, whose arguments are evaluated in no fixed order: the buffer
    // argument must not go through aBody, which the handler's capture moves from.
    auto& bytes = aBody->mBytes;
    mClient->ReadIntoAsync(
        asio::buffer(bytes.data() + filled, step),
        [client = *this, body = std::move(aBody), callback = std::move(aCallback)](std::error_code aError) mutable {
            if (aError) {
                callback(rd::unexpected(aError));
                return;
            }
            // The read succeeds only when its whole buffer is full, so size() now counts received
            // bytes.
            if (body->mBytes.size() < body->mSize) {
                client.ReceiveMore(std::move(body), std::move(callback));
                return;
            }
            callback(client.Decode(body->mMetadata, std::move(body->mBytes)));
        });
}

void TCPClient::ReadInto(asio::mutable_buffer aBuffer, TCPClientRaw::CallbackReadInto&& aCallback) {
    mClient->ReadIntoAsync(aBuffer, std::move(aCallback));
}

void TCPClient::SendFileData(const Utilities::GUID& aGuid, std::shared_ptr<const std::uint8_t[]> aBytes,
                             std::size_t aLength, CallbackSend&& aCallback) {
    // No Message is built here: the metadata is made directly and the shared bytes are written
    // from where they are.
    const Packets::Metadata metadata(aGuid, TypeMessage::RESPONSE_FILE_DATA, aLength);
    mClient->WriteAsync(metadata.ToBytes(), std::move(aBytes), aLength,
                        [callback = std::move(aCallback)](std::size_t, std::error_code aError) {
                            if (aError) {
                                IPC_LOG("{}", aError);
                            }
                            callback(aError);
                        });
}

void TCPClient::SendFileData(const Utilities::GUID& aGuid, int aFile, std::uint64_t aOffset, std::size_t aLength,
                             CallbackSend&& aCallback) {
    const Packets::Metadata metadata(aGuid, TypeMessage::RESPONSE_FILE_DATA, aLength);
    // Over TLS, WriteFileAsync reports operation_not_supported and sends nothing; the overload
    // that takes bytes works there.
    mClient->WriteFileAsync(metadata.ToBytes(), aFile, aOffset, aLength,
                            [callback = std::move(aCallback)](std::size_t, std::error_code aError) {
                                if (aError) {
                                    IPC_LOG("{}", aError);
                                }
                                callback(aError);
                            });
}

void TCPClient::Close() {
    mClient->Close();
}

rd::expected<Message, std::error_code> TCPClient::Decode(const std::vector<std::uint8_t>& aMetadataBytes,
                                                         std::vector<std::uint8_t>&& aBody) {
    std::string why;
    try {
        Packets::Packet packet(aMetadataBytes, std::move(aBody));
        const auto& metadata = packet.GetMetadata();
        Message message(metadata.GetGUID(), metadata.GetType(), packet.ReleaseBody());
        if (message.HasMessage()) {
            // GetRemoteAddress throws system_error when the connection is closed or was never
            // made, and a descendant of std::bad_cast when the address is not IPv4. The handlers
            // for both must stand before the one for std::exception, their common base, or these
            // failures would be rejected as a bad message.
            message.SetIP(GetRemoteAddress());
            return message;
        }
        why = "No message in the body!";
    } catch (const std::system_error& error) {
        // The remote endpoint is gone: the connection has already failed.
        return rd::unexpected(error.code());
    } catch (const std::bad_cast&) {
        return rd::unexpected(std::make_error_code(std::errc::address_family_not_supported));
    } catch (const std::exception& error) {
        why = error.what();
    }
    return Reject(std::errc::bad_message, why);
}

// Returns the bare error, which converts to the expected type of either kind of caller, metadata
// or message. The connection is closed before the caller can report the error; aWhy goes only to
// the log.
rd::unexpected<std::error_code> TCPClient::Reject(std::errc aError, std::string_view aWhy) {
    const auto error = std::make_error_code(aError);
    IPC_LOG("Malformed packet, closing the connection: {} ({})", aWhy, error);
    // The stream cannot be resynchronised after a bad frame.
    mClient->Close();
    return rd::unexpected(error);
}

} // namespace IPC::Networking::TCP::Clients
