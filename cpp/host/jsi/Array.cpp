/*
 * Array operations go to Node-API through the inherited handle, and each status is passed to
 * ThrowIfFailed. Element access narrows the size_t index to Node-API's 32 bits after a range
 * check, and converts between Value and napi_value on the way.
 */
#include "cpp/host/jsi/Array.hpp"

#include <limits>

#include "cpp/host/jsi/JSIException.hpp"
#include "cpp/host/jsi/Runtime.hpp"
#include "cpp/host/node/NodeApi.hpp"

namespace facebook::jsi {

using NQM::Host::ThrowIfFailed;

namespace {

// Without the check, a cast from a 64-bit size_t would wrap 4294967296 to 0 and reach the first
// element. Index 4294967294 is the last accepted; 4294967295 throws.
std::uint32_t CheckedIndex(std::size_t aIndex) {
    // JavaScript array indices stop one short of 2^32.
    if (aIndex >= std::numeric_limits<std::uint32_t>::max()) {
        throw JSIException("Array index out of range");
    }
    return static_cast<std::uint32_t>(aIndex);
}

} // namespace

// The base starts with a null handle because Object(rt) would create a plain object instead.
Array::Array(Runtime& rt, std::size_t length) : Object(nullptr) {
    ThrowIfFailed(rt.env(), napi_create_array_with_length(rt.env(), length, &handle_));
}

std::size_t Array::size(Runtime& rt) const {
    std::uint32_t length = 0;
    ThrowIfFailed(rt.env(), napi_get_array_length(rt.env(), handle_, &length));
    return length;
}

Value Array::getValueAtIndex(Runtime& rt, std::size_t index) const {
    napi_value result = nullptr;
    ThrowIfFailed(rt.env(), napi_get_element(rt.env(), handle_, CheckedIndex(index), &result));
    return Value::fromHandle(rt, result);
}

void Array::setValueAtIndex(Runtime& rt, std::size_t index, const Value& value) {
    ThrowIfFailed(rt.env(), napi_set_element(rt.env(), handle_, CheckedIndex(index), value.toHandle(rt)));
}

} // namespace facebook::jsi
