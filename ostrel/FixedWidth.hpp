#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>

namespace ostrel {

// How a fixed-width kind is laid out on the wire. Each specialisation names
// its WIDTH and converts between a value and exactly that many bytes. Types
// outside this library (identifiers and the like) add their own.
template <typename T> struct FixedWidth;

template <typename T>
concept FixedWidthType = requires {
    FixedWidth<T>::WIDTH;
};

namespace detail {

template <typename T> constexpr void StoreLittle(T aValue, std::span<std::uint8_t, sizeof(T)> aOut) {
    auto bits = static_cast<std::make_unsigned_t<T>>(aValue);
    for (auto& byte : aOut) {
        byte = static_cast<std::uint8_t>(bits & 0xFF);
        bits = static_cast<std::make_unsigned_t<T>>(bits >> 8);
    }
}

template <typename T> constexpr T LoadLittle(std::span<const std::uint8_t, sizeof(T)> aIn) {
    std::make_unsigned_t<T> bits = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) {
        bits = static_cast<std::make_unsigned_t<T>>((bits << 8) | aIn[i]);
    }
    return static_cast<T>(bits);
}

} // namespace detail

template <> struct FixedWidth<std::uint8_t> {
    static constexpr std::size_t WIDTH = 1;
    static void Encode(std::uint8_t aValue, std::span<std::uint8_t, WIDTH> aOut) { aOut[0] = aValue; }
    static std::uint8_t Decode(std::span<const std::uint8_t, WIDTH> aIn) { return aIn[0]; }
};

// Any non-zero byte reads as true: a bool cannot hold another value.
template <> struct FixedWidth<bool> {
    static constexpr std::size_t WIDTH = 1;
    static void Encode(bool aValue, std::span<std::uint8_t, WIDTH> aOut) { aOut[0] = aValue ? 1 : 0; }
    static bool Decode(std::span<const std::uint8_t, WIDTH> aIn) { return aIn[0] != 0; }
};

// Enumerations with an 8-bit underlying type travel as that byte, unchecked.
template <typename T>
requires(std::is_enum_v<T> && sizeof(T) == 1) struct FixedWidth<T> {
    static constexpr std::size_t WIDTH = 1;
    static void Encode(T aValue, std::span<std::uint8_t, WIDTH> aOut) { aOut[0] = static_cast<std::uint8_t>(aValue); }
    static T Decode(std::span<const std::uint8_t, WIDTH> aIn) { return static_cast<T>(aIn[0]); }
};

template <> struct FixedWidth<std::uint64_t> {
    static constexpr std::size_t WIDTH = 8;
    static void Encode(std::uint64_t aValue, std::span<std::uint8_t, WIDTH> aOut) { detail::StoreLittle(aValue, aOut); }
    static std::uint64_t Decode(std::span<const std::uint8_t, WIDTH> aIn) {
        return detail::LoadLittle<std::uint64_t>(aIn);
    }
};

template <> struct FixedWidth<std::int64_t> {
    static constexpr std::size_t WIDTH = 8;
    static void Encode(std::int64_t aValue, std::span<std::uint8_t, WIDTH> aOut) { detail::StoreLittle(aValue, aOut); }
    static std::int64_t Decode(std::span<const std::uint8_t, WIDTH> aIn) {
        return detail::LoadLittle<std::int64_t>(aIn);
    }
};

template <> struct FixedWidth<double> {
    static constexpr std::size_t WIDTH = 8;
    static_assert(std::numeric_limits<double>::is_iec559 && sizeof(double) == 8);
    static void Encode(double aValue, std::span<std::uint8_t, WIDTH> aOut) {
        detail::StoreLittle(std::bit_cast<std::uint64_t>(aValue), aOut);
    }
    static double Decode(std::span<const std::uint8_t, WIDTH> aIn) {
        return std::bit_cast<double>(detail::LoadLittle<std::uint64_t>(aIn));
    }
};

} // namespace ostrel
