#pragma once

#include <string>
#include <string_view>

#include <js_native_api_types.h>

namespace facebook::jsi {

class Runtime;

// A JavaScript string (a handle, see Value).
class String {
public:
    static String createFromUtf8(Runtime& rt, std::string_view utf8);
    static String createFromAscii(Runtime& rt, std::string_view ascii) { return createFromUtf8(rt, ascii); }

    // Unpaired surrogates come out as U+FFFD.
    std::string utf8(Runtime& rt) const;

    static String fromHandle(napi_value handle) noexcept { return String(handle); }
    napi_value handle() const noexcept { return handle_; }

private:
    explicit String(napi_value handle) noexcept : handle_(handle) {}

    napi_value handle_;
};

} // namespace facebook::jsi
