/*
 * Keeps a running hash in step with a growing file by means of two counters: mWritten, how far the
 * file is known to reach, and mHashed, how far the state has got, which never passes it. Feed and
 * Extend raise the first without the mutex; Take alone moves the second, with the mutex held by
 * its callers. CatchUp closes the gap between them from disk, and Digest runs it before reading
 * the result.
 */
#include "ipc/utilities/files/IncrementalChecksum.hpp"

#include <fcntl.h>

#include <algorithm>
#include <new>
#include <vector>

#include <xxhash.h>

#include "ipc/utilities/files/FileChecksum.hpp"
#include "ipc/utilities/files/FileHandle.hpp"

namespace IPC::Utilities::Files {

namespace {

// Never lowers the value. A failed exchange reloads current, so the loop ends as soon as another
// thread has raised it far enough.
void RaiseTo(std::atomic<std::uint64_t>& aValue, std::uint64_t aAtLeast) {
    auto current = aValue.load();
    while (current < aAtLeast && !aValue.compare_exchange_weak(current, aAtLeast)) {
    }
}

} // namespace

IncrementalChecksum::IncrementalChecksum()
    : mState(XXH3_createState(), [](XXH3_state_s* aState) { XXH3_freeState(aState); }) {
    if (!mState || XXH3_64bits_reset(mState.get()) != XXH_OK) {
        throw std::bad_alloc();
    }
}

IncrementalChecksum::~IncrementalChecksum() = default;

void IncrementalChecksum::Feed(std::uint64_t aOffset, std::span<const std::uint8_t> aBytes) {
    // Recorded before trying for the state: a catch-up that holds it looks again once it lets it go.
    RaiseTo(mWritten, aOffset + aBytes.size());
    std::unique_lock lock(mMutex, std::try_to_lock);
    if (lock.owns_lock()) {
        Take(aOffset, aBytes);
    }
}

void IncrementalChecksum::Extend(std::uint64_t aEnd) {
    RaiseTo(mWritten, aEnd);
}

bool IncrementalChecksum::CatchUp(const std::filesystem::path& aPath) {
    std::shared_ptr<FileHandle> file;
    std::vector<std::uint8_t> block;
    for (;;) {
        {
            // Held across the disk reads, so the state cannot move between reading mHashed and
            // Take; a Feed meanwhile fails its try_lock and goes on.
            std::lock_guard lock(mMutex);
            while (mHashed.load() < mWritten.load()) {
                if (!file) {
                    auto opened = FileHandle::Open(aPath, O_RDONLY);
                    if (!opened) {
                        return false;
                    }
                    file = std::move(*opened);
                    block.resize(HashBlockSize);
                }
                const auto from = mHashed.load();
                const auto length =
                    static_cast<std::size_t>(std::min<std::uint64_t>(HashBlockSize, mWritten.load() - from));
                const auto read = file->ReadAt(from, std::span(block.data(), length));
                // A file shorter than what was written to it was cut by someone else.
                if (!read || *read != length) {
                    return false;
                }
                Take(from, std::span<const std::uint8_t>(block.data(), length));
            }
        }
        // A Feed that found the state held recorded its bytes before trying for it: they are seen here.
        if (mHashed.load() >= mWritten.load()) {
            return true;
        }
    }
}

std::optional<std::uint64_t> IncrementalChecksum::Digest(const std::filesystem::path& aPath, std::uint64_t aSize) {
    // The hash cannot be wound back, so bytes beyond aSize rule out a digest of the shorter
    // length.
    if (mWritten.load() > aSize) {
        return std::nullopt;
    }
    Extend(aSize);
    if (!CatchUp(aPath)) {
        return std::nullopt;
    }
    std::lock_guard lock(mMutex);
    // A Feed may have hashed past aSize between the end of CatchUp and this lock.
    if (mHashed.load() != aSize) {
        return std::nullopt;
    }
    return XXH3_64bits_digest(mState.get());
}

bool IncrementalChecksum::Take(std::uint64_t aOffset, std::span<const std::uint8_t> aBytes) {
    const auto hashed = mHashed.load();
    // Refuses a gap and bytes already hashed. With 100 hashed, 50 bytes at 80 pass: the first 20
    // are skipped, 30 are hashed and mHashed becomes 130. At 120 they would leave a gap and wait
    // for CatchUp.
    if (aOffset > hashed || aOffset + aBytes.size() <= hashed) {
        return false;
    }
    const auto fresh = aBytes.subspan(static_cast<std::size_t>(hashed - aOffset));
    XXH3_64bits_update(mState.get(), fresh.data(), fresh.size());
    mHashed.store(aOffset + aBytes.size());
    return true;
}

} // namespace IPC::Utilities::Files
