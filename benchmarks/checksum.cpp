// What checking a received file against its checksum costs the receiving end, per GiB: hashing each piece as it
// is written (from memory) against reading the finished file back to hash it, both against one memcpy of the
// same bytes (what the receive path spends anyway to move a byte from the socket into its buffer), in one run.

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "benchmarks/support/RatioReporter.hpp"
#include "ipc/utilities/files/FileChecksum.hpp"
#include "ipc/utilities/files/IncrementalChecksum.hpp"

namespace {

using IPC::Utilities::Files::HashFile;
using IPC::Utilities::Files::IncrementalChecksum;

// As the receiving connection hands pieces to the disk.
constexpr std::size_t Piece = 512 * 1024;
constexpr std::size_t FileSize = 64 * 1024 * 1024;

std::vector<std::uint8_t> Noise(std::size_t aSize) {
    std::vector<std::uint8_t> bytes(aSize);
    std::uint64_t state = 88172645463325252ull;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<std::uint8_t>(state);
    }
    return bytes;
}

void BM_MemcpyPiece(benchmark::State& aState) {
    const auto source = Noise(Piece);
    std::vector<std::uint8_t> target(Piece);
    for (auto _ : aState) {
        std::memcpy(target.data(), source.data(), Piece);
        benchmark::ClobberMemory();
    }
    aState.SetBytesProcessed(static_cast<std::int64_t>(aState.iterations() * Piece));
}
BENCHMARK(BM_MemcpyPiece);

void BM_HashPieceAsWritten(benchmark::State& aState) {
    const auto piece = Noise(Piece);
    IncrementalChecksum checksum;
    std::uint64_t offset = 0;
    for (auto _ : aState) {
        checksum.Feed(offset, piece);
        offset += Piece;
    }
    if (checksum.Hashed() != offset) {
        aState.SkipWithError("a piece was not hashed in its turn");
    }
    aState.SetBytesProcessed(static_cast<std::int64_t>(aState.iterations() * Piece));
}
BENCHMARK(BM_HashPieceAsWritten);

// The finished file read back from the page cache and hashed: the check at the end of a transfer without a
// checksum taken on the way.
void BM_HashFileReadBack(benchmark::State& aState) {
    const auto path = std::filesystem::temp_directory_path() / fmt::format("parvel-bench-checksum-{}", ::getpid());
    {
        const auto bytes = Noise(FileSize);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), FileSize);
    }
    HashFile(path);
    for (auto _ : aState) {
        benchmark::DoNotOptimize(HashFile(path));
    }
    std::filesystem::remove(path);
    aState.SetBytesProcessed(static_cast<std::int64_t>(aState.iterations() * FileSize));
}
BENCHMARK(BM_HashFileReadBack)->Unit(benchmark::kMillisecond);

// CPU seconds per GiB of aName, and how many times the time of aBaseline that is.
void PrintCost(const Benchmarks::RatioReporter& aReporter, const std::string& aName, const std::string& aBaseline) {
    const auto rates = aReporter.Rates(aName, aBaseline);
    if (!rates) {
        return;
    }
    const auto [measured, baseline] = *rates;
    const double gib = 1 << 30;
    fmt::print("{}: {:.3f} CPU s/GiB, {:.1f} x the time of {} ({:.3f} s/GiB)\n", aName, gib / measured,
               baseline / measured, aBaseline, gib / baseline);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Benchmarks::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    fmt::print("\nThe receiving end's checksum, per GiB received, against one copy of the bytes:\n");
    PrintCost(reporter, "BM_HashPieceAsWritten", "BM_MemcpyPiece");
    PrintCost(reporter, "BM_HashFileReadBack", "BM_MemcpyPiece");
    return 0;
}
