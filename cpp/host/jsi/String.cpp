/*
 * Converts text between UTF-8 and JavaScript strings, asking for the length before copying out.
 */
#include "cpp/host/jsi/String.hpp"

#include "cpp/host/jsi/Runtime.hpp"
#include "cpp/host/node/NodeApi.hpp"

namespace facebook::jsi {

String String::createFromUtf8(Runtime& rt, std::string_view utf8) {
    napi_value result = nullptr;
    NQM::Host::ThrowIfFailed(rt.env(), napi_create_string_utf8(rt.env(), utf8.data(), utf8.size(), &result));
    return String(result);
}

std::string String::utf8(Runtime& rt) const {
    const napi_env env = rt.env();
    std::size_t length = 0;
    // A null buffer makes Node-API report the length in bytes, without the terminator. For "é"
    // that is 2, so the buffer gets 3 bytes, and resizing to the 2 copied drops the terminator.
    NQM::Host::ThrowIfFailed(env, napi_get_value_string_utf8(env, handle_, nullptr, 0, &length));
    // Node-API always writes a terminator, so it needs one byte more than the text.
    std::string text(length + 1, '\0');
    std::size_t copied = 0;
    NQM::Host::ThrowIfFailed(env, napi_get_value_string_utf8(env, handle_, text.data(), text.size(), &copied));
    text.resize(copied);
    return text;
}

} // namespace facebook::jsi
