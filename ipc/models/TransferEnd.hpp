#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "ipc/models/ProgressType.hpp"
#include "ipc/utilities/enums/EnumNames.hpp"
#include "ipc/utilities/guids/GUID.hpp"

namespace IPC::Models {

// Why a transfer ended, as seen from one end.
enum class TransferEndReason : std::uint8_t {
    COMPLETE = 0,
    DECLINED = 1,
    // By this machine.
    CANCELLED = 2,
    // By the receiver, seen on the sending end.
    CANCELLED_BY_PEER = 3,
    // By the sender, which withdrew the offer; seen on the receiving end.
    REVOKED = 4,
    FAILED = 5,
    COUNT = 6,
};

// The receiving end's checksum check; the sending end never learns it.
enum class Verification : std::uint8_t {
    VERIFIED = 0,
    MISMATCH = 1,
    UNVERIFIED = 2,
    COUNT = 3,
};

// The end of a transfer (or of an offer that was never taken) on this machine.
struct TransferEnd {
    Utilities::GUID mGuid;
    // SEND on the end that offered the file, RECEIVE on the end that asked for it.
    ProgressType mType = ProgressType::UNKNOWN;
    TransferEndReason mReason = TransferEndReason::FAILED;
    Verification mVerification = Verification::UNVERIFIED;
    // The error's text for FAILED; empty otherwise.
    std::string mMessage;
    // The error's name (see ErrorCode.hpp): for FAILED, and for the cancels and withdrawals that the other end
    // told; empty when there is none.
    std::string mCode;
};

} // namespace IPC::Models

template <> struct IPC::Utilities::EnumNames<IPC::Models::TransferEndReason> {
    static constexpr std::array<std::string_view, 7> NAMES{
        "COMPLETE", "DECLINED", "CANCELLED", "CANCELLED_BY_PEER", "REVOKED", "FAILED", "COUNT"};
    static_assert(NAMES.size() == static_cast<std::size_t>(IPC::Models::TransferEndReason::COUNT) + 1);
};

template <> struct IPC::Utilities::EnumNames<IPC::Models::Verification> {
    static constexpr std::array<std::string_view, 4> NAMES{"VERIFIED", "MISMATCH", "UNVERIFIED", "COUNT"};
    static_assert(NAMES.size() == static_cast<std::size_t>(IPC::Models::Verification::COUNT) + 1);
};

template <>
struct fmt::formatter<IPC::Models::TransferEndReason> : IPC::Utilities::EnumFormatter<IPC::Models::TransferEndReason> {};
template <>
struct fmt::formatter<IPC::Models::Verification> : IPC::Utilities::EnumFormatter<IPC::Models::Verification> {};
