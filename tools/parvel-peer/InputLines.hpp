#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Tools::Peer {

// Cuts a byte stream into lines. A line longer than the limit is dropped whole, reported once as nothing, and
// reading goes on after its line feed: no input can make the buffer grow without bound.
class InputLines {
public:
    // Called with each whole line without its line feed, or with nothing for a line that was too long.
    using OnLine = std::function<void(std::optional<std::string_view> aLine)>;

    static constexpr std::size_t DefaultMaxLength = 1 << 20;

    explicit InputLines(std::size_t aMaxLength = DefaultMaxLength);

    void Feed(std::string_view aBytes, const OnLine& aOnLine);
    // The input ended: a last line without a line feed is handed on.
    void Finish(const OnLine& aOnLine);

    std::size_t GetMaxLength() const { return mMaxLength; }

private:
    std::size_t mMaxLength;
    std::string mBuffer;
    bool mDiscarding = false;
};

} // namespace Tools::Peer
