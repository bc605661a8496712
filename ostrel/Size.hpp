#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ostrel {

// The variable-length prefix of every length, count and flag: 1 to 7 bytes,
// big-endian, the top three bits of the first byte giving the prefix length.
class Size {
public:
    // The count field holds at most 7 bytes of 8 bits less the 3 length bits.
    static constexpr std::size_t MAX = (std::size_t{1} << 53) - 1;
    static constexpr std::size_t MAX_LENGTH = 7;

    Size() = default;
    explicit Size(std::size_t aValue) : mValue(aValue) {}

    std::size_t GetValue() const { return mValue; }

    bool operator==(const Size&) const = default;

    // The prefix bytes for aValue, built in a per-thread scratch buffer and
    // valid until the next call on the same thread. Throws std::length_error
    // for values above MAX, which no prefix can hold.
    static std::span<const std::uint8_t> MakeSize(std::size_t aValue);

    // Number of prefix bytes for aValue (1 to 7), or 8 when it exceeds MAX.
    static std::size_t GetLength(std::size_t aValue);

private:
    std::size_t mValue = 0;

    static thread_local std::array<std::uint8_t, 8> SIZE_AS_CHARS;
};

} // namespace ostrel
