/*
 * Makes a concrete message out of a base class and a type, adding no fields, so full and
 * header-only serialization both come down to the base's.
 */
#pragma once

#include "ipc/networking/messages/MessageKind.hpp"

namespace IPC::Networking::Messages {

// A message that is its header alone: ACK, EOS, the discover request.
template <typename Base, Packets::TypeMessage T> class MessageEmpty final : public Base {
public:
    // Message::As compares these two with what the object reports before it casts.
    static constexpr Packets::TypeMessage StaticType = MessageKind<Base, T>::Type;
    static constexpr Packets::TypeMessage StaticSubType = MessageKind<Base, T>::SubType;

    MessageEmpty() : Base(T) {}
    explicit MessageEmpty(const Utilities::GUID& aGuid) : Base(T, aGuid) {}
    MessageEmpty(const MessageEmpty&) = default;
    MessageEmpty& operator=(const MessageEmpty&) = default;

    void Serialize() override { Base::Serialize(); }
    void Deserialize() override { Base::Deserialize(); }
    void SerializeHeader() override { Base::Serialize(); }
    void DeserializeHeader() override { Base::Deserialize(); }
};

} // namespace IPC::Networking::Messages
