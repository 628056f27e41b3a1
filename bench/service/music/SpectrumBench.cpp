// Per-packet band analysis against a bare cached transform of the same
// length, measured in the same run. Reports the ratio and the allocations
// per packet of the analysis (expected: 0).
#include <benchmark/benchmark.h>
#include <kiss_fft.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "bench/service/music/AllocationCounter.h"
#include "service/music/BandSpectrum.h"

namespace {

using ovra::bench::AllocationCount;

std::vector<std::int16_t> MusicLikePacket(std::uint32_t frames) {
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 1500);
    // The frame count is widened to size_t before doubling, so the product is computed in size_t
    // rather than uint32_t.
    std::vector<std::int16_t> s(2 * std::size_t{frames});
    for (std::uint32_t k = 0; k < frames; ++k) {
        const double v = 8000 * std::sin(2 * std::numbers::pi * 3 * k / frames) +
                         6000 * std::sin(2 * std::numbers::pi * 37 * k / frames) + noise(rng);
        s[2 * k] = static_cast<std::int16_t>(v);
        s[2 * k + 1] = static_cast<std::int16_t>(v * 0.8);
    }
    return s;
}

// The baseline is a complex transform of the left channel only, with zero imaginary parts. Its
// config and buffers are set up once outside the loop, so only the transform itself is timed.
void BM_BareKissFft(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    kiss_fft_cfg cfg = kiss_fft_alloc(n, 0, nullptr, nullptr);
    const auto packet = MusicLikePacket(static_cast<std::uint32_t>(n));
    std::vector<kiss_fft_cpx> in(static_cast<std::size_t>(n)), out(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
        in[static_cast<std::size_t>(k)] = {packet[2 * static_cast<std::size_t>(k)] / 32768.0f, 0};
    for (auto _ : state) {
        kiss_fft(cfg, in.data(), out.data());
        // The output is never read, so these two calls keep the transform from being optimised
        // away.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    kiss_fft_free(cfg);
}

void BM_BandPeaks(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    ovra::music::BandSpectrum spectrum;
    const auto packet = MusicLikePacket(n);
    ovra::music::BandPeaks peaks;
    spectrum.GetBandPeaks(packet.data(), n, 2, &peaks);  // the first packet of a length sets up its transform
    // The count is taken after the warm-up call, so whatever that first call allocates is left
    // out. Zero allocations over 10000 iterations reports 0.
    const std::uint64_t before = AllocationCount();
    for (auto _ : state) {
        spectrum.GetBandPeaks(packet.data(), n, 2, &peaks);
        benchmark::DoNotOptimize(peaks);
    }
    state.counters["allocs_per_packet"] =
        static_cast<double>(AllocationCount() - before) / static_cast<double>(state.iterations());
}

// Both in one loop, in alternating blocks: on a busy machine the fastest
// block of each is the one least disturbed by other work, so the ratio of the
// two minima is stable where separate runs are not.
void BM_PairedRatio(benchmark::State& state) {
    // Each iteration times 16 calls of each kind in a row. The per-call figures at the end divide
    // the best block by 16.
    const int n = static_cast<int>(state.range(0));
    constexpr int kBlock = 16;
    kiss_fft_cfg cfg = kiss_fft_alloc(n, 0, nullptr, nullptr);
    const auto packet = MusicLikePacket(static_cast<std::uint32_t>(n));
    std::vector<kiss_fft_cpx> in(static_cast<std::size_t>(n)), out(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
        in[static_cast<std::size_t>(k)] = {packet[2 * static_cast<std::size_t>(k)] / 32768.0f, 0};
    ovra::music::BandSpectrum spectrum;
    ovra::music::BandPeaks peaks;
    // This warm-up plays the same role as in BM_BandPeaks: the set-up for this length happens
    // here, outside every timed block.
    spectrum.GetBandPeaks(packet.data(), static_cast<std::uint32_t>(n), 2, &peaks);
    using Clock = std::chrono::steady_clock;
    // Both start at the largest duration, so the first block's time always replaces them through
    // std::min.
    auto bestBare = Clock::duration::max(), bestOurs = Clock::duration::max();
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < kBlock; ++i) {
            kiss_fft(cfg, in.data(), out.data());
            benchmark::ClobberMemory();
        }
        auto t1 = Clock::now();
        for (int i = 0; i < kBlock; ++i) {
            spectrum.GetBandPeaks(packet.data(), static_cast<std::uint32_t>(n), 2, &peaks);
            benchmark::DoNotOptimize(peaks);
        }
        auto t2 = Clock::now();
        bestBare = std::min(bestBare, t1 - t0);
        bestOurs = std::min(bestOurs, t2 - t1);
    }
    kiss_fft_free(cfg);
    state.counters["bare_ns"] = std::chrono::duration<double, std::nano>(bestBare).count() / kBlock;
    state.counters["ours_ns"] = std::chrono::duration<double, std::nano>(bestOurs).count() / kBlock;
    // The block size cancels out in this ratio. A best block of 16000 ns against 14000 ns gives
    // 1.143.
    state.counters["ratio"] = std::chrono::duration<double>(bestOurs) / std::chrono::duration<double>(bestBare);
}

// PrintRatios walks these lengths to build names such as "BM_BandPeaks/480", so they have to match
// the Arg lists below. A length with no runs is skipped.
constexpr int kLengths[] = {480, 441, 512, 1920};

// Keeps the times per benchmark name for the ratio lines at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // The table is printed first, then each run's adjusted CPU time and its counters are stored
    // under the run's full name. A later run with the same name overwrites the earlier values.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
            if (auto it = run.counters.find("ratio"); it != run.counters.end())
                paired_[run.benchmark_name()] = it->second.value;
            if (auto it = run.counters.find("allocs_per_packet"); it != run.counters.end())
                allocs_[run.benchmark_name()] = it->second.value;
        }
    }
    void PrintRatios() const {
        std::printf("\nband analysis per packet vs bare cached kiss_fft of the same length (same run):\n");
        for (const int n : kLengths) {
            const std::string suffix = "/" + std::to_string(n);
            const auto bare = times_.find("BM_BareKissFft" + suffix);
            const auto ours = times_.find("BM_BandPeaks" + suffix);
            // Lengths filtered out of the run, or missing either of the two separate benchmarks,
            // print nothing.
            if (bare == times_.end() || ours == times_.end()) continue;
            const auto paired = paired_.find("BM_PairedRatio" + suffix);
            // The first ratio prints 0.000 when no paired run exists. The second is BandPeaks CPU
            // time over bare CPU time, so 1.2 µs against 1.0 µs prints 1.200. The budget 1.10 is
            // only printed; nothing compares against it.
            std::printf(
                "  N=%-5d ratio %.3f (fastest blocks, interleaved) %.3f (separate runs, CPU time)"
                "  budget 1.10  allocations per packet %.3f\n",
                n, paired == paired_.end() ? 0.0 : paired->second, ours->second / bare->second,
                allocs_.at("BM_BandPeaks" + suffix));
        }
    }

private:
    std::map<std::string, double> times_, allocs_, paired_;
};

}  // namespace

BENCHMARK(BM_BareKissFft)->Arg(480)->Arg(441)->Arg(512)->Arg(1920);
BENCHMARK(BM_BandPeaks)->Arg(480)->Arg(441)->Arg(512)->Arg(1920);
BENCHMARK(BM_PairedRatio)->Arg(480)->Arg(441)->Arg(512)->Arg(1920);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // The reporter is passed in so its maps are filled by the time PrintRatios runs, which must
    // come after this call and before Shutdown.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
