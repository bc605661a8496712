// Encoding and decoding of message bodies. A file chunk must travel by move: its decode is measured against a
// plain memcpy of the same size in the same run, and the ratio is printed at the end.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "benchmarks/support/RatioReporter.hpp"
#include "ipc/networking/messages/Message.hpp"
#include "ipc/networking/messages/Messages.hpp"
#include "ostrel/Size.hpp"

namespace {

using namespace IPC::Networking::Messages;
using IPC::Networking::Messages::Contents::ContentText;
using IPC::Networking::Packets::TypeMessage;
using IPC::Utilities::GUID;

// 10,485,760 bytes. The heading printed in main says 10 MiB in words, so the two have to change
// together.
constexpr std::size_t CHUNK = 10 * 1024 * 1024;

ContentText SomeText() {
    return ContentText(GUID(), "See you at the station at half past six, the train is late again.", 1700000000000);
}

// The message is built once, outside the loop, so only the repeated GetBytes calls are timed.
void BM_TextEncode(benchmark::State& aState) {
    Message message(new MessageText(SomeText()));
    for (auto _ : aState) {
        auto& body = message.GetBytes();
        benchmark::DoNotOptimize(body.data());
    }
    aState.SetBytesProcessed(static_cast<std::int64_t>(aState.iterations() * message.GetBytes().size()));
}
BENCHMARK(BM_TextEncode);

void BM_TextDecode(benchmark::State& aState) {
    Message sent(new MessageText(SomeText()));
    // A copy, since auto drops the reference; the message keeps its own bytes.
    auto body = sent.GetBytes();
    const GUID guid = sent.GetGUID();
    for (auto _ : aState) {
        // A non-data body is only read, never taken, so the same bytes serve every round.
        Message received(guid, TypeMessage::TEXT, std::move(body));
        benchmark::DoNotOptimize(received.As<MessageText>().GetContent().GetText().data());
    }
    // Reading the size after the loop relies on body still being whole; had a round taken the
    // bytes, the reported rate would be wrong.
    aState.SetBytesProcessed(static_cast<std::int64_t>(aState.iterations() * body.size()));
}
BENCHMARK(BM_TextDecode);

// One buffer goes round: it is moved into a message, then moved back out of GetBytes for the next
// round. No round allocates a chunk of its own, so a copy on the way would pull the rate down
// towards that of memcpy.
void BM_FileDataEncode(benchmark::State& aState) {
    std::vector<std::uint8_t> chunk(CHUNK, 0x5A);
    const GUID guid;
    for (auto _ : aState) {
        Message message(new MessageFileData(std::move(chunk), guid));
        chunk = std::move(message.GetBytes());
        benchmark::DoNotOptimize(chunk.data());
    }
    aState.SetBytesProcessed(static_cast<std::int64_t>(aState.iterations() * CHUNK));
}
BENCHMARK(BM_FileDataEncode);

void BM_FileDataDecode(benchmark::State& aState) {
    std::vector<std::uint8_t> chunk(CHUNK, 0x5A);
    const GUID guid;
    for (auto _ : aState) {
        Message message(guid, TypeMessage::RESPONSE_FILE_DATA, std::move(chunk));
        // Release hands the buffer back before the message is destroyed at the end of the round;
        // without it the next round would decode an empty chunk.
        chunk = message.As<MessageFileData>().Release();
        benchmark::DoNotOptimize(chunk.data());
    }
    // The rate below assumes CHUNK bytes per round. Each round passes its buffer to the next, so a
    // chunk lost earlier still shows here and becomes an error instead of a false figure.
    if (chunk.size() != CHUNK) {
        aState.SkipWithError("the chunk did not come back whole");
    }
    aState.SetBytesProcessed(static_cast<std::int64_t>(aState.iterations() * CHUNK));
}
BENCHMARK(BM_FileDataDecode);

// The baseline: what one copy of a chunk costs.
void BM_MemcpyChunk(benchmark::State& aState) {
    const std::vector<std::uint8_t> source(CHUNK, 0x5A);
    // Allocated and zeroed before the loop, so the first touch of its pages is not timed.
    std::vector<std::uint8_t> target(CHUNK);
    for (auto _ : aState) {
        std::memcpy(target.data(), source.data(), CHUNK);
        benchmark::ClobberMemory();
    }
    aState.SetBytesProcessed(static_cast<std::int64_t>(aState.iterations() * CHUNK));
}
BENCHMARK(BM_MemcpyChunk);

void BM_MakeSize(benchmark::State& aState) {
    // 31/32 and 8191/8192 lie on either side of 2^5 and 2^13, and 2097151 is 2^21 - 1. The last
    // value needs the std::size_t, as shifting a plain int by 40 is undefined.
    const std::size_t values[] = {0, 17, 31, 32, 300, 8191, 8192, 2097151, CHUNK, std::size_t{1} << 40};
    for (auto _ : aState) {
        for (const auto value : values) {
            benchmark::DoNotOptimize(ostrel::Size::MakeSize(value).data());
        }
    }
    // Counts items, ten per iteration, not bytes, so RatioReporter keeps no rate for this
    // benchmark.
    aState.SetItemsProcessed(static_cast<std::int64_t>(aState.iterations() * std::size(values)));
}
BENCHMARK(BM_MakeSize);

// The rate of aName in GiB/s, and how many times that of aBaseline it is.
void PrintRatio(const Benchmarks::RatioReporter& aReporter, const std::string& aName, const std::string& aBaseline) {
    const auto rates = aReporter.Rates(aName, aBaseline);
    // A benchmark left out by a command-line filter has no rate, and its line is then skipped.
    if (!rates) {
        return;
    }
    const auto [measured, baseline] = *rates;
    // For example, 500 GiB/s against a baseline of 10 GiB/s prints as 50 x.
    fmt::print("{}: {:.1f} GiB/s, {:.0f} x {} ({:.1f} GiB/s)\n", aName, measured / (1 << 30), measured / baseline,
               aBaseline, baseline / (1 << 30));
}

} // namespace

int main(int argc, char** argv) {
    // Initialize takes the flags it knows out of argv, so it must run before the check for
    // leftovers.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Benchmarks::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    fmt::print("\nA 10 MiB chunk against one memcpy of it (a ratio far above 1 means no copy was made):\n");
    PrintRatio(reporter, "BM_FileDataDecode", "BM_MemcpyChunk");
    PrintRatio(reporter, "BM_FileDataEncode", "BM_MemcpyChunk");
    return 0;
}
