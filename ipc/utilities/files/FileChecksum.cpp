/*
 * Hashes a file front to back through one reused block buffer, and gives up with nothing, never a
 * partial hash, when the open, the hash state or a read fails.
 */
#include "ipc/utilities/files/FileChecksum.hpp"

#include <fcntl.h>

#include <chrono>
#include <memory>
#include <vector>

#include <xxhash.h>

#include "ipc/utilities/files/FileHandle.hpp"

namespace IPC::Utilities::Files {

namespace {

constexpr auto ProgressEvery = std::chrono::milliseconds(200);

} // namespace

std::optional<std::uint64_t> HashFile(const std::filesystem::path& aPath,
                                      const std::function<void(std::uint64_t)>& aProgress) {
    auto file = FileHandle::Open(aPath, O_RDONLY);
    if (!file) {
        return std::nullopt;
    }
    const std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), &XXH3_freeState);
    if (!state || XXH3_64bits_reset(state.get()) != XXH_OK) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> block(HashBlockSize);
    std::uint64_t offset = 0;
    auto reported = std::chrono::steady_clock::now();
    for (;;) {
        const auto read = (*file)->ReadAt(offset, block);
        if (!read) {
            return std::nullopt;
        }
        // Only an empty read ends the loop, not a short one: a file of 1.5 MiB gives 1048576
        // bytes, then 524288, then 0. An empty file stops here at once and gets the hash of no
        // input.
        if (*read == 0) {
            break;
        }
        XXH3_64bits_update(state.get(), block.data(), *read);
        offset += *read;
        const auto now = std::chrono::steady_clock::now();
        if (aProgress && now - reported >= ProgressEvery) {
            reported = now;
            aProgress(offset);
        }
    }
    // Reports the total even when the file took less than ProgressEvery.
    if (aProgress) {
        aProgress(offset);
    }
    return XXH3_64bits_digest(state.get());
}

} // namespace IPC::Utilities::Files
