#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "ostrel/FixedWidth.hpp"
#include "ostrel/Size.hpp"
#include "ostrel/Stream.hpp"

namespace ostrel {

class IStreamable;

// Reads fields at the cursor of a stream and advances it. Reading is lenient
// and never leaves the bytes:
// - at the end of the bytes nothing is read and the target keeps its value,
//   so a record shorter than its type keeps the defaults of its missing tail;
// - a field cut short by the end takes the bytes that are there, the missing
//   ones reading as zero;
// - lengths larger than what remains take what remains;
// - bytes after the last known field are left unread.
class Deserializer {
public:
    explicit Deserializer(Stream* aStream) : mStream(aStream) {}

    template <FixedWidthType T> void Read(T& aValue) {
        if (AtEnd()) {
            return;
        }
        std::array<std::uint8_t, FixedWidth<T>::WIDTH> bytes{};
        const auto taken = mStream->Take(bytes.size());
        std::copy(taken.begin(), taken.end(), bytes.begin());
        aValue = FixedWidth<T>::Decode(bytes);
    }

    // A first byte whose length bits are 0 (never written) reads as 0 and is
    // consumed, so that a reader always moves forward.
    void Read(Size& aSize);

    void Read(std::string& aText);
    void Read(std::filesystem::path& aPath);

    // A zero flag leaves the target as it was; a non-zero one engages it with
    // a fresh value and reads that value.
    template <typename T> void Read(std::optional<T>& aValue) {
        if (AtEnd()) {
            return;
        }
        Size flag;
        Read(flag);
        if (flag.GetValue() == 0) {
            return;
        }
        aValue.emplace();
        Read(*aValue);
    }

    // The record reads from a borrowed view of exactly the bytes that its
    // prefix announces (or of what remains); the cursor moves past all of
    // them, whatever the record consumed.
    void Read(IStreamable& aRecord);

    // Up to aCount raw bytes from the cursor, as a view into the held bytes.
    std::span<const std::uint8_t> ReadSpan(std::size_t aCount) { return mStream->Take(aCount); }

    std::span<const std::uint8_t> GetSpan() const { return mStream->GetSpan(); }
    bool AtEnd() const { return mStream->AtEnd(); }

private:
    // A size prefix and the bytes it announces; nothing at the end of the bytes.
    std::optional<std::span<const std::uint8_t>> ReadSized();

    Stream* mStream;
};

} // namespace ostrel
