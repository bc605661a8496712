#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "ipc/utilities/enums/EnumNames.hpp"

namespace IPC::Networking::Messages::Contents {

// The state of a text or file announcement as its sender sees it; ContentStatus
// knows it as ContentStatus::Type.
enum class ContentStatusType : std::uint8_t {
    UNKNOWN = 0,
    TYPING = 1,
    RECORDING = 2,
    SENDING = 3,
    SENT = 4,
    DELIVERED = 5,
    READ = 6,
    FAILED = 7,
    CLEAR = 8,
    COUNT = 9,
};

} // namespace IPC::Networking::Messages::Contents

template <> struct IPC::Utilities::EnumNames<IPC::Networking::Messages::Contents::ContentStatusType> {
    static constexpr std::array<std::string_view, 10> NAMES{
        "UNKNOWN", "TYPING", "RECORDING", "SENDING", "SENT", "DELIVERED", "READ", "FAILED", "CLEAR", "COUNT",
    };
    static_assert(NAMES.size() ==
                  static_cast<std::size_t>(IPC::Networking::Messages::Contents::ContentStatusType::COUNT) + 1);
};

template <>
struct fmt::formatter<IPC::Networking::Messages::Contents::ContentStatusType>
    : IPC::Utilities::EnumFormatter<IPC::Networking::Messages::Contents::ContentStatusType> {};
