// The whole capture path against a private sound server with a tone playing:
//  - CPU of this process (capture thread, the sound connection's loop, the
//    analysis of every packet and a music step every 100 ms) next to parec
//    recording the same monitor at the same time, over --seconds=N (default
//    3; the budget is stated for 30: pass --seconds=30);
//  - latency from starting a tone to a colour change reaching the device
//    writer, split into tone start -> levels and levels -> writer.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "bench/support/ProcessCpu.h"
#include "platform/Notifier.h"
#include "platform/linux/audio/PulseLoopback.h"
#include "platform/linux/core/SteadyClock.h"
#include "service/music/MusicStep.h"
#include "platform/linux/core/StdoutConsole.h"
#include "sim/audio/PulseTestbed.h"

namespace {

using namespace std::chrono_literals;
using ovra::sim::PulseTestbed;
using SteadyTime = std::chrono::steady_clock;

// Length of the measuring window; OVRA_MUSIC_BENCH_SECONDS sets it first and --seconds= then
// overrides it, both clamped to at least 1.
int g_seconds = 3;
// Number of tones played by the latency benchmark; trials that miss a stamp are dropped, so fewer
// may be reported.
int g_trials = 5;

// Prints each notice as "caption: text" on stderr, keeping it apart from the results printed on
// stdout.
class LogNotifier final : public ovra::Notifier {
public:
    void Notify(std::string_view text, std::string_view caption) override {
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
    }
};

// User plus system CPU of the whole process, all threads together: the capture, the sound
// connection's loop and the stepping thread; for example 1.2 s user and 0.3 s system give 1.5.
double SelfCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

using ovra::bench::ProcessCpuSeconds;

// Starts a private sound server and makes the null sink bench_sink its default; on any failure it
// marks the benchmark skipped and leaves ok false, so callers must check ok before touching bed.
struct Bed {
    std::unique_ptr<PulseTestbed> bed;
    bool ok = false;
    explicit Bed(benchmark::State& state) {
        std::string error;
        bed = PulseTestbed::Start(&error);
        if (!bed || bed->LoadNullSink("bench_sink") < 0 || !bed->SetDefaultSink("bench_sink")) {
            state.SkipWithError(("no private sound server: " + error).c_str());
            return;
        }
        ok = true;
    }
};

// What the service puts together for the music effect, on the real adapters;
// `delivery` is the size of the pieces the server is asked for.
struct MusicPath {
    // Only the delivery size varies between runs; the other two loopback arguments are fixed.
    explicit MusicPath(std::chrono::milliseconds delivery = std::chrono::milliseconds(50))
        : loopback(std::chrono::seconds(5), std::chrono::milliseconds(10), delivery) {}
    ovra::SteadyClock clock;
    LogNotifier notifier;
    ovra::StdoutConsole console;
    ovra::PulseLoopback loopback;
    // Members are built in declaration order, so the analyzer and loop must stay below the objects
    // they are given, or they would receive unconstructed references.
    ovra::music::MusicAnalyzer analyzer{loopback, notifier, console};
    std::atomic<bool> noDevice{false};
    ovra::music::MusicLoop loop{analyzer, clock, noDevice};
};

void BM_CapturePathCpu(benchmark::State& state) {
    for (auto _ : state) {
        Bed bed(state);
        if (!bed.ok) return;
        // The tone lasts the window plus 4 s, so it still plays through a warm-up of a few seconds
        // and the whole measurement.
        const std::string tone = bed.bed->MakeTone(440, g_seconds + 4, 0.5);
        // The baseline recorder also keeps the sink at low latency.
        const pid_t parec = bed.bed->KeepResponsive("bench_sink");
        const pid_t player = bed.bed->PlayFile("bench_sink", tone);

        // The benchmark argument is the piece size in milliseconds: 10 or 50 as registered below.
        const std::chrono::milliseconds delivery(state.range(0));
        MusicPath path(delivery);
        auto& analyzer = path.analyzer;
        auto& loop = path.loop;
        double writes = 0;
        const auto writer = [&](const ovra::Colour&) { ++writes; };
        // After one step the warm-up waits until 48000 frames have been counted or 10 s pass, so
        // the window begins with data already flowing.
        loop.Step(writer);
        const auto warmEnd = SteadyTime::now() + 10s;
        while (analyzer.Capture().FrameCount() < 48000 && SteadyTime::now() < warmEnd)
            std::this_thread::sleep_for(10ms);

        // Baselines for this process, parec and the sound server are taken together so all three
        // cover the same window.
        const double self0 = SelfCpuSeconds(), parec0 = ProcessCpuSeconds(parec),
                     server0 = ProcessCpuSeconds(bed.bed->DaemonPid());
        const std::uint32_t frames0 = analyzer.Capture().FrameCount(), passes0 = analyzer.Capture().Passes();
        const auto t0 = SteadyTime::now();
        auto next = t0;
        // Steps keep an absolute schedule: next advances one kMusicStepPeriod from t0 each time,
        // so a late step does not push the later ones back.
        while (SteadyTime::now() - t0 < std::chrono::seconds(g_seconds)) {
            loop.Step(writer);  // what the service's lighting thread does
            next += ovra::music::kMusicStepPeriod;
            std::this_thread::sleep_until(next);
        }
        // The actual elapsed time is the divisor rather than g_seconds, since the last step can
        // run past the window.
        const double wall = std::chrono::duration<double>(SteadyTime::now() - t0).count();
        const double self = SelfCpuSeconds() - self0, parecCpu = ProcessCpuSeconds(parec) - parec0,
                     server = ProcessCpuSeconds(bed.bed->DaemonPid()) - server0;
        // Unsigned subtraction keeps the difference right even if a counter wrapped during the
        // window.
        const std::uint32_t frames = analyzer.Capture().FrameCount() - frames0;
        const std::uint32_t wakes = analyzer.Capture().Passes() - passes0;
        // All counters are read before shutdown and before the players stop, so teardown cost
        // stays out of the figures.
        analyzer.Shutdown();
        PulseTestbed::StopChild(player);
        PulseTestbed::StopChild(parec);

        state.counters["seconds"] = wall;
        state.counters["ours_cpu_pct"] = 100 * self / wall;
        state.counters["parec_cpu_pct"] = 100 * parecCpu / wall;
        // The ratio is reported as 0 when parec used no measurable CPU, avoiding a division by
        // zero.
        state.counters["ours_vs_parec"] = parecCpu > 0 ? self / parecCpu : 0;
        state.counters["server_cpu_pct"] = 100 * server / wall;
        // Frames are turned into packets at 480 frames each; for example 144000 frames over 3 s
        // give 100 packets per second.
        state.counters["packets_per_s"] = frames / 480.0 / wall;
        state.counters["steps"] = writes;
        state.counters["capture_wakes_per_s"] = wakes / wall;
        std::printf(
            "capture path, %d ms pieces, over %.1f s: ours %.3f %% of one core, parec on the same monitor %.3f %% "
            "(ratio %.2f), %s %.2f %%, %.1f packets/s in %.1f capture wakes/s\n",
            static_cast<int>(delivery.count()), wall, 100 * self / wall, 100 * parecCpu / wall,
            parecCpu > 0 ? self / parecCpu : 0.0, PulseTestbed::ServerName(bed.bed->Server()), 100 * server / wall,
            frames / 480.0 / wall, wakes / wall);
    }
}

void BM_ToneToColourLatency(benchmark::State& state) {
    for (auto _ : state) {
        Bed bed(state);
        if (!bed.ok) return;
        // The keep-alive recorder holds the sink at low latency for every trial.
        const pid_t keep = bed.bed->KeepResponsive("bench_sink");
        // A short 0.25 s, 1000 Hz tone, so each trial is over well before the next one waits for
        // darkness.
        const std::string tone = bed.bed->MakeTone(1000, 0.25, 0.5);

        MusicPath path;
        auto& analyzer = path.analyzer;
        auto& loop = path.loop;

        // The lighting thread: a step every 100 ms, the writer stamps colours.
        std::atomic<bool> stop{false};
        // The time is kept as the steady clock's raw count so an atomic can hold it; 0 means no
        // bright colour seen yet, and only the first bright write after a reset is stamped.
        std::atomic<SteadyTime::rep> lastBright{0};  // time of the last write with a visible colour
        std::atomic<double> brightness{0};
        std::thread lighting([&] {
            auto next = SteadyTime::now();
            while (!stop) {
                loop.Step([&](const ovra::Colour& c) {
                    // A colour counts as visible when any channel exceeds 5.
                    if (std::max({c.red, c.green, c.blue}) > 5.0 && lastBright.load() == 0)
                        lastBright = SteadyTime::now().time_since_epoch().count();
                });
                // The mapper's brightness is published so the main thread can tell when the light
                // has gone dark.
                brightness = loop.Mapper().Brightness();
                next += ovra::music::kMusicStepPeriod;
                std::this_thread::sleep_until(next);
            }
        });
        const auto warmEnd = SteadyTime::now() + 10s;
        while (analyzer.Capture().FrameCount() == 0 && SteadyTime::now() < warmEnd) std::this_thread::sleep_for(5ms);

        std::vector<double> toLevels, toWriter, total;
        // Each trial also waits 17 * trial % 100 ms before its tone, so five trials start at
        // offsets 0, 17, 34, 51 and 68 ms into the step.
        for (int trial = 0; trial < g_trials; ++trial) {
            // Wait for darkness, then a tone.
            const auto quietEnd = SteadyTime::now() + 5s;
            // Darkness means brightness at most 0.005 and the green level at most 1.0; after 5 s
            // the trial goes ahead anyway.
            while ((brightness.load() > 0.005 || analyzer.Levels().green.load() > 1.0f) && SteadyTime::now() < quietEnd)
                std::this_thread::sleep_for(5ms);
            // Tones start at a random phase of the 100 ms step.
            std::this_thread::sleep_for(std::chrono::milliseconds(17 * trial % 100));
            // The stamp is cleared just before the tone, so a write from an earlier trial cannot
            // count as this one's.
            lastBright = 0;
            const auto start = SteadyTime::now();
            const pid_t player = bed.bed->PlayFile("bench_sink", tone);
            SteadyTime::time_point levelsAt{};
            const auto giveUp = start + 5s;
            while (SteadyTime::now() < giveUp) {
                // The first poll that finds the green level above 10 stamps the arrival at the
                // levels.
                if (levelsAt == SteadyTime::time_point{} && analyzer.Levels().green.load() > 10.0f)
                    levelsAt = SteadyTime::now();
                if (lastBright.load() != 0) break;
                // Polling every 500 µs bounds how late either stamp can be.
                std::this_thread::sleep_for(500us);
            }
            // Waiting for the player to exit keeps one tone from overlapping the next trial.
            PulseTestbed::WaitChild(player, 10s);
            // A trial where either stamp is missing is dropped, and the reported trial count shows
            // how many remained.
            if (lastBright.load() == 0 || levelsAt == SteadyTime::time_point{}) continue;
            // The raw count is turned back into a time point on the same steady clock.
            const SteadyTime::time_point writerAt{SteadyTime::duration(lastBright.load())};
            toLevels.push_back(std::chrono::duration<double, std::milli>(levelsAt - start).count());
            toWriter.push_back(std::chrono::duration<double, std::milli>(writerAt - levelsAt).count());
            total.push_back(std::chrono::duration<double, std::milli>(writerAt - start).count());
        }
        stop = true;
        lighting.join();
        analyzer.Shutdown();
        PulseTestbed::StopChild(keep);
        if (total.empty()) {
            state.SkipWithError("no tone reached the writer");
            return;
        }
        // With an even count the upper middle value is taken: for four values, index 2 after
        // sorting.
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        state.counters["trials"] = static_cast<double>(total.size());
        state.counters["start_to_levels_ms_median"] = median(toLevels);
        state.counters["levels_to_writer_ms_median"] = median(toWriter);
        state.counters["start_to_writer_ms_median"] = median(total);
        state.counters["start_to_writer_ms_max"] = *std::max_element(total.begin(), total.end());
        std::printf(
            "tone start -> colour at the writer over %zu trials: median %.1f ms (max %.1f): "
            "tone start -> levels %.1f ms (player start-up, sink, 10 ms packet), "
            "levels -> writer %.1f ms (the 100 ms step)\n",
            total.size(), median(total), *std::max_element(total.begin(), total.end()), median(toLevels),
            median(toWriter));
    }
}

}  // namespace

// 10 ms pieces (a wake per packet, as the capture used to run) next to the
// 50 ms pieces it runs with now.
BENCHMARK(BM_CapturePathCpu)->Arg(10)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToneToColourLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The environment variable is read before the flags, so a --seconds= flag wins.
    if (const char* s = std::getenv("OVRA_MUSIC_BENCH_SECONDS")) g_seconds = std::max(1, std::atoi(s));
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        // The --seconds= and --trials= flags are consumed here and the rest go to the benchmark
        // library; atoi returns 0 for text that is not a number, which the clamp turns into 1.
        if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
            g_seconds = std::max(1, std::atoi(argv[i] + 10));
        } else if (std::strncmp(argv[i], "--trials=", 9) == 0) {
            g_trials = std::max(1, std::atoi(argv[i] + 9));
        } else {
            rest.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
