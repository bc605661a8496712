/*
 * Turns received packets into typed messages and typed messages back into bodies. Decoding looks
 * at the type and sub-type bytes of the record to choose a class, then lets the new object read
 * the whole record. File data skips this, since its body is the raw chunk. GetBytes goes the
 * opposite way along either path. The accessors reach the typed message through Get, which throws
 * on an empty handle.
 */
#include "ipc/networking/messages/Message.hpp"

#include <span>

#include "ipc/networking/messages/Messages.hpp"
#include "ostrel/Deserializer.hpp"
#include "ostrel/Size.hpp"

namespace IPC::Networking::Messages {

namespace {

using Packets::TypeMessage;

// Byte 17 of a record is the sub-type of a request or response: after the type (1) and the GUID (16).
constexpr std::size_t SUB_TYPE_OFFSET = 1 + Utilities::GUID::SIZE;

// The default instance of the message class for a record's type and sub-type.
std::shared_ptr<IMessage> MakeMessage(TypeMessage aType, TypeMessage aSubType) {
    // The sub-type matters only for REQUEST and RESPONSE; for the other types, byte 17 is already
    // content or absent and is ignored.
    switch (aType) {
    case TypeMessage::ACK:
        return std::make_shared<MessageAck>();
    case TypeMessage::EROR:
        return std::make_shared<MessageError>();
    case TypeMessage::EOS:
        return std::make_shared<MessageEos>();
    case TypeMessage::REQUEST:
        switch (aSubType) {
        case TypeMessage::FILE:
            return std::make_shared<MessageFileRequest>();
        case TypeMessage::DISCOVER:
            return std::make_shared<MessageDiscoverRequest>();
        default:
            throw Utilities::Exception(fmt::format("{} type is not a request!", aSubType));
        }
    case TypeMessage::RESPONSE:
        if (aSubType == TypeMessage::DISCOVER) {
            return std::make_shared<MessageDiscoverResponse>();
        }
        throw Utilities::Exception(fmt::format("{} type is not a response!", aSubType));
    case TypeMessage::RESPONSE_FILE_DATA:
        return std::make_shared<MessageFileData>();
    case TypeMessage::TEXT:
        return std::make_shared<MessageText>();
    case TypeMessage::FILE_INFO:
        return std::make_shared<MessageFileInfo>();
    case TypeMessage::STATUS:
        return std::make_shared<MessageStatus>();
    default:
        throw Utilities::Exception(fmt::format("{} type is not a message!", aType));
    }
}

} // namespace

Message::Message() = default;

// A null pointer gives a handle for which HasMessage is false.
Message::Message(IMessage* aMessage) : mMessage(aMessage) {}

Message::Message(const Utilities::GUID& aGuid, TypeMessage aType, std::vector<std::uint8_t>&& aBody) {
    // Tested before the empty-body check, so a data packet with an empty chunk still yields a
    // message. A chunk has no record header, so its identity comes from the packet's GUID.
    if (aType == TypeMessage::RESPONSE_FILE_DATA) {
        mMessage = std::make_shared<MessageFileData>(std::move(aBody), aGuid);
        return;
    }
    if (aBody.empty()) {
        return;
    }

    ostrel::Stream body;
    body.Attach(aBody);
    ostrel::Deserializer reader(&body);
    ostrel::Size size;
    reader.Read(size);
    const auto record = reader.ReadSpan(size.GetValue());

    // Both reads are guarded by length. A 17-byte record, type and GUID alone, has no byte 17, so
    // its sub-type is UNKNOWN: enough for an ACK, while a REQUEST of that length makes MakeMessage
    // throw.
    const auto type = record.empty() ? TypeMessage::UNKNOWN : static_cast<TypeMessage>(record[0]);
    const auto subType =
        record.size() > SUB_TYPE_OFFSET ? static_cast<TypeMessage>(record[SUB_TYPE_OFFSET]) : TypeMessage::UNKNOWN;
    auto message = MakeMessage(type, subType);
    message->FromBytes(record);
    mMessage = std::move(message);
}

Message::Message(const Message& aOther) : mMessage(aOther.mMessage) {}

Message& Message::operator=(const Message& aOther) {
    mMessage = aOther.mMessage;
    return *this;
}

// A moved-from handle holds no typed message, so its accessors throw until it is assigned again.
Message::Message(Message&&) noexcept = default;
Message& Message::operator=(Message&&) noexcept = default;
Message::~Message() = default;

const IMessage& Message::Get() const {
    if (!mMessage) {
        throw Utilities::Exception("Message holds no typed message!");
    }
    return *mMessage;
}

IMessage& Message::Get() {
    // std::as_const selects the const overload; without it this function would call itself
    // forever.
    return const_cast<IMessage&>(std::as_const(*this).Get());
}

void Message::Check(TypeMessage aActual, TypeMessage aExpected) {
    if (aActual != aExpected) {
        throw Utilities::Exception(fmt::format("Message type mismatch {} != {}!", aActual, aExpected));
    }
}

TypeMessage Message::GetType() const {
    return Get().GetType();
}

const Utilities::GUID& Message::GetGUID() const {
    return Get().GetGUID();
}

const std::string& Message::GetIP() const {
    return Get().GetIP();
}

void Message::SetIP(const std::string& aAddress) {
    Get().SetIP(aAddress);
}

bool Message::IsFinished() const {
    return Get().IsFinished();
}

void Message::SetFinished(bool aFinished) {
    Get().SetFinished(aFinished);
}

TypeMessage Message::GetTypeRequest() const {
    const auto& message = Get();
    // Must precede the static_cast, which verifies nothing: casting another message class to a
    // request would be undefined behaviour.
    Check(message.GetType(), TypeMessage::REQUEST);
    return static_cast<const Requests::IMessageRequest&>(message).GetTypeRequest();
}

TypeMessage Message::GetTypeResponse() const {
    const auto& message = Get();
    Check(message.GetType(), TypeMessage::RESPONSE);
    return static_cast<const Responses::IMessageResponse&>(message).GetTypeResponse();
}

std::vector<std::uint8_t>& Message::GetBytes() {
    auto& message = Get();
    // The chunk belongs to the shared typed message, so moving it out through one handle empties
    // it for every copy.
    if (message.GetType() == TypeMessage::RESPONSE_FILE_DATA) {
        return static_cast<MessageFileData&>(message).GetBytes();
    }
    const auto& record = message.ToBytes();
    // The serializer is given a raw pointer to the stream. The stream lives on the heap, so the
    // pointer stays valid when the handle is moved and both members go along.
    if (!mStream) {
        mStream = std::make_unique<ostrel::Stream>();
        mSerializer = std::make_unique<ostrel::Serializer>(mStream.get());
    }
    // Starting afresh: a body asked for twice without being moved out must not come back doubled.
    mStream->Reset();
    auto& body = mStream->GetOwned();
    // Room for the size prefix and the record together, so the two writes need not grow the
    // buffer.
    body.reserve(ostrel::Size::GetLength(record.size()) + record.size());
    mSerializer->Write(ostrel::Size(record.size()));
    mSerializer->Write(record.data(), record.size());
    return body;
}

} // namespace IPC::Networking::Messages
