#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "ostrel/FixedWidth.hpp"

namespace IPC::Utilities {

// A 16-byte identifier in the RFC 4122 layout, compared byte by byte.
class GUID {
public:
    static constexpr std::size_t SIZE = 16;
    using Bytes = std::array<std::uint8_t, SIZE>;

    // A fresh random (version 4) identifier from the system's random source.
    GUID();
    explicit GUID(const Bytes& aBytes) : mBytes(aBytes) {}

    const Bytes& GetBytes() const { return mBytes; }

    // All 16 bytes zero.
    bool IsNull() const;

    // 36 characters: lower-case hexadecimal in groups 8-4-4-4-12.
    std::string ToString() const;

    // Accepts the text form, optionally wrapped in "{" and "}", with "-"
    // anywhere and digits of either case; anything else gives the nil GUID.
    static GUID FromString(std::string_view aText);
    // As FromString, but text that is no GUID gives nothing.
    static std::optional<GUID> Parse(std::string_view aText);

    bool operator==(const GUID&) const = default;
    auto operator<=>(const GUID&) const = default;

private:
    Bytes mBytes;
};

} // namespace IPC::Utilities

// On the wire: the 16 bytes in stored order.
template <> struct ostrel::FixedWidth<IPC::Utilities::GUID> {
    static constexpr std::size_t WIDTH = IPC::Utilities::GUID::SIZE;
    static void Encode(const IPC::Utilities::GUID& aValue, std::span<std::uint8_t, WIDTH> aOut) {
        const auto& bytes = aValue.GetBytes();
        std::copy(bytes.begin(), bytes.end(), aOut.begin());
    }
    static IPC::Utilities::GUID Decode(std::span<const std::uint8_t, WIDTH> aIn) {
        IPC::Utilities::GUID::Bytes bytes;
        std::copy(aIn.begin(), aIn.end(), bytes.begin());
        return IPC::Utilities::GUID(bytes);
    }
};

template <> struct fmt::formatter<IPC::Utilities::GUID> : fmt::formatter<std::string_view> {
    template <typename FormatContext> auto format(const IPC::Utilities::GUID& aGuid, FormatContext& aContext) const {
        return fmt::formatter<std::string_view>::format(aGuid.ToString(), aContext);
    }
};
