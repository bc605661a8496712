#pragma once

#include <exception>
#include <string>

namespace facebook::jsi {

// A failure of the host itself, such as a value taken as a kind it does not
// have. JavaScript sees it as a TypeError carrying the text.
class JSIException : public std::exception {
public:
    explicit JSIException(std::string what) : what_(std::move(what)) {}

    const char* what() const noexcept override { return what_.c_str(); }

protected:
    std::string what_;
};

} // namespace facebook::jsi
