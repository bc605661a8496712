#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "ostrel/FixedWidth.hpp"
#include "ostrel/Size.hpp"
#include "ostrel/Stream.hpp"

namespace ostrel {

class IStreamable;

// Appends fields to the owned buffer of a stream. Every write throws
// std::bad_variant_access while that stream borrows its bytes.
class Serializer {
public:
    explicit Serializer(Stream* aStream) : mStream(aStream) {}

    void Write(const std::uint8_t* aBytes, std::size_t aCount);
    void Write(std::span<const std::uint8_t> aBytes) { Write(aBytes.data(), aBytes.size()); }

    template <FixedWidthType T> void Write(const T& aValue) {
        std::array<std::uint8_t, FixedWidth<T>::WIDTH> bytes;
        FixedWidth<T>::Encode(aValue, bytes);
        Write(bytes.data(), bytes.size());
    }

    void Write(Size aSize) { Write(Size::MakeSize(aSize.GetValue())); }

    // The byte length as a size prefix, then the bytes as they are.
    void Write(std::string_view aText);

    // Only an actual path: strings must not silently turn into one.
    template <std::same_as<std::filesystem::path> Path> void Write(const Path& aPath) {
        Write(std::string_view(aPath.native()));
    }

    template <typename T> void Write(const std::optional<T>& aValue) {
        Write(Size(aValue.has_value() ? 1 : 0));
        if (aValue.has_value()) {
            Write(*aValue);
        }
    }

    // The record serialises itself into its own store; its byte count as a
    // size prefix and those bytes follow here.
    void Write(IStreamable& aRecord);

private:
    Stream* mStream;
};

} // namespace ostrel
