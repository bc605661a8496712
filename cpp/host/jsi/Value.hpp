#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <js_native_api_types.h>

namespace facebook::jsi {

class Runtime;
class String;
class Object;

// A JavaScript value. Primitives are held by value; strings and objects are
// handles that stay valid for the native call or the task in which they were
// made (the host opens one handle scope per call and per task), so a Value is
// never kept beyond it.
class Value {
public:
    // Symbols, big integers and externals are "Other": they pass through
    // unchanged but cannot be taken as any of the six kinds.
    enum class Kind { Undefined, Null, Boolean, Number, String, Object, Other };

    Value() noexcept = default;
    Value(std::nullptr_t) noexcept : kind_(Kind::Null) {}
    Value(bool value) noexcept : kind_(Kind::Boolean), bool_(value) {}
    Value(double value) noexcept : kind_(Kind::Number), number_(value) {}
    Value(int value) noexcept : kind_(Kind::Number), number_(value) {}
    Value(const String& value) noexcept;
    Value(const Object& value) noexcept;
    Value(Runtime& rt, const Value& other) noexcept : Value(other) { (void)rt; }

    // A literal would otherwise quietly become a boolean.
    Value(const char*) = delete;
    Value(const std::string&) = delete;

    static Value undefined() noexcept { return Value(); }
    static Value null() noexcept { return Value(nullptr); }

    Kind kind() const noexcept { return kind_; }
    bool isUndefined() const noexcept { return kind_ == Kind::Undefined; }
    bool isNull() const noexcept { return kind_ == Kind::Null; }
    bool isBool() const noexcept { return kind_ == Kind::Boolean; }
    bool isNumber() const noexcept { return kind_ == Kind::Number; }
    bool isString() const noexcept { return kind_ == Kind::String; }
    bool isObject() const noexcept { return kind_ == Kind::Object; }

    // Each throws JSIException when the value is of another kind.
    bool asBool() const;
    double asNumber() const;
    String asString(Runtime& rt) const;
    Object asObject(Runtime& rt) const;

    bool getBool() const { return asBool(); }
    double getNumber() const { return asNumber(); }
    String getString(Runtime& rt) const;
    Object getObject(Runtime& rt) const;

    // "undefined", "null", "a boolean", "a number", "a string", "an object", "another kind of value".
    static std::string_view kindName(Kind kind) noexcept;

    // The Node-API side of a value, for the host's binding.
    static Value fromHandle(Runtime& rt, napi_value handle);
    napi_value toHandle(Runtime& rt) const;

private:
    Kind kind_ = Kind::Undefined;
    bool bool_ = false;
    double number_ = 0;
    napi_value handle_ = nullptr;
};

} // namespace facebook::jsi
