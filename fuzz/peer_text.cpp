// A peer's text made fit for the log, fed arbitrary bytes: whatever comes in, what goes out is one line of
// bounded length with no control character, and a text that needs no escape comes out unchanged.
// Input: one byte for the limit, then the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ipc/utilities/loggers/PeerLog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
    if (aSize == 0) {
        return 0;
    }
    const std::size_t limit = aData[0];
    const std::string_view text(reinterpret_cast<const char*>(aData + 1), aSize - 1);
    const auto logged = IPC::Utilities::PeerText(text, limit);
    // Each character takes at most ten bytes escaped ("\u{10ffff}" is nine), then the note of what was cut.
    if (logged.size() > limit + 10 + 40) {
        __builtin_trap();
    }
    for (const char character : logged) {
        const auto byte = static_cast<std::uint8_t>(character);
        if (byte < 0x20 || byte == 0x7f) {
            __builtin_trap();
        }
    }
    const bool plain = text.size() <= limit && text.find_first_of("\\\x7f") == std::string_view::npos &&
                       [&] {
                           for (const char character : text) {
                               const auto byte = static_cast<std::uint8_t>(character);
                               if (byte < 0x20 || byte >= 0x80) {
                                   return false;
                               }
                           }
                           return true;
                       }();
    if (plain && logged != text) {
        __builtin_trap();
    }
    return 0;
}
