/*
 * Converts between C++ types and JavaScript values, choosing the conversion at compile time.
 * Callers go through bridging::fromJs and bridging::toJs, which strip const and references from
 * the type and forward to its Bridging specialisation. The optional and vector specialisations
 * call these two functions again for their contents, so std::vector<std::optional<double>> works
 * without code of its own. The primary template is only declared, so a type without a
 * specialisation fails to compile. No state is kept; the invoker is merely handed down, for
 * specialisations that need it.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "cpp/host/jsi/Array.hpp"
#include "cpp/host/jsi/Function.hpp"
#include "cpp/host/jsi/JSIException.hpp"
#include "cpp/host/jsi/Object.hpp"
#include "cpp/host/jsi/String.hpp"
#include "cpp/host/jsi/Value.hpp"
#include "cpp/host/react/CallInvoker.hpp"

namespace facebook::react {

// The conversion hook. A type T becomes usable as a method argument, a method
// result and an event value by specialising Bridging<T> with
//   static T fromJs(jsi::Runtime&, const jsi::Value&, const std::shared_ptr<CallInvoker>&);
//   static jsi::Value toJs(jsi::Runtime&, const T&, const std::shared_ptr<CallInvoker>&);
// (toJs may return jsi::Object or another jsi type instead). Conversions throw
// to refuse a value; the glue lets the exception reach the JavaScript caller.
template <typename T, typename = void> struct Bridging;

namespace bridging {

// The caller names T, usually as a declared parameter type. For const std::string& this uses
// Bridging<std::string> and returns a std::string by value, so the result does not refer to a
// temporary.
template <typename T>
std::remove_cvref_t<T> fromJs(jsi::Runtime& rt, const jsi::Value& value,
                              const std::shared_ptr<CallInvoker>& jsInvoker) {
    return Bridging<std::remove_cvref_t<T>>::fromJs(rt, value, jsInvoker);
}

// T is deduced from the value. Wrapping the result in jsi::Value is what allows a specialisation
// to return jsi::Object or another jsi type. Without an invoker argument the specialisation
// receives a null pointer.
template <typename T>
jsi::Value toJs(jsi::Runtime& rt, const T& value, const std::shared_ptr<CallInvoker>& jsInvoker = nullptr) {
    return jsi::Value(Bridging<std::remove_cvref_t<T>>::toJs(rt, value, jsInvoker));
}

} // namespace bridging

template <> struct Bridging<bool> {
    static bool fromJs(jsi::Runtime&, const jsi::Value& value, const std::shared_ptr<CallInvoker>&) {
        return value.asBool();
    }
    static jsi::Value toJs(jsi::Runtime&, bool value, const std::shared_ptr<CallInvoker>&) { return value; }
};

// Numbers of every arithmetic type travel as JavaScript numbers (doubles).
template <typename T> struct Bridging<T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>> {
    static T fromJs(jsi::Runtime&, const jsi::Value& value, const std::shared_ptr<CallInvoker>&) {
        // For an integer T the cast drops the fraction: 3.9 arrives as 3 and -3.9 as -3.
        return static_cast<T>(value.asNumber());
    }
    static jsi::Value toJs(jsi::Runtime&, T value, const std::shared_ptr<CallInvoker>&) {
        // A double holds whole numbers exactly up to 2^53; beyond that a 64-bit integer may be
        // rounded, as 9007199254740993 goes out as 9007199254740992.
        return static_cast<double>(value);
    }
};

template <> struct Bridging<std::string> {
    static std::string fromJs(jsi::Runtime& rt, const jsi::Value& value, const std::shared_ptr<CallInvoker>&) {
        // The text is copied out as UTF-8, so the result holds no JavaScript handle.
        return value.asString(rt).utf8(rt);
    }
    static jsi::Value toJs(jsi::Runtime& rt, const std::string& value, const std::shared_ptr<CallInvoker>&) {
        return jsi::String::createFromUtf8(rt, value);
    }
};

// Passes the value through unconverted, for methods that accept several kinds and tell them apart
// themselves.
template <> struct Bridging<jsi::Value> {
    static jsi::Value fromJs(jsi::Runtime&, const jsi::Value& value, const std::shared_ptr<CallInvoker>&) {
        return value;
    }
    static jsi::Value toJs(jsi::Runtime&, const jsi::Value& value, const std::shared_ptr<CallInvoker>&) {
        return value;
    }
};

template <> struct Bridging<jsi::String> {
    static jsi::String fromJs(jsi::Runtime& rt, const jsi::Value& value, const std::shared_ptr<CallInvoker>&) {
        return value.asString(rt);
    }
    static jsi::Value toJs(jsi::Runtime&, const jsi::String& value, const std::shared_ptr<CallInvoker>&) {
        return value;
    }
};

// Arrays and functions are objects too, so a parameter of this type also lets them in; use the
// narrower types below to refuse other objects.
template <> struct Bridging<jsi::Object> {
    static jsi::Object fromJs(jsi::Runtime& rt, const jsi::Value& value, const std::shared_ptr<CallInvoker>&) {
        return value.asObject(rt);
    }
    static jsi::Value toJs(jsi::Runtime&, const jsi::Object& value, const std::shared_ptr<CallInvoker>&) {
        return value;
    }
};

template <> struct Bridging<jsi::Array> {
    static jsi::Array fromJs(jsi::Runtime& rt, const jsi::Value& value, const std::shared_ptr<CallInvoker>&) {
        // Narrows in two steps, to an object and then to an array, and either step may refuse the
        // value. Functions below are handled the same way.
        return value.asObject(rt).asArray(rt);
    }
    static jsi::Value toJs(jsi::Runtime&, const jsi::Array& value, const std::shared_ptr<CallInvoker>&) {
        return value;
    }
};

template <> struct Bridging<jsi::Function> {
    static jsi::Function fromJs(jsi::Runtime& rt, const jsi::Value& value, const std::shared_ptr<CallInvoker>&) {
        return value.asObject(rt).asFunction(rt);
    }
    static jsi::Value toJs(jsi::Runtime&, const jsi::Function& value, const std::shared_ptr<CallInvoker>&) {
        return value;
    }
};

// Undefined and null are the absent value; null is what goes out for it.
template <typename T> struct Bridging<std::optional<T>> {
    static std::optional<T> fromJs(jsi::Runtime& rt, const jsi::Value& value,
                                   const std::shared_ptr<CallInvoker>& jsInvoker) {
        // This covers a value passed as undefined or null, not one left out: argumentFromJs throws
        // for a missing position before it gets here.
        if (value.isUndefined() || value.isNull()) {
            return std::nullopt;
        }
        return bridging::fromJs<T>(rt, value, jsInvoker);
    }
    static jsi::Value toJs(jsi::Runtime& rt, const std::optional<T>& value,
                           const std::shared_ptr<CallInvoker>& jsInvoker) {
        if (!value) {
            // Reads back as nullopt, so an empty optional survives the round trip.
            return jsi::Value::null();
        }
        return bridging::toJs(rt, *value, jsInvoker);
    }
};

// Copies element by element, in index order, through the conversion of T. With T =
// std::optional<double>, [1, null, 3] becomes {1, nullopt, 3}. The first element that throws ends
// the whole conversion and the partial result is discarded.
template <typename T> struct Bridging<std::vector<T>> {
    static std::vector<T> fromJs(jsi::Runtime& rt, const jsi::Value& value,
                                 const std::shared_ptr<CallInvoker>& jsInvoker) {
        const jsi::Array array = value.asObject(rt).asArray(rt);
        // Read once, so the number of elements converted is fixed before the first one is read.
        const std::size_t size = array.size(rt);
        std::vector<T> result;
        result.reserve(size);
        for (std::size_t index = 0; index < size; ++index) {
            result.push_back(bridging::fromJs<T>(rt, array.getValueAtIndex(rt, index), jsInvoker));
        }
        return result;
    }
    static jsi::Value toJs(jsi::Runtime& rt, const std::vector<T>& value,
                           const std::shared_ptr<CallInvoker>& jsInvoker) {
        // Created at its final length and then filled by index; an empty vector gives an empty
        // array.
        jsi::Array array(rt, value.size());
        for (std::size_t index = 0; index < value.size(); ++index) {
            array.setValueAtIndex(rt, index, bridging::toJs(rt, value[index], jsInvoker));
        }
        return array;
    }
};

} // namespace facebook::react
