#pragma once

#include <type_traits>

#include "ipc/networking/messages/IMessage.hpp"
#include "ipc/networking/messages/requests/IMessageRequest.hpp"
#include "ipc/networking/messages/responses/IMessageResponse.hpp"
#include "ipc/networking/packets/TypeMessage.hpp"

namespace IPC::Networking::Messages {

// The header that a message class built on Base with the template type T carries: on IMessage T is the type
// itself; on a request or response base the type is REQUEST or RESPONSE and T is the sub-type.
template <typename Base, Packets::TypeMessage T> struct MessageKind {
    static_assert(std::is_same_v<Base, IMessage> || std::is_same_v<Base, Requests::IMessageRequest> ||
                      std::is_same_v<Base, Responses::IMessageResponse>,
                  "a message derives from IMessage, IMessageRequest or IMessageResponse");
    static_assert(!std::is_same_v<Base, IMessage> ||
                      (T != Packets::TypeMessage::REQUEST && T != Packets::TypeMessage::RESPONSE),
                  "requests and responses derive from their own bases, which carry the sub-type");

    static constexpr Packets::TypeMessage Type =
        std::is_same_v<Base, Requests::IMessageRequest>     ? Packets::TypeMessage::REQUEST
        : std::is_same_v<Base, Responses::IMessageResponse> ? Packets::TypeMessage::RESPONSE
                                                            : T;
    static constexpr Packets::TypeMessage SubType = std::is_same_v<Base, IMessage> ? Packets::TypeMessage::UNKNOWN : T;
};

} // namespace IPC::Networking::Messages
