#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace IPC::Utilities::Files {

// The XXH3-64 (seed 0) of the whole file at aPath, read in blocks; nothing when the file cannot be read to its
// end. aProgress, when given, hears the bytes hashed so far now and then (and once at the end). Blocks: call it
// on the file workers.
std::optional<std::uint64_t> HashFile(const std::filesystem::path& aPath,
                                      const std::function<void(std::uint64_t)>& aProgress = {});

} // namespace IPC::Utilities::Files
