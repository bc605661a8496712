/*
 * Property access and kind checks on a JavaScript object, each done by Node-API on the stored
 * handle. Values are converted at the edge with fromHandle and toHandle, so a property read yields
 * a Value already sorted by kind. The conversions to Array and Function test the kind first and
 * then wrap the same handle, without copying the object.
 */
#include "cpp/host/jsi/Object.hpp"

#include "cpp/host/jsi/Array.hpp"
#include "cpp/host/jsi/Function.hpp"
#include "cpp/host/jsi/JSIException.hpp"
#include "cpp/host/jsi/Runtime.hpp"
#include "cpp/host/jsi/String.hpp"
#include "cpp/host/node/NodeApi.hpp"

namespace facebook::jsi {

using NQM::Host::ThrowIfFailed;

Object::Object(Runtime& rt) : handle_(nullptr) {
    ThrowIfFailed(rt.env(), napi_create_object(rt.env(), &handle_));
}

Value Object::getProperty(Runtime& rt, const char* name) const {
    napi_value result = nullptr;
    ThrowIfFailed(rt.env(), napi_get_named_property(rt.env(), handle_, name, &result));
    return Value::fromHandle(rt, result);
}

// Taking the key as a JavaScript string avoids the null-terminated form, so a name containing a
// zero character works here but would be cut short in the const char* overload.
Value Object::getProperty(Runtime& rt, const String& name) const {
    napi_value result = nullptr;
    ThrowIfFailed(rt.env(), napi_get_property(rt.env(), handle_, name.handle(), &result));
    return Value::fromHandle(rt, result);
}

bool Object::hasProperty(Runtime& rt, const char* name) const {
    bool result = false;
    ThrowIfFailed(rt.env(), napi_has_named_property(rt.env(), handle_, name, &result));
    return result;
}

void Object::setProperty(Runtime& rt, const char* name, const Value& value) {
    ThrowIfFailed(rt.env(), napi_set_named_property(rt.env(), handle_, name, value.toHandle(rt)));
}

void Object::setProperty(Runtime& rt, const String& name, const Value& value) {
    ThrowIfFailed(rt.env(), napi_set_property(rt.env(), handle_, name.handle(), value.toHandle(rt)));
}

bool Object::isArray(Runtime& rt) const {
    bool result = false;
    ThrowIfFailed(rt.env(), napi_is_array(rt.env(), handle_, &result));
    return result;
}

// napi_is_array has no counterpart for functions, so the type tag is compared. typeof reports
// functions apart from other objects, although Value files both under Kind::Object.
bool Object::isFunction(Runtime& rt) const {
    napi_valuetype type = napi_undefined;
    ThrowIfFailed(rt.env(), napi_typeof(rt.env(), handle_, &type));
    return type == napi_function;
}

// The result refers to the same JavaScript array, so writes through it are visible through this
// object too.
Array Object::asArray(Runtime& rt) const {
    if (!isArray(rt)) {
        throw JSIException("Object is not an array");
    }
    return Array::fromHandle(handle_);
}

Function Object::asFunction(Runtime& rt) const {
    if (!isFunction(rt)) {
        throw JSIException("Object is not a function");
    }
    return Function::fromHandle(handle_);
}

// Checked just like asArray: a wrong kind throws here as well.
Array Object::getArray(Runtime& rt) const {
    return asArray(rt);
}

Function Object::getFunction(Runtime& rt) const {
    return asFunction(rt);
}

} // namespace facebook::jsi
