#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace IPC::Utilities {

// A string literal usable as a template argument, so that instantiations can carry a label.
template <std::size_t N> struct CompileTimeString {
    constexpr CompileTimeString(const char (&aText)[N]) { std::copy_n(aText, N, mValue); }

    constexpr std::string_view View() const { return {mValue, N - 1}; }

    char mValue[N];
};

} // namespace IPC::Utilities
