#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "ipc/utilities/files/FileChecksum.hpp"
#include "ipc/utilities/files/IncrementalChecksum.hpp"
#include "support/TempFolder.hpp"

namespace {

using IPC::Utilities::Files::HashFile;
using IPC::Utilities::Files::IncrementalChecksum;

// Bytes without a period, so that no block hashes like another.
std::vector<std::uint8_t> RandomBytes(std::size_t aSize) {
    std::vector<std::uint8_t> bytes(aSize);
    std::uint32_t state = 12345;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// The file is read in blocks: sizes around the block's edge must hash as the whole buffer does at once, and the
// progress must end at the size.
TEST(FileChecksum, TheFileHashesAsItsBytesDoAtOnce) {
    Support::TempFolder folder;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{(1 << 20) - 1}, std::size_t{1 << 20},
                                   std::size_t{(1 << 20) + 1}, std::size_t{(5 << 20) + 7}}) {
        SCOPED_TRACE(size);
        const auto path = folder.GetPath() / "file.bin";
        const auto bytes = RandomBytes(size);
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
        std::vector<std::uint64_t> progress;
        const auto hash = HashFile(path, [&](std::uint64_t aDone) { progress.push_back(aDone); });
        ASSERT_TRUE(hash);
        EXPECT_EQ(*hash, XXH3_64bits(bytes.data(), bytes.size()));
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), size);
    }
    // The published value of XXH3-64 for no input: what another implementation computes too.
    std::ofstream(folder.GetPath() / "empty.bin", std::ios::binary | std::ios::trunc);
    EXPECT_EQ(HashFile(folder.GetPath() / "empty.bin"), 0x2D06800538D394C2ull);
    EXPECT_EQ(HashFile(folder.GetPath() / "missing.bin"), std::nullopt);
    EXPECT_EQ(HashFile(folder.GetPath()), std::nullopt);
}

void WriteAll(const std::filesystem::path& aPath, std::span<const std::uint8_t> aBytes) {
    std::ofstream(aPath, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(aBytes.data()), static_cast<std::streamsize>(aBytes.size()));
}

// A file written front to back, as a download is: some of it on disk before the state existed (a resumed
// download), the rest fed piece by piece, some pieces only after their turn, or twice. Whatever the state took from
// memory and whatever it read back, its checksum is the whole file's; when it took everything from memory, the
// file is not read at all (it may be gone by then).
TEST(IncrementalChecksum, EqualsTheWholeFileHashWhereverItsBytesCameFrom) {
    constexpr std::size_t Piece = 512 * 1024;
    constexpr std::size_t Size = 6 * Piece + 5;
    struct Case {
        const char* mName;
        // Bytes on disk before the state exists.
        std::size_t mPrefix;
        // Pieces (by index) that are written without being fed in their turn.
        std::vector<std::size_t> mUnfed;
        // Pieces fed a second time, right after the next one.
        std::vector<std::size_t> mRepeated;
        // Everything was hashed from memory or by the catch-up before the end: the file is removed before Digest.
        bool mRemoveBeforeDigest;
    };
    const std::vector<Case> cases{
        {"all in order", 0, {}, {}, true},
        {"a prefix on disk, then in order", Piece + 3, {}, {}, true},
        {"a piece missed in its turn", 0, {2}, {}, false},
        {"the last piece missed", 0, {6}, {}, false},
        {"a prefix and a missed piece", 2 * Piece, {4}, {}, false},
        {"pieces fed again", 0, {}, {1, 3}, true},
    };
    const auto bytes = RandomBytes(Size);
    const auto whole = XXH3_64bits(bytes.data(), bytes.size());
    Support::TempFolder folder;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.mName);
        const auto path = folder.GetPath() / "download.bin";
        WriteAll(path, std::span(bytes).first(test.mPrefix));
        IncrementalChecksum checksum;
        checksum.Extend(test.mPrefix);
        ASSERT_TRUE(checksum.CatchUp(path));
        EXPECT_EQ(checksum.Hashed(), test.mPrefix);
        // The rest arrives in pieces after the prefix; the file holds all of them by the end.
        WriteAll(path, bytes);
        std::size_t index = 0;
        for (std::size_t offset = test.mPrefix; offset < Size; offset += Piece, ++index) {
            const auto piece = std::span(bytes).subspan(offset, std::min(Piece, Size - offset));
            if (std::find(test.mUnfed.begin(), test.mUnfed.end(), index) != test.mUnfed.end()) {
                checksum.Extend(offset + piece.size());
            } else {
                checksum.Feed(offset, piece);
            }
            if (index > 0 &&
                std::find(test.mRepeated.begin(), test.mRepeated.end(), index - 1) != test.mRepeated.end()) {
                const auto before = offset - Piece;
                checksum.Feed(before, std::span(bytes).subspan(before, Piece));
            }
        }
        EXPECT_EQ(checksum.Written(), Size);
        if (test.mRemoveBeforeDigest) {
            EXPECT_EQ(checksum.Hashed(), Size);
            std::filesystem::remove(path);
        }
        EXPECT_EQ(checksum.Digest(path, Size), whole);
        std::filesystem::remove(path);
    }
}

// Nothing that is not the file's checksum: a file shorter than what was written to it, one that is gone before
// its unhashed bytes were read, and more bytes written than the size asked for.
TEST(IncrementalChecksum, NoChecksumForAFileItCannotAccountFor) {
    const auto bytes = RandomBytes(3000);
    Support::TempFolder folder;
    const auto path = folder.GetPath() / "download.bin";

    WriteAll(path, std::span(bytes).first(1000));
    IncrementalChecksum cut;
    cut.Extend(2000);
    EXPECT_FALSE(cut.CatchUp(path));
    EXPECT_EQ(cut.Digest(path, 2000), std::nullopt);

    IncrementalChecksum gone;
    gone.Feed(0, std::span(bytes).first(1000));
    gone.Extend(3000);
    EXPECT_EQ(gone.Digest(folder.GetPath() / "missing.bin", 3000), std::nullopt);

    IncrementalChecksum longer;
    longer.Feed(0, std::span(bytes).first(1000));
    EXPECT_EQ(longer.Digest(path, 999), std::nullopt);
    // What it has is still good for the size it covers.
    EXPECT_EQ(longer.Digest(path, 1000), XXH3_64bits(bytes.data(), 1000));
}

// The writer feeds pieces while catch-ups run on other threads, as a resumed download's prefix is read while its
// first chunks arrive: no byte is lost or hashed twice, whichever took the state.
TEST(IncrementalChecksum, FeedsAndCatchUpsOnOtherThreadsAddUpToTheFile) {
    constexpr std::size_t Piece = 64 * 1024;
    constexpr std::size_t Size = 200 * Piece + 17;
    const auto bytes = RandomBytes(Size);
    Support::TempFolder folder;
    const auto path = folder.GetPath() / "download.bin";
    WriteAll(path, bytes);
    for (int round = 0; round < 5; ++round) {
        IncrementalChecksum checksum;
        checksum.Extend(10 * Piece);
        std::thread catchUp([&] {
            for (int i = 0; i < 50 && checksum.Hashed() < Size; ++i) {
                EXPECT_TRUE(checksum.CatchUp(path));
            }
        });
        for (std::size_t offset = 10 * Piece; offset < Size; offset += Piece) {
            checksum.Feed(offset, std::span(bytes).subspan(offset, std::min(Piece, Size - offset)));
        }
        catchUp.join();
        EXPECT_EQ(checksum.Digest(path, Size), XXH3_64bits(bytes.data(), bytes.size()));
    }
}

} // namespace
