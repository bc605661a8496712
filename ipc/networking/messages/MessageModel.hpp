/*
 * Joins a header from Base with one content object to form a complete message class. Serialization
 * runs the base first and the content second, and decoding mirrors it. Where the content has its
 * own GUID or address, the getters answer from the content, while the base's copies are set
 * alongside.
 */
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "ipc/networking/messages/MessageKind.hpp"
#include "ipc/networking/messages/contents/ContentPeer.hpp"
#include "ipc/networking/messages/contents/ContentText.hpp"
#include "ipc/utilities/strings/CompileTimeString.hpp"

namespace IPC::Networking::Messages {

// A message that carries one content record after its header, as a nested record. Name and Member only label
// the instantiation.
template <Packets::TypeMessage T, typename Base, typename Content, Utilities::CompileTimeString Name,
          Utilities::CompileTimeString Member>
class MessageModel final : public Base {
    // Contents with an identity lend it to their message.
    static constexpr bool HasGuid = requires(const Content& aContent) { aContent.GetGuid(); };
    // A peer description's address is the address of its message.
    static constexpr bool IsPeer = std::is_same_v<Content, Contents::ContentPeer>;

public:
    static constexpr Packets::TypeMessage StaticType = MessageKind<Base, T>::Type;
    static constexpr Packets::TypeMessage StaticSubType = MessageKind<Base, T>::SubType;
    static constexpr std::string_view ClassName = Name.View();
    static constexpr std::string_view MemberName = Member.View();

    MessageModel() : Base(T) {}

    explicit MessageModel(const Content& aContent) : Base(T), mContent(aContent) {
        if constexpr (HasGuid) {
            // The base writes mGuid into the header, so copying the content's GUID here makes both
            // agree on the wire. The this-> is required because Base is a template parameter.
            this->mGuid = mContent.GetGuid();
        } else if constexpr (IsPeer) {
            this->mAddress = mContent.GetIp();
        }
    }

    MessageModel(const MessageModel&) = default;
    MessageModel& operator=(const MessageModel&) = default;

    void Serialize() override {
        // The header has to come first: the decoder reads the type and sub-type at fixed offsets
        // before it knows which class to create.
        Base::Serialize();
        this->mSerializer.Write(mContent);
    }

    void Deserialize() override {
        Base::Deserialize();
        this->mDeserializer.Read(mContent);
    }

    void SerializeHeader() override { Base::Serialize(); }
    void DeserializeHeader() override { Base::Deserialize(); }

    const Utilities::GUID& GetGUID() const override {
        if constexpr (HasGuid) {
            return mContent.GetGuid();
        } else {
            return this->mGuid;
        }
    }

    void SetGUID(const Utilities::GUID& aGuid) override {
        this->mGuid = aGuid;
        // A text keeps the GUID in its content as well, so both copies change together.
        if constexpr (std::is_same_v<Content, Contents::ContentText>) {
            mContent.SetGuid(aGuid);
        }
    }

    const std::string& GetIP() const override {
        // Deserialize does not copy a peer's address into mAddress, so the content is the place to
        // read it.
        if constexpr (IsPeer) {
            return mContent.GetIp();
        } else {
            return this->mAddress;
        }
    }

    void SetIP(const std::string& aAddress) override {
        this->mAddress = aAddress;
        if constexpr (IsPeer) {
            // Overwrites the address that came in the record, so GetIP then answers the one set
            // here.
            mContent.SetIp(aAddress);
        }
    }

    Content& GetContent() { return mContent; }
    const Content& GetContent() const { return mContent; }

private:
    Content mContent;
};

} // namespace IPC::Networking::Messages
