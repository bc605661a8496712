#pragma once

#include "ipc/networking/messages/locals/IMessageLocal.hpp"
#include "ipc/networking/packets/TypeMessage.hpp"
#include "ipc/utilities/guids/GUID.hpp"
#include "ostrel/IStreamable.hpp"

namespace IPC::Networking::Messages {

// The base of every message: its type and its identity, which together are its header on the wire.
class IMessage : public ostrel::IStreamable, public Locals::IMessageLocal {
public:
    // A fresh identity.
    explicit IMessage(Packets::TypeMessage aType);
    IMessage(Packets::TypeMessage aType, const Utilities::GUID& aGuid);

    // The header: type, then GUID.
    void Serialize() override;
    void Deserialize() override;

    virtual const Utilities::GUID& GetGUID() const { return mGuid; }
    virtual ~IMessage() = default;
    virtual void SetGUID(const Utilities::GUID& aGuid) { mGuid = aGuid; }

    Packets::TypeMessage GetType() const { return mType; }

protected:
    IMessage(const IMessage&) = default;
    IMessage& operator=(const IMessage&) = default;

    // Fixed by the concrete class: the type byte of a decoded record is read but never replaces it, so the type
    // always names the class the object really is.
    Packets::TypeMessage mType;
    Utilities::GUID mGuid;
};

} // namespace IPC::Networking::Messages
