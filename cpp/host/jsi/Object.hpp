#pragma once

#include <js_native_api_types.h>

#include "cpp/host/jsi/Value.hpp"

namespace facebook::jsi {

class Runtime;
class String;
class Array;
class Function;

// A JavaScript object (a handle, see Value). Functions and arrays are objects.
class Object {
public:
    // A new empty object.
    explicit Object(Runtime& rt);

    // Undefined when the property is absent. A throwing getter throws here.
    Value getProperty(Runtime& rt, const char* name) const;
    Value getProperty(Runtime& rt, const String& name) const;
    bool hasProperty(Runtime& rt, const char* name) const;

    void setProperty(Runtime& rt, const char* name, const Value& value);
    void setProperty(Runtime& rt, const String& name, const Value& value);

    bool isArray(Runtime& rt) const;
    bool isFunction(Runtime& rt) const;
    // Each throws JSIException when the object is not one.
    Array asArray(Runtime& rt) const;
    Function asFunction(Runtime& rt) const;
    Array getArray(Runtime& rt) const;
    Function getFunction(Runtime& rt) const;

    static Object fromHandle(napi_value handle) noexcept { return Object(handle); }
    napi_value handle() const noexcept { return handle_; }

protected:
    explicit Object(napi_value handle) noexcept : handle_(handle) {}

    napi_value handle_;
};

} // namespace facebook::jsi
