#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string_view>

#include "cpp/host/jsi/Object.hpp"

namespace facebook::jsi {

// A JavaScript function (a handle, see Value).
class Function : public Object {
public:
    using HostFunctionType =
        std::function<Value(Runtime& rt, const Value& thisValue, const Value* args, std::size_t count)>;

    // A function that runs native code. An exception thrown by it reaches the
    // JavaScript caller: JSError as Error, JSIException as TypeError, any other
    // std::exception as Error with what(), and a JavaScript exception unchanged.
    static Function createFromHostFunction(Runtime& rt, std::string_view name, unsigned int paramCount,
                                           HostFunctionType function);

    // Calls with undefined as this. A JavaScript exception is thrown as the
    // host's exception type and, left uncaught, reaches the caller unchanged.
    Value call(Runtime& rt, const Value* args, std::size_t count) const;
    Value call(Runtime& rt, std::initializer_list<Value> args) const { return call(rt, args.begin(), args.size()); }

    static Function fromHandle(napi_value handle) noexcept { return Function(handle); }

private:
    explicit Function(napi_value handle) noexcept : Object(handle) {}
};

} // namespace facebook::jsi
