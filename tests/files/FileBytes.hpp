#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/Bytes.hpp"

namespace FileBytes {

using Bytes = std::vector<std::uint8_t>;

using Support::MiB;

// Bytes that differ from one position to the next, so a chunk in the wrong place shows.
inline Bytes Pattern(std::size_t aSize, std::uint8_t aSeed = 0) {
    Bytes bytes(aSize);
    for (std::size_t i = 0; i < aSize; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 31 + aSeed) % 251);
    }
    return bytes;
}

inline Bytes ReadWhole(const std::filesystem::path& aPath) {
    std::ifstream in(aPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWhole(const std::filesystem::path& aPath, const Bytes& aBytes) {
    std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(aBytes.data()), static_cast<std::streamsize>(aBytes.size()));
}

} // namespace FileBytes
