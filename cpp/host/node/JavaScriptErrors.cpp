/*
 * Rethrows a caught exception to learn its type and builds the JavaScript value that stands for
 * it. Throw and ReportUncaught both convert through ToJavaScript and differ in where the value
 * goes: into the current native call, or, after a log line, to the process.
 */
#include "cpp/host/node/JavaScriptErrors.hpp"

#include "cpp/host/jsi/JSError.hpp"
#include "cpp/host/node/NodeApi.hpp"
#include "ipc/utilities/loggers/Logger.hpp"

namespace NQM::Host {

napi_value JavaScriptErrors::ToJavaScript(napi_env aEnv, std::exception_ptr aException) {
    try {
        std::rethrow_exception(aException);
    } catch (const Napi::Error& error) {
        // Napi::Error is itself a std::exception, so this handler must stay ahead of the general
        // one; otherwise the original JavaScript value would be replaced by a new Error.
        return error.Value();
    } catch (const facebook::jsi::JSError& error) {
        return Napi::Error::New(aEnv, error.getMessage()).Value();
    } catch (const facebook::jsi::JSIException& error) {
        return Napi::TypeError::New(aEnv, error.what()).Value();
    } catch (const std::exception& error) {
        return Napi::Error::New(aEnv, error.what()).Value();
    } catch (...) {
        return Napi::Error::New(aEnv, "Unknown native exception").Value();
    }
}

void JavaScriptErrors::Throw(napi_env aEnv, std::exception_ptr aException) {
    napi_throw(aEnv, ToJavaScript(aEnv, aException));
}

void JavaScriptErrors::ReportUncaught(napi_env aEnv, std::exception_ptr aException) {
    const napi_value error = ToJavaScript(aEnv, aException);
    try {
        std::rethrow_exception(aException);
    } catch (const std::exception& exception) {
        IPC_LOG("Uncaught exception in a JavaScript task: {}", exception.what());
    } catch (...) {
        IPC_LOG("Uncaught unknown exception in a JavaScript task");
    }
    napi_fatal_exception(aEnv, error);
}

} // namespace NQM::Host
