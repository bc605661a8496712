#pragma once

#include <exception>

#include <js_native_api_types.h>

namespace NQM::Host {

// Turns an exception caught in native code into what JavaScript sees:
// a JavaScript exception is passed on unchanged, facebook::jsi::JSError
// becomes an Error, facebook::jsi::JSIException a TypeError, any other
// std::exception an Error with its what() text.
class JavaScriptErrors {
public:
    JavaScriptErrors() = delete;

    static napi_value ToJavaScript(napi_env aEnv, std::exception_ptr aException);

    // Makes it the pending exception of the current native call.
    static void Throw(napi_env aEnv, std::exception_ptr aException);

    // For work that JavaScript did not call directly (a posted task, an event
    // listener): raises the process's "uncaughtException", as Node does for
    // any callback that throws.
    static void ReportUncaught(napi_env aEnv, std::exception_ptr aException);
};

} // namespace NQM::Host
