#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "ipc/utilities/enums/EnumNames.hpp"

namespace IPC::Networking::Packets {

// The type of a message. REQUEST and RESPONSE are categories whose sub-type
// (DISCOVER or FILE) says which; DISCOVER and FILE only ever appear as sub-types.
enum class TypeMessage : std::uint8_t {
    UNKNOWN = 0,
    ACK = 1,
    EROR = 2,
    EOS = 3,
    REQUEST = 4,
    RESPONSE = 5,
    DISCOVER = 6,
    FILE = 7,
    RESPONSE_FILE_DATA = 8,
    TEXT = 9,
    FILE_INFO = 10,
    STATUS = 11,
    COUNT = 12,
};

} // namespace IPC::Networking::Packets

template <> struct IPC::Utilities::EnumNames<IPC::Networking::Packets::TypeMessage> {
    static constexpr std::array<std::string_view, 13> NAMES{
        "UNKNOWN", "ACK",       "EROR",   "EOS",   "REQUEST", "RESPONSE", "DISCOVER", "FILE", "RESPONSE_FILE_DATA",
        "TEXT",    "FILE_INFO", "STATUS", "COUNT",
    };
    static_assert(NAMES.size() == static_cast<std::size_t>(IPC::Networking::Packets::TypeMessage::COUNT) + 1);
};

template <>
struct fmt::formatter<IPC::Networking::Packets::TypeMessage>
    : IPC::Utilities::EnumFormatter<IPC::Networking::Packets::TypeMessage> {};
