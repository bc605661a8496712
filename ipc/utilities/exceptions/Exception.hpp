#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace IPC::Utilities {

// The engine's own invariant failures: a fixed message text.
class Exception : public std::exception {
public:
    explicit Exception(std::string_view aMessage) : mMessage(aMessage) {}

    const char* what() const noexcept override { return mMessage.c_str(); }

private:
    std::string mMessage;
};

} // namespace IPC::Utilities
