#pragma once

#include <string>

#include "cpp/host/jsi/JSIException.hpp"

namespace facebook::jsi {

class Runtime;

// An error meant for the JavaScript caller: thrown from a native method, it
// reaches JavaScript as an Error whose message is the given text.
class JSError : public JSIException {
public:
    JSError(Runtime& rt, std::string message);

    const std::string& getMessage() const noexcept { return what_; }
};

} // namespace facebook::jsi
