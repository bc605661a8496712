#include "ipc/utilities/guids/GUID.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

namespace IPC::Utilities {

namespace {

int HexValue(char aDigit) {
    if (aDigit >= '0' && aDigit <= '9') {
        return aDigit - '0';
    }
    if (aDigit >= 'a' && aDigit <= 'f') {
        return aDigit - 'a' + 10;
    }
    if (aDigit >= 'A' && aDigit <= 'F') {
        return aDigit - 'A' + 10;
    }
    return -1;
}

void FillFromKernel(std::span<std::uint8_t> aBytes) {
    while (!aBytes.empty()) {
        const auto got = ::getrandom(aBytes.data(), aBytes.size(), 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        aBytes = aBytes.subspan(static_cast<std::size_t>(got));
    }
}

// The kernel's random bytes, fetched for many identifiers at once: every message has one (and every default
// identifier is one), and a system call each was a measurable part of a folder's thousands of small files. Per
// thread, so that no two threads hand out the same bytes.
void FillRandom(std::span<std::uint8_t> aBytes) {
    thread_local std::array<std::uint8_t, 512> pool{};
    thread_local std::size_t used = pool.size();
    while (!aBytes.empty()) {
        if (used == pool.size()) {
            FillFromKernel(pool);
            used = 0;
        }
        const auto take = std::min(aBytes.size(), pool.size() - used);
        std::copy_n(pool.begin() + static_cast<std::ptrdiff_t>(used), take, aBytes.begin());
        // Handed out once: the bytes an identifier took are not kept.
        std::fill_n(pool.begin() + static_cast<std::ptrdiff_t>(used), take, std::uint8_t{0});
        used += take;
        aBytes = aBytes.subspan(take);
    }
}

} // namespace

GUID::GUID() {
    FillRandom(mBytes);
    mBytes[6] = static_cast<std::uint8_t>((mBytes[6] & 0x0F) | 0x40);
    mBytes[8] = static_cast<std::uint8_t>((mBytes[8] & 0x3F) | 0x80);
}

bool GUID::IsNull() const {
    return std::all_of(mBytes.begin(), mBytes.end(), [](std::uint8_t aByte) { return aByte == 0; });
}

std::string GUID::ToString() const {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < mBytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(DIGITS[mBytes[i] >> 4]);
        text.push_back(DIGITS[mBytes[i] & 0x0F]);
    }
    return text;
}

GUID GUID::FromString(std::string_view aText) {
    return Parse(aText).value_or(GUID(Bytes{}));
}

std::optional<GUID> GUID::Parse(std::string_view aText) {
    const std::optional<GUID> nil;
    if (!aText.empty() && aText.front() == '{') {
        if (aText.size() < 2 || aText.back() != '}') {
            return nil;
        }
        aText = aText.substr(1, aText.size() - 2);
    }
    Bytes bytes{};
    std::size_t digits = 0;
    for (const char character : aText) {
        if (character == '-') {
            continue;
        }
        const auto value = HexValue(character);
        if (value < 0 || digits == 2 * SIZE) {
            return nil;
        }
        bytes[digits / 2] |= static_cast<std::uint8_t>(digits % 2 == 0 ? value << 4 : value);
        ++digits;
    }
    return digits == 2 * SIZE ? GUID(bytes) : nil;
}

} // namespace IPC::Utilities
