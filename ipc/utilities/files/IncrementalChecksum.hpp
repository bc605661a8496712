#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

struct XXH3_state_s;

namespace IPC::Utilities::Files {

// The XXH3-64 (seed 0, as HashFile) of a file that is written front to back, taken from the bytes as they are
// written, so that the finished file's checksum is known without reading the file again.
//
// Bytes that it cannot take from memory in their turn are read back from the file by CatchUp: the part of the
// file that was there before (an earlier run's download being resumed), and bytes written while a catch-up held
// the state. The writer's Feed never waits: it hashes from memory when its bytes are next and the state is free,
// and otherwise only records that they are on disk.
class IncrementalChecksum {
public:
    IncrementalChecksum();
    ~IncrementalChecksum();

    IncrementalChecksum(const IncrementalChecksum&) = delete;
    IncrementalChecksum& operator=(const IncrementalChecksum&) = delete;

    // aBytes are in the file at aOffset now.
    void Feed(std::uint64_t aOffset, std::span<const std::uint8_t> aBytes);
    // The first aEnd bytes of the file are written (they were there before this state existed, say).
    void Extend(std::uint64_t aEnd);
    // Reads from the file at aPath what is written but not hashed yet; false if the file could not be read that
    // far. Blocks: call it on the file workers.
    bool CatchUp(const std::filesystem::path& aPath);
    // The checksum of the first aSize bytes of the file at aPath, reading only what was not hashed yet; nothing
    // if they cannot be read, or if more than aSize bytes were written. Blocks, as CatchUp.
    std::optional<std::uint64_t> Digest(const std::filesystem::path& aPath, std::uint64_t aSize);

    // How many bytes from the start are hashed, and how many are known to be written.
    std::uint64_t Hashed() const { return mHashed.load(); }
    std::uint64_t Written() const { return mWritten.load(); }

private:
    // Hashes what of aBytes at aOffset lies beyond the bytes hashed so far, if it starts no later than them.
    bool Take(std::uint64_t aOffset, std::span<const std::uint8_t> aBytes);

    std::mutex mMutex;
    std::unique_ptr<XXH3_state_s, void (*)(XXH3_state_s*)> mState;
    std::atomic<std::uint64_t> mHashed{0};
    std::atomic<std::uint64_t> mWritten{0};
};

} // namespace IPC::Utilities::Files
