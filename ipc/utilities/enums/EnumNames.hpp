#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include <fmt/format.h>

#include "ipc/utilities/exceptions/Exception.hpp"

namespace IPC::Utilities {

// The name table of an enumeration that reaches text. A specialisation holds
// NAMES, one per value from 0 up to and including COUNT, in value order.
template <typename Enum> struct EnumNames;

template <typename Enum>
concept NamedEnum = std::is_enum_v<Enum> && requires {
    { EnumNames<Enum>::NAMES.size() } -> std::convertible_to<std::size_t>;
    Enum::COUNT;
};

template <NamedEnum Enum> std::string ToString(Enum aValue) {
    const auto index = static_cast<std::size_t>(aValue);
    const auto& names = EnumNames<Enum>::NAMES;
    if (index >= names.size()) {
        throw Exception(fmt::format("Invalid {}", typeid(Enum).name()));
    }
    return std::string(names[index]);
}

// Exact and case-sensitive; COUNT is a valid name.
template <NamedEnum Enum> Enum FromString(std::string_view aText) {
    if (aText.empty()) {
        throw Exception("Stringified type cannot be empty!");
    }
    const auto& names = EnumNames<Enum>::NAMES;
    const auto found = std::find(names.begin(), names.end(), aText);
    if (found == names.end()) {
        throw Exception("Invalid stringified type!");
    }
    return static_cast<Enum>(found - names.begin());
}

// Base of the fmt::formatter of a named enumeration: it prints the name.
template <NamedEnum Enum> struct EnumFormatter : fmt::formatter<std::string_view> {
    template <typename FormatContext> auto format(Enum aValue, FormatContext& aContext) const {
        return fmt::formatter<std::string_view>::format(ToString(aValue), aContext);
    }
};

} // namespace IPC::Utilities
