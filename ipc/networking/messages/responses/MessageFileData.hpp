#pragma once

#include <cstdint>
#include <vector>

#include "ipc/networking/messages/IMessage.hpp"

namespace IPC::Networking::Messages::Responses {

// One chunk of a file. Its packet body is the chunk itself, handed over by move and never encoded, so the
// record operations refuse to run.
class MessageFileData final : public IMessage {
public:
    static constexpr Packets::TypeMessage StaticType = Packets::TypeMessage::RESPONSE_FILE_DATA;
    static constexpr Packets::TypeMessage StaticSubType = Packets::TypeMessage::UNKNOWN;

    MessageFileData();
    MessageFileData(std::vector<std::uint8_t>&& aBytes, const Utilities::GUID& aGuid);
    MessageFileData(const MessageFileData&) = default;
    MessageFileData& operator=(const MessageFileData&) = default;

    void Serialize() override;
    void Deserialize() override;
    void SerializeHeader() override;
    void DeserializeHeader() override;

    std::vector<std::uint8_t>& GetBytes() { return mBytes; }
    const std::vector<std::uint8_t>& GetBytes() const { return mBytes; }
    std::vector<std::uint8_t> Release() { return std::move(mBytes); }

private:
    std::vector<std::uint8_t> mBytes;
};

} // namespace IPC::Networking::Messages::Responses
