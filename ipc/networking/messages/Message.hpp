#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ipc/networking/messages/IMessage.hpp"
#include "ipc/networking/packets/TypeMessage.hpp"
#include "ipc/utilities/exceptions/Exception.hpp"
#include "ipc/utilities/guids/GUID.hpp"
#include "ostrel/Serializer.hpp"
#include "ostrel/Stream.hpp"

namespace IPC::Networking::Messages {

// The handle through which a typed message is passed around. Copies share the typed message, its address and
// its finished flag; each copy has its own store for building a body.
//
// A handle may hold no typed message: default-constructed, or decoded from a non-data packet with an empty body.
// Such a handle is not a message; HasMessage() tells, and every other accessor throws on it.
class Message {
public:
    Message();
    // Takes ownership.
    explicit Message(IMessage* aMessage);
    // Decodes a received packet. A data packet's body becomes the chunk by move; any other body is only read,
    // and the decoded message keeps a view of it, so it must outlive the decoding.
    Message(const Utilities::GUID& aGuid, Packets::TypeMessage aType, std::vector<std::uint8_t>&& aBody);

    Message(const Message& aOther);
    Message& operator=(const Message& aOther);
    Message(Message&&) noexcept;
    Message& operator=(Message&&) noexcept;
    ~Message();

    bool HasMessage() const { return mMessage != nullptr; }
    explicit operator bool() const { return HasMessage(); }

    Packets::TypeMessage GetType() const;
    const Utilities::GUID& GetGUID() const;
    const std::string& GetIP() const;
    void SetIP(const std::string& aAddress);
    bool IsFinished() const;
    void SetFinished(bool aFinished);

    // The sub-type; throws unless the message is a request (a response).
    Packets::TypeMessage GetTypeRequest() const;
    Packets::TypeMessage GetTypeResponse() const;

    // The typed message as the class T; throws unless it is one.
    template <typename T> T& As() { return const_cast<T&>(std::as_const(*this).As<T>()); }

    template <typename T> const T& As() const {
        const auto& message = Get();
        Check(message.GetType(), T::StaticType);
        if constexpr (T::StaticType == Packets::TypeMessage::REQUEST) {
            if (GetTypeRequest() != T::StaticSubType) {
                throw Utilities::Exception(fmt::format("Message type {} is not a request!", T::StaticSubType));
            }
        } else if constexpr (T::StaticType == Packets::TypeMessage::RESPONSE) {
            if (GetTypeResponse() != T::StaticSubType) {
                throw Utilities::Exception(fmt::format("Message type {} is not a response!", T::StaticSubType));
            }
        }
        return static_cast<const T&>(message);
    }

    // The body to send: a data message's chunk itself, otherwise the size-prefixed record. The caller may move
    // the bytes out; a chunk that has been moved out is gone from the message.
    std::vector<std::uint8_t>& GetBytes();

private:
    const IMessage& Get() const;
    IMessage& Get();
    static void Check(Packets::TypeMessage aActual, Packets::TypeMessage aExpected);

    std::shared_ptr<IMessage> mMessage;
    // Built on the first GetBytes: most handles are never encoded.
    std::unique_ptr<ostrel::Stream> mStream;
    std::unique_ptr<ostrel::Serializer> mSerializer;
};

} // namespace IPC::Networking::Messages
