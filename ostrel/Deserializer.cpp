/*
 * Decodes a size prefix, then hands the bytes it announces to the text, path and record overloads,
 * which leave their target alone when ReadSized returns nothing.
 */
#include "ostrel/Deserializer.hpp"

#include "ostrel/IStreamable.hpp"

namespace ostrel {

void Deserializer::Read(Size& aSize) {
    if (AtEnd()) {
        return;
    }
    const auto first = mStream->Take(1)[0];
    // The top three bits hold the total length, the low five the highest value bits: 0x41 0x2C has
    // length 2 and value (1 << 8) | 0x2C = 300.
    const std::size_t length = first >> 5;
    if (length == 0) {
        aSize = Size(0);
        return;
    }
    std::size_t value = first & 0x1F;
    const auto rest = mStream->Take(length - 1);
    for (const auto byte : rest) {
        value = (value << 8) | byte;
    }
    for (auto missing = length - 1 - rest.size(); missing > 0; --missing) {
        value <<= 8;
    }
    aSize = Size(value);
}

std::optional<std::span<const std::uint8_t>> Deserializer::ReadSized() {
    // A zero size instead yields an empty span, which clears a text.
    if (AtEnd()) {
        return std::nullopt;
    }
    Size size;
    Read(size);
    return ReadSpan(size.GetValue());
}

void Deserializer::Read(std::string& aText) {
    if (const auto bytes = ReadSized()) {
        aText.assign(bytes->begin(), bytes->end());
    }
}

void Deserializer::Read(std::filesystem::path& aPath) {
    if (const auto bytes = ReadSized()) {
        aPath = std::string(bytes->begin(), bytes->end());
    }
}

void Deserializer::Read(IStreamable& aRecord) {
    if (const auto bytes = ReadSized()) {
        aRecord.FromBytes(*bytes);
    }
}

} // namespace ostrel
