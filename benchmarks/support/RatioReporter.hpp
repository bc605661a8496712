#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace Benchmarks {

// Prints as usual and keeps each benchmark's bytes per second, so that a benchmark program can end with its
// figures as ratios against a baseline measured in the same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& aRuns) override {
        ConsoleReporter::ReportRuns(aRuns);
        for (const auto& run : aRuns) {
            const auto found = run.counters.find("bytes_per_second");
            if (run.run_type == Run::RT_Iteration && found != run.counters.end()) {
                mBytesPerSecond.emplace(run.benchmark_name(), found->second.value);
            }
        }
    }

    // The bytes per second of aName and of aBaseline, when both ran and moved bytes.
    std::optional<std::pair<double, double>> Rates(const std::string& aName, const std::string& aBaseline) const {
        const auto measured = mBytesPerSecond.find(aName);
        const auto baseline = mBytesPerSecond.find(aBaseline);
        if (measured == mBytesPerSecond.end() || baseline == mBytesPerSecond.end() || measured->second <= 0 ||
            baseline->second <= 0) {
            return std::nullopt;
        }
        return std::pair(measured->second, baseline->second);
    }

private:
    std::map<std::string, double> mBytesPerSecond;
};

} // namespace Benchmarks
