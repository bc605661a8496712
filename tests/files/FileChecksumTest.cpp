#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "ipc/utilities/files/FileChecksum.hpp"
#include "support/TempFolder.hpp"

namespace {

using IPC::Utilities::Files::HashFile;

std::vector<std::uint8_t> Pattern(std::size_t aSize) {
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
        const auto bytes = Pattern(size);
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

} // namespace
