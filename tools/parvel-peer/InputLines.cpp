/*
 * Gathers bytes in mBuffer until a line feed completes a line, so Feed can be given pieces cut at
 * any point; Finish ends the input and resets the state.
 */
#include "tools/parvel-peer/InputLines.hpp"

namespace Tools::Peer {

InputLines::InputLines(std::size_t aMaxLength) : mMaxLength(aMaxLength) {}

void InputLines::Feed(std::string_view aBytes, const OnLine& aOnLine) {
    while (!aBytes.empty()) {
        const auto end = aBytes.find('\n');
        const auto part = aBytes.substr(0, end);
        if (!mDiscarding) {
            // With a limit of 4, "abcd" is kept, while "abcde" is reported at once, before its
            // line feed arrives; the rest is then skipped.
            if (mBuffer.size() + part.size() > mMaxLength) {
                mBuffer.clear();
                mDiscarding = true;
                aOnLine(std::nullopt);
            } else {
                mBuffer.append(part);
            }
        }
        if (end == std::string_view::npos) {
            return;
        }
        if (!mDiscarding) {
            // The view points into mBuffer, which is cleared next: the callback must copy what it
            // wants to keep.
            aOnLine(std::optional<std::string_view>(mBuffer));
        }
        mBuffer.clear();
        mDiscarding = false;
        aBytes.remove_prefix(end + 1);
    }
}

void InputLines::Finish(const OnLine& aOnLine) {
    if (!mDiscarding && !mBuffer.empty()) {
        aOnLine(std::optional<std::string_view>(mBuffer));
    }
    mBuffer.clear();
    mDiscarding = false;
}

} // namespace Tools::Peer
