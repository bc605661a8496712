#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "ipc/utilities/enums/EnumNames.hpp"

namespace IPC::Networking::Messages::Contents {

// The state of a text or file announcement as its sender sees it; ContentStatus
// knows it as ContentStatus::Type. VERIFIED and MISMATCH are a receiver's word on a file it received whole: its
// checksum agreed, or it did not (or could not be checked). They go only to a peer that speaks TLS with this
// machine, so a peer of the plain protocol never meets them. (DELIVERED on an announcement's GUID is taken: its
// receiver says so of the announcement itself.)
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
    VERIFIED = 9,
    MISMATCH = 10,
    COUNT = 11,
};

} // namespace IPC::Networking::Messages::Contents

template <> struct IPC::Utilities::EnumNames<IPC::Networking::Messages::Contents::ContentStatusType> {
    static constexpr std::array<std::string_view, 12> NAMES{
        "UNKNOWN", "TYPING", "RECORDING", "SENDING", "SENT",     "DELIVERED",
        "READ",    "FAILED", "CLEAR",     "VERIFIED", "MISMATCH", "COUNT",
    };
    static_assert(NAMES.size() ==
                  static_cast<std::size_t>(IPC::Networking::Messages::Contents::ContentStatusType::COUNT) + 1);
};

template <>
struct fmt::formatter<IPC::Networking::Messages::Contents::ContentStatusType>
    : IPC::Utilities::EnumFormatter<IPC::Networking::Messages::Contents::ContentStatusType> {};
