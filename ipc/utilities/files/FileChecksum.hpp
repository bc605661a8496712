#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace IPC::Utilities::Files {

// Files are hashed from disk in blocks of this size: large enough that the reads cost little beside the hash.
inline constexpr std::size_t HashBlockSize = 1 << 20;

// The XXH3-64 (seed 0) of the whole file at aPath, read in blocks; nothing when the file cannot be read to its
// end. aProgress, when given, hears the bytes hashed so far now and then (and once at the end). Blocks: call it
// on the file workers.
std::optional<std::uint64_t> HashFile(const std::filesystem::path& aPath,
                                      const std::function<void(std::uint64_t)>& aProgress = {});

} // namespace IPC::Utilities::Files
