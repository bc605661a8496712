#pragma once

#include <cstddef>

#include "cpp/host/jsi/Object.hpp"

namespace facebook::jsi {

// A JavaScript array (a handle, see Value).
class Array : public Object {
public:
    // A new array of the given length, every element undefined.
    Array(Runtime& rt, std::size_t length);

    std::size_t size(Runtime& rt) const;
    std::size_t length(Runtime& rt) const { return size(rt); }

    Value getValueAtIndex(Runtime& rt, std::size_t index) const;
    void setValueAtIndex(Runtime& rt, std::size_t index, const Value& value);

    static Array fromHandle(napi_value handle) noexcept { return Array(handle); }

private:
    explicit Array(napi_value handle) noexcept : Object(handle) {}
};

} // namespace facebook::jsi
