/*
 * Lets a std::error_code be passed straight to fmt: parsing comes from the string_view formatter,
 * while format itself writes the category name, number and message.
 */
#pragma once

#include <system_error>

#include <fmt/format.h>

// Error codes print as "Category: {}, Value: {}, Message: {}".
template <>
struct fmt::formatter<std::error_code> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(const std::error_code& aCode, FormatContext& aContext) const {
        return fmt::format_to(aContext.out(), "Category: {}, Value: {}, Message: {}", aCode.category().name(),
                              aCode.value(), aCode.message());
    }
};
