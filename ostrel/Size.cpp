/*
 * Builds each size prefix right-aligned in one scratch array per thread and returns just the tail
 * that the length calls for.
 */
#include "ostrel/Size.hpp"

#include <bit>
#include <stdexcept>
#include <string>

namespace ostrel {

thread_local std::array<std::uint8_t, 8> Size::SIZE_AS_CHARS{};

std::size_t Size::GetLength(std::size_t aValue) {
    if (aValue == 0) {
        return 1;
    }
    const auto highest = static_cast<std::size_t>(std::bit_width(aValue)) - 1;
    // The highest + 1 value bits plus 3 length bits, rounded up to bytes: 31 gives 15 >> 3 = 1, 32
    // gives 16 >> 3 = 2.
    return (highest + 11) >> 3;
}

std::span<const std::uint8_t> Size::MakeSize(std::size_t aValue) {
    const auto length = GetLength(aValue);
    if (length > MAX_LENGTH) {
        throw std::length_error("Size " + std::to_string(aValue) + " exceeds the largest size prefix (2^53 - 1)!");
    }
    auto value = static_cast<std::uint64_t>(aValue);
    for (std::size_t i = SIZE_AS_CHARS.size(); i-- > 0;) {
        SIZE_AS_CHARS[i] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
    const auto first = SIZE_AS_CHARS.size() - length;
    // For 300 the length is 2, so bytes 01 2C become 41 2C.
    SIZE_AS_CHARS[first] |= static_cast<std::uint8_t>(length << 5);
    return std::span<const std::uint8_t>(SIZE_AS_CHARS).subspan(first);
}

} // namespace ostrel
