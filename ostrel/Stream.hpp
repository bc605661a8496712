#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace ostrel {

// The byte store of one streamable object: either an owned, growable buffer
// (the only form that can be written) or a read-only view of bytes that
// belong to someone else, plus the read cursor.
class Stream {
public:
    Stream() = default;

    // A fresh empty owned buffer, cursor at 0.
    void Reset();

    // Borrows aBytes read-only, cursor at 0. The bytes must outlive every read.
    void Attach(std::span<const std::uint8_t> aBytes);

    bool IsBorrowed() const { return mBytes.index() == 1; }

    // Throws std::bad_variant_access while the store is borrowed.
    std::vector<std::uint8_t>& GetOwned() { return std::get<0>(mBytes); }

    std::span<const std::uint8_t> GetSpan() const;

    std::size_t GetPosition() const { return mPosition; }
    std::size_t GetRemaining() const;
    bool AtEnd() const { return GetRemaining() == 0; }

    // Up to aCount bytes from the cursor, fewer at the end of the bytes; the
    // cursor moves past what is returned and never past the end.
    std::span<const std::uint8_t> Take(std::size_t aCount);

private:
    std::variant<std::vector<std::uint8_t>, std::span<const std::uint8_t>> mBytes;
    std::size_t mPosition = 0;
};

} // namespace ostrel
