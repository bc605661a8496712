#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "ipc/utilities/enums/EnumNames.hpp"

namespace IPC::Utilities::Platform {

// The operating system a peer announces. The names are the values the
// JavaScript side sees: ANDRO1D has the digit one, and I is the single letter.
enum class OS : std::uint8_t {
    UNKNOWN = 0,
    WINDOWS = 1,
    ANDRO1D = 2,
    I = 3,
    MAC = 4,
    COUNT = 5,
};

} // namespace IPC::Utilities::Platform

template <> struct IPC::Utilities::EnumNames<IPC::Utilities::Platform::OS> {
    static constexpr std::array<std::string_view, 6> NAMES{"UNKNOWN", "WINDOWS", "ANDRO1D", "I", "MAC", "COUNT"};
    static_assert(NAMES.size() == static_cast<std::size_t>(IPC::Utilities::Platform::OS::COUNT) + 1);
};

template <>
struct fmt::formatter<IPC::Utilities::Platform::OS> : IPC::Utilities::EnumFormatter<IPC::Utilities::Platform::OS> {};
