/*
 * Small inline helpers that turn hex text, strings and byte spans into byte vectors, and bytes
 * back into hex text.
 */
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace Support {

constexpr std::uint64_t MiB = 1024 * 1024;

// "21 05 00" -> {0x21, 0x05, 0x00}; spaces are ignored.
inline std::vector<std::uint8_t> Hex(std::string_view aText) {
    std::string digits;
    for (const char c : aText) {
        if (c != ' ') {
            digits.push_back(c);
        }
    }
    std::vector<std::uint8_t> bytes;
    // Takes two digits at a time; the bound i + 1 < size drops an odd last digit, so "21 0" gives
    // just {0x21}.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The bytes as "21 05 00", for readable failure messages.
inline std::string ToHex(std::span<const std::uint8_t> aBytes) {
    std::string text;
    for (const auto byte : aBytes) {
        // The separator goes before a byte and is left out for the first, so the text has no
        // trailing space and an empty span gives "".
        text += fmt::format("{}{:02X}", text.empty() ? "" : " ", byte);
    }
    return text;
}

inline std::vector<std::uint8_t> Concat(std::initializer_list<std::span<const std::uint8_t>> aParts) {
    std::vector<std::uint8_t> all;
    for (const auto& part : aParts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

inline std::vector<std::uint8_t> Text(std::string_view aText) {
    return {aText.begin(), aText.end()};
}

} // namespace Support
