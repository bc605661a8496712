/*
 * Writes text and nested records as a size prefix followed by their raw bytes.
 */
#include "ostrel/Serializer.hpp"

#include "ostrel/IStreamable.hpp"

namespace ostrel {

void Serializer::Write(const std::uint8_t* aBytes, std::size_t aCount) {
    auto& bytes = mStream->GetOwned();
    bytes.insert(bytes.end(), aBytes, aBytes + aCount);
}

void Serializer::Write(std::string_view aText) {
    Write(Size(aText.size()));
    Write(reinterpret_cast<const std::uint8_t*>(aText.data()), aText.size());
}

void Serializer::Write(IStreamable& aRecord) {
    // The nested record fills its own store, so its length is known before anything is appended
    // here.
    const auto& bytes = aRecord.ToBytes();
    Write(Size(bytes.size()));
    Write(bytes.data(), bytes.size());
}

} // namespace ostrel
