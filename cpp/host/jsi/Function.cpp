/*
 * Functions cross the boundary in both directions here. A host function is wrapped in a Node-API
 * callback that turns the JavaScript arguments into Values, runs the native code and converts its
 * result back; call does the reverse for a function held as a handle.
 */
#include "cpp/host/jsi/Function.hpp"

#include <string>
#include <vector>

#include "cpp/host/jsi/Runtime.hpp"
#include "cpp/host/node/JavaScriptErrors.hpp"
#include "cpp/host/node/NodeApi.hpp"

namespace facebook::jsi {

Function Function::createFromHostFunction(Runtime& rt, std::string_view name, unsigned int paramCount,
                                          HostFunctionType function) {
    (void)paramCount;
    // The runtime outlives every function made in it: it goes away only after
    // its environment can no longer run JavaScript.
    Runtime* runtime = &rt;
    auto callable = [runtime, function = std::move(function)](const Napi::CallbackInfo& info) -> Napi::Value {
        const napi_env env = info.Env();
        try {
            // The argument array lives only for this call, so a host function must not keep the
            // args pointer.
            std::vector<Value> args;
            args.reserve(info.Length());
            for (std::size_t index = 0; index < info.Length(); ++index) {
                args.push_back(Value::fromHandle(*runtime, info[index]));
            }
            const Value thisValue = Value::fromHandle(*runtime, info.This());
            const Value result = function(*runtime, thisValue, args.data(), args.size());
            return Napi::Value(env, result.toHandle(*runtime));
        } catch (...) {
            // Every exception stops here, whatever its type, because it must not unwind into the
            // engine's frames. The empty value returned next stands for no result.
            NQM::Host::JavaScriptErrors::Throw(env, std::current_exception());
            return Napi::Value();
        }
    };
    const Napi::Function created = Napi::Function::New(rt.env(), std::move(callable), std::string(name));
    return Function(created);
}

// With count 0, args is never read and may be null. The handles are gathered first because
// napi_call_function needs one contiguous napi_value array.
Value Function::call(Runtime& rt, const Value* args, std::size_t count) const {
    const napi_env env = rt.env();
    std::vector<napi_value> handles;
    handles.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        handles.push_back(args[index].toHandle(rt));
    }
    napi_value undefined = nullptr;
    NQM::Host::ThrowIfFailed(env, napi_get_undefined(env, &undefined));
    napi_value result = nullptr;
    NQM::Host::ThrowIfFailed(env, napi_call_function(env, undefined, handle_, handles.size(), handles.data(), &result));
    return Value::fromHandle(rt, result);
}

} // namespace facebook::jsi
