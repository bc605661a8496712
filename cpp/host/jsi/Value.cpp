/*
 * Converts between JavaScript values and the tagged Value type. fromHandle asks Node-API for the
 * type once and then either copies the primitive out or keeps the handle; toHandle goes the other
 * way, making a handle for primitives and returning the stored one otherwise. The as methods rely
 * on the tag alone, so a kind check needs no call into the engine.
 */
#include "cpp/host/jsi/Value.hpp"

#include <fmt/format.h>

#include "cpp/host/jsi/JSIException.hpp"
#include "cpp/host/jsi/Object.hpp"
#include "cpp/host/jsi/Runtime.hpp"
#include "cpp/host/jsi/String.hpp"
#include "cpp/host/node/NodeApi.hpp"

namespace facebook::jsi {

namespace {

// Being noreturn, this lets the callers read the field straight after the check. Asking a null for
// its number gives "Value is null, expected a number".
[[noreturn]] void ThrowKindError(Value::Kind aActual, std::string_view aExpected) {
    throw JSIException(fmt::format("Value is {}, expected {}", Value::kindName(aActual), aExpected));
}

} // namespace

Value::Value(const String& value) noexcept : kind_(Kind::String), handle_(value.handle()) {}

Value::Value(const Object& value) noexcept : kind_(Kind::Object), handle_(value.handle()) {}

std::string_view Value::kindName(Kind kind) noexcept {
    switch (kind) {
    case Kind::Undefined:
        return "undefined";
    case Kind::Null:
        return "null";
    case Kind::Boolean:
        return "a boolean";
    case Kind::Number:
        return "a number";
    case Kind::String:
        return "a string";
    case Kind::Object:
        return "an object";
    // Leaving the switch without a default lets the compiler warn when a new kind has no name,
    // while the return below still covers it.
    case Kind::Other:
        break;
    }
    return "another kind of value";
}

// No JavaScript coercion takes place: the number 1 or the string "true" throws rather than
// becoming true.
bool Value::asBool() const {
    if (kind_ != Kind::Boolean) {
        ThrowKindError(kind_, "a boolean");
    }
    return bool_;
}

double Value::asNumber() const {
    if (kind_ != Kind::Number) {
        ThrowKindError(kind_, "a number");
    }
    return number_;
}

String Value::asString(Runtime& rt) const {
    (void)rt;
    if (kind_ != Kind::String) {
        ThrowKindError(kind_, "a string");
    }
    return String::fromHandle(handle_);
}

Object Value::asObject(Runtime& rt) const {
    (void)rt;
    if (kind_ != Kind::Object) {
        ThrowKindError(kind_, "an object");
    }
    return Object::fromHandle(handle_);
}

String Value::getString(Runtime& rt) const {
    return asString(rt);
}

Object Value::getObject(Runtime& rt) const {
    return asObject(rt);
}

Value Value::fromHandle(Runtime& rt, napi_value handle) {
    const napi_env env = rt.env();
    napi_valuetype type = napi_undefined;
    NQM::Host::ThrowIfFailed(env, napi_typeof(env, handle, &type));
    Value value;
    switch (type) {
    case napi_undefined:
        // The default-constructed value is already Undefined and needs no handle.
        return value;
    case napi_null:
        return Value(nullptr);
    case napi_boolean: {
        bool result = false;
        NQM::Host::ThrowIfFailed(env, napi_get_value_bool(env, handle, &result));
        return Value(result);
    }
    case napi_number: {
        double result = 0;
        NQM::Host::ThrowIfFailed(env, napi_get_value_double(env, handle, &result));
        return Value(result);
    }
    case napi_string:
        value.kind_ = Kind::String;
        break;
    // Functions count as objects here, so isObject() is true for them and asObject followed by
    // asFunction is the way to reach one.
    case napi_object:
    case napi_function:
        value.kind_ = Kind::Object;
        break;
    // Symbols, big integers and externals end up here with their handle kept, which is what lets
    // toHandle return them unchanged.
    default:
        value.kind_ = Kind::Other;
        break;
    }
    value.handle_ = handle;
    return value;
}

// Primitives get their handle now, in the scope open at the time of this call, so they can outlast
// the scope they were read in. The other kinds return the handle they were built with, which must
// still be in scope.
napi_value Value::toHandle(Runtime& rt) const {
    const napi_env env = rt.env();
    napi_value result = nullptr;
    switch (kind_) {
    case Kind::Undefined:
        NQM::Host::ThrowIfFailed(env, napi_get_undefined(env, &result));
        break;
    case Kind::Null:
        NQM::Host::ThrowIfFailed(env, napi_get_null(env, &result));
        break;
    case Kind::Boolean:
        NQM::Host::ThrowIfFailed(env, napi_get_boolean(env, bool_, &result));
        break;
    case Kind::Number:
        // All numbers are stored as double, including those built from int, so Value(7) is passed
        // on as 7.0, which JavaScript sees as plain 7.
        NQM::Host::ThrowIfFailed(env, napi_create_double(env, number_, &result));
        break;
    case Kind::String:
    case Kind::Object:
    case Kind::Other:
        result = handle_;
        break;
    }
    return result;
}

} // namespace facebook::jsi
