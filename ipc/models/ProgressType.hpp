#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "ipc/utilities/enums/EnumNames.hpp"

namespace IPC::Models {

// The kind of a transfer progress report; Progress knows it as Progress::Type.
enum class ProgressType : std::uint8_t {
    UNKNOWN = 0,
    SEND = 1,
    RECEIVE = 2,
    CHECKSUM = 3,
    COUNT = 4,
};

} // namespace IPC::Models

template <> struct IPC::Utilities::EnumNames<IPC::Models::ProgressType> {
    static constexpr std::array<std::string_view, 5> NAMES{"UNKNOWN", "SEND", "RECEIVE", "CHECKSUM", "COUNT"};
    static_assert(NAMES.size() == static_cast<std::size_t>(IPC::Models::ProgressType::COUNT) + 1);
};

template <>
struct fmt::formatter<IPC::Models::ProgressType> : IPC::Utilities::EnumFormatter<IPC::Models::ProgressType> {};
