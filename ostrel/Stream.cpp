/*
 * Keeps one read cursor over whichever bytes the stream holds, owned or borrowed; replacing the
 * store rewinds it.
 */
#include "ostrel/Stream.hpp"

#include <algorithm>

namespace ostrel {

void Stream::Reset() {
    mBytes.emplace<0>();
    mPosition = 0;
}

void Stream::Attach(std::span<const std::uint8_t> aBytes) {
    mBytes.emplace<1>(aBytes);
    mPosition = 0;
}

std::span<const std::uint8_t> Stream::GetSpan() const {
    if (const auto* owned = std::get_if<0>(&mBytes)) {
        return {owned->data(), owned->size()};
    }
    return std::get<1>(mBytes);
}

std::size_t Stream::GetRemaining() const {
    const auto size = GetSpan().size();
    // The owner of an owned buffer may have shrunk it below the cursor.
    return mPosition < size ? size - mPosition : 0;
}

std::span<const std::uint8_t> Stream::Take(std::size_t aCount) {
    const auto bytes = GetSpan();
    // Without this clamp the unsigned subtraction below could wrap. With 10 bytes, the cursor at 8
    // and 5 requested, count is 2 and the cursor ends at 10.
    const auto start = std::min(mPosition, bytes.size());
    const auto count = std::min(aCount, bytes.size() - start);
    mPosition = start + count;
    return bytes.subspan(start, count);
}

} // namespace ostrel
