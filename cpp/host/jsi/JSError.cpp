/*
 * Stores the message through JSIException; the runtime argument plays no part.
 */
#include "cpp/host/jsi/JSError.hpp"

namespace facebook::jsi {

JSError::JSError(Runtime& rt, std::string message) : JSIException(std::move(message)) {
    (void)rt;
}

} // namespace facebook::jsi
