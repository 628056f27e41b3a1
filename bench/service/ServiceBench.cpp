// The whole lighting service as a user runs it: lumiserv against a Gen2
// headset model behind umockdev and a private sound server with a sound
// playing. Side by side in one run:
//  - CPU of lumiserv while idle (a non-music effect) and while music plays,
//    next to parec recording the same monitor (what a bare capture costs),
//    and how often their threads wake (the sound connection's loop thread on
//    its own too);
//  - lumiserv's resident memory;
//  - the interval between the service's device writes (p50/p99) next to a
//    bare 100 ms timer loop, whose lateness is the machine's own;
//  - what the device test bed costs to carry the service's colour writes
//    (a bare thread replaying them), next to the service's transfer thread.
// Each measurement runs --seconds=N (default 3).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ProcessCpu.h"
#include "platform/linux/audio/PulseLoopback.h"
#include "platform/linux/hid/BoundedCallRunner.h"
#include "platform/linux/core/SteadyClock.h"
#include "sim/audio/PulseTestbed.h"
#include "sim/hid/Gen2HeadsetModel.h"
#include "sim/umockdev/UmockdevHidHost.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using ovra::sim::PulseTestbed;
using SteadyTime = std::chrono::steady_clock;

int g_seconds = 3;

using ovra::bench::ProcessCpuSeconds;
using ovra::bench::ProcessWakes;

// A line of /proc/<pid>/<file> in kB.
double ProcKb(pid_t pid, const std::string& file, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1);
    return 0;
}

// Resident kB of the mappings of files whose path contains `part`.
double MappedFileRssKb(pid_t pid, const std::string& part) {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    double total = 0;
    bool counting = false;
    for (std::string line; std::getline(smaps, line);) {
        // A mapping's header is "start-end perms offset device inode path";
        // the lines below it are "Key: value kB".
        const auto firstSpace = line.find(' ');
        if (firstSpace != std::string::npos && line.find('-') < firstSpace)
            counting = line.find(part) != std::string::npos;
        else if (counting && line.rfind("Rss:", 0) == 0)
            total += std::atof(line.c_str() + 4);
    }
    return total;
}

// "rss": all resident pages, the shared libraries' pages included whoever
// else maps them; "pss": each shared page divided among the processes that
// map it; "own_rss": the process's own anonymous memory; "testbed_rss": the
// pages of the device test bed's preload library, which only a simulated
// machine loads (rss minus it is what a user's machine shows).
void MemoryCounters(benchmark::State& state, pid_t pid) {
    state.counters["rss_kb"] = ProcKb(pid, "status", "VmRSS");
    state.counters["testbed_rss_kb"] = MappedFileRssKb(pid, "libumockdev-preload");
    state.counters["pss_kb"] = ProcKb(pid, "smaps_rollup", "Pss");
    state.counters["own_rss_kb"] = ProcKb(pid, "status", "RssAnon");
}

// Percent of one core that `pid` used over the measuring window (all its
// threads, and the hidraw transfer thread alone: under umockdev each report
// it writes is a round trip through the test bed's socket instead of one
// write), and the wakes per second of its threads (all, and the sound
// connection's loop).
void UsageCounters(benchmark::State& state, pid_t pid) {
    const double cpu = ProcessCpuSeconds(pid), wakes = ProcessWakes(pid),
                 deviceCpu = ProcessCpuSeconds(pid, ovra::kHidTransferThreadName),
                 loopWakes = ProcessWakes(pid, ovra::kSoundLoopThreadName);
    std::this_thread::sleep_for(std::chrono::seconds(g_seconds));
    state.counters["cpu_pct"] = 100.0 * (ProcessCpuSeconds(pid) - cpu) / g_seconds;
    state.counters["device_thread_cpu_pct"] =
        100.0 * (ProcessCpuSeconds(pid, ovra::kHidTransferThreadName) - deviceCpu) / g_seconds;
    state.counters["wakes_per_s"] = (ProcessWakes(pid) - wakes) / g_seconds;
    state.counters["loop_wakes_per_s"] = (ProcessWakes(pid, ovra::kSoundLoopThreadName) - loopWakes) / g_seconds;
}

pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

struct Percentiles {
    double p50 = 0, p99 = 0;
};
Percentiles Of(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))]; };
    return {at(0.5), at(0.99)};
}

// One transfer the service made to the headset, at its offset from the start
// of the colour write it belongs to.
struct RecordedTransfer {
    SteadyTime::duration at{};
    bool input = false;               // an input report read (HIDIOCGINPUT), else an output report
    std::vector<std::uint8_t> bytes;  // what was written, or the read's buffer (report id first)
};

// The headset as the device sees it, with the time of every colour write and
// the transfers of the last complete one.
class TimedHeadset final : public ovra::sim::HidDeviceModel {
public:
    explicit TimedHeadset(ovra::Clock& clock) : model_(ovra::sim::Gen2Config(), clock) {}
    std::uint16_t VendorId() const override { return model_.VendorId(); }
    std::uint16_t ProductId() const override { return model_.ProductId(); }
    std::string ProductName() const override { return model_.ProductName(); }
    std::vector<std::uint8_t> ReportDescriptor() const override { return model_.ReportDescriptor(); }
    ovra::sim::ModelReply OnOutputReport(std::span<const std::uint8_t> report) override {
        // A colour write begins with the bridge's two control bytes: 0x94
        // armed, then 0x95; the second marks the start of the write.
        Record(false, report, report.size() > 3 && report[1] == 0x00 && report[2] == 0x95);
        return model_.OnOutputReport(report);
    }
    ovra::sim::ModelReply OnGetInputReport(std::span<std::uint8_t> buffer) override {
        Record(true, buffer, false);
        return model_.OnGetInputReport(buffer);
    }
    std::optional<std::vector<std::uint8_t>> TakeInterruptReport() override { return model_.TakeInterruptReport(); }

    // Starts of the service's colour writes after `from`.
    std::vector<SteadyTime::time_point> WriteStarts(SteadyTime::time_point from) {
        std::lock_guard lock(mutex_);
        std::vector<SteadyTime::time_point> starts;
        for (auto t : writes_)
            if (t >= from) starts.push_back(t);
        return starts;
    }

    // The transfers from one start of a colour write to the next (a whole
    // write's worth: its arming report closes the one before).
    std::vector<RecordedTransfer> LastWrite() {
        std::lock_guard lock(mutex_);
        return lastWrite_;
    }

private:
    void Record(bool input, std::span<const std::uint8_t> bytes, bool startsWrite) {
        const auto now = SteadyTime::now();
        std::lock_guard lock(mutex_);
        if (startsWrite) {
            writes_.push_back(now);
            if (!current_.empty()) lastWrite_ = std::move(current_);
            current_.clear();
            currentStart_ = now;
        }
        if (currentStart_ != SteadyTime::time_point{})
            current_.push_back({now - currentStart_, input, {bytes.begin(), bytes.end()}});
    }

    ovra::sim::Gen2HeadsetModel model_;
    std::mutex mutex_;
    std::vector<SteadyTime::time_point> writes_;
    std::vector<RecordedTransfer> current_, lastWrite_;
    SteadyTime::time_point currentStart_{};
};

// One private sound server with a sound playing, one headset behind umockdev,
// one settings folder: shared by every benchmark of the run.
struct Stage {
    ovra::SteadyClock clock;
    std::unique_ptr<PulseTestbed> audio;
    std::unique_ptr<ovra::sim::UmockdevHidHost> host;
    std::shared_ptr<TimedHeadset> headset;
    ovra::sim::UmockdevHidHost::DeviceId headsetId = 0;
    // The last colour write of the service while the colour changed.
    std::vector<RecordedTransfer> colourWrite;
    std::string config;
    pid_t tone = -1;
    std::string error;

    Stage() {
        audio = PulseTestbed::Start(&error);
        if (!audio || audio->LoadNullSink("bench_sink") < 0 || !audio->SetDefaultSink("bench_sink")) {
            error = "no private sound server: " + error;
            audio.reset();
            return;
        }
        host = std::make_unique<ovra::sim::UmockdevHidHost>();
        headset = std::make_shared<TimedHeadset>(clock);
        headsetId = host->AddDevice(headset);
        setenv("UMOCKDEV_DIR", host->RootDir().c_str(), 1);
        char pattern[] = "/tmp/lumiserv-bench-XXXXXX";
        config = mkdtemp(pattern) ? pattern : "";
        setenv("OVRA_CONFIG_DIR", config.c_str(), 1);
        setenv("OVRA_IPC_NAMESPACE", ("bench-" + std::to_string(getpid())).c_str(), 1);
        tone = PlaySound(kChanging);
    }
    ~Stage() {
        PulseTestbed::StopChild(tone);
        if (!config.empty()) std::filesystem::remove_all(config);
    }

    // What plays: a 440 Hz tone whose loudness goes up and down (the colour
    // then changes on every pass, as it does with music), the same tone
    // steady, or nothing.
    enum Sound { kChanging, kSteady, kSilence };
    pid_t PlaySound(Sound sound) {
        if (sound == kSilence) return -1;
        const std::string file = config + "/sound.raw";
        std::vector<std::string> sox = {"sox", "-n", "-t", "raw", "-r", "48000", "-c", "2", "-e", "floating-point",
                                        "-b", "32", file, "synth", "600", "sine", "440", "vol", "0.5"};
        if (sound == kChanging) sox.insert(sox.end(), {"tremolo", "1.7", "90"});
        if (!audio->Run(sox, nullptr, std::chrono::seconds(120))) return -1;
        return audio->PlayFile("bench_sink", file);
    }
    void Play(Sound sound) {
        if (sound == playing_) return;
        PulseTestbed::StopChild(tone);
        tone = PlaySound(sound);
        playing_ = sound;
    }
    Sound playing_ = kChanging;

    // The effect the service finds stored for the Gen2 headset.
    bool StoreEffect(unsigned effect, unsigned sync = 1) {
        const std::string reg = std::string(std::getenv("OVRA_BIN_DIR") ? std::getenv("OVRA_BIN_DIR") : ".") + "/ovra-reg";
        const std::string key = "HKLM\\Software\\Quelt\\OVRA(ZIRUZAVUVU)\\";
        return audio->Run({reg, "set", key + "Settings", "Sync Status", "REG_DWORD", std::to_string(sync)}) &&
               audio->Run({reg, "set", key + "KYX_Headset", "LED Switch", "REG_DWORD", "1"}) &&
               audio->Run({reg, "set", key + "KYX_Headset", "LED Service Behavior", "REG_DWORD",
                           std::to_string(effect)});
    }
    pid_t StartService() {
        const char* bin = std::getenv("OVRA_BIN_DIR");
        return Spawn({std::string(bin ? bin : ".") + "/lumiserv"});
    }
};

Stage& TheStage() {
    static Stage stage;
    return stage;
}

void BM_ParecCapture(benchmark::State& state) {
    Stage& stage = TheStage();
    if (!stage.audio) return state.SkipWithError(stage.error.c_str());
    for (auto _ : state) {
        const pid_t parec = Spawn({"parec", "--latency-msec=10", "--device=bench_sink.monitor", "--raw"});
        std::this_thread::sleep_for(1s);
        UsageCounters(state, parec);
        MemoryCounters(state, parec);
        Stop(parec);
    }
}

// How long after its start the service is measured.
constexpr auto kSettled = 3s;

void BM_ServiceIdle(benchmark::State& state) {
    Stage& stage = TheStage();
    if (!stage.audio) return state.SkipWithError(stage.error.c_str());
    for (auto _ : state) {
        if (!stage.StoreEffect(0)) return state.SkipWithError("cannot store the settings");
        const pid_t service = stage.StartService();
        // Start-up, the first pass (it lets go) and the settings store's
        // connection closing after 2 s unused: the counters are read per
        // thread, and a thread that ends inside the window takes its share
        // with it.
        std::this_thread::sleep_for(kSettled);
        UsageCounters(state, service);
        MemoryCounters(state, service);
        Stop(service);
    }
}

// Music with the headset in use (sync 1), or with no device kind at all
// (sync 0: the capture, the analysis and the loop alone, no device writes);
// with a sound whose loudness changes (0: a new colour every pass), a steady
// tone (1) or silence (2: the colour comes to rest and is rewritten once a
// second).
void BM_ServiceMusic(benchmark::State& state) {
    Stage& stage = TheStage();
    if (!stage.audio) return state.SkipWithError(stage.error.c_str());
    const unsigned sync = static_cast<unsigned>(state.range(0));
    stage.Play(static_cast<Stage::Sound>(state.range(1)));
    for (auto _ : state) {
        if (!stage.StoreEffect(4, sync)) return state.SkipWithError("cannot store the settings");
        const pid_t service = stage.StartService();
        std::this_thread::sleep_for(kSettled);  // start-up, the capture's first data (see above)
        const auto from = SteadyTime::now();
        UsageCounters(state, service);
        MemoryCounters(state, service);
        const auto starts = stage.headset->WriteStarts(from);
        std::vector<double> gaps;
        for (std::size_t i = 1; i < starts.size(); ++i)
            gaps.push_back(std::chrono::duration<double, std::milli>(starts[i] - starts[i - 1]).count());
        const Percentiles p = Of(gaps);
        state.counters["writes"] = static_cast<double>(starts.size());
        state.counters["interval_p50_ms"] = p.p50;
        state.counters["interval_p99_ms"] = p.p99;
        if (sync == 1 && state.range(1) == Stage::kChanging) stage.colourWrite = stage.headset->LastWrite();
        Stop(service);
    }
}

// What the device test bed itself costs to carry the service's colour writes:
// the transfers of the last write the service made (BM_ServiceMusic runs
// first), sent by a bare thread of this process to the same node at the same
// offsets, ten times a second. Under umockdev each report is a round trip
// through the test bed's socket rather than one write to a kernel node; the
// service's hidraw transfer thread (device_thread_cpu_pct) compares with this.
void BM_TestbedHidReplay(benchmark::State& state) {
    Stage& stage = TheStage();
    if (!stage.audio) return state.SkipWithError(stage.error.c_str());
    const std::vector<RecordedTransfer>& write = stage.colourWrite;
    if (write.empty()) return state.SkipWithError("no colour write of the service recorded");
    constexpr const char* kThread = "hid-replay";
    for (auto _ : state) {
        const int fd = open(stage.host->Node(stage.headsetId).c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return state.SkipWithError("cannot open the headset's node");
        std::atomic<bool> stop{false};
        std::thread replay([&] {
            pthread_setname_np(pthread_self(), kThread);
            std::vector<std::uint8_t> buffer;
            for (auto pass = SteadyTime::now(); !stop; pass += 100ms) {
                for (const RecordedTransfer& t : write) {
                    std::this_thread::sleep_until(pass + t.at);
                    if (t.input) {
                        buffer = t.bytes;
                        (void)ioctl(fd, HIDIOCGINPUT(buffer.size()), buffer.data());
                    } else {
                        (void)::write(fd, t.bytes.data(), t.bytes.size());
                    }
                }
                std::this_thread::sleep_until(pass + 100ms);
            }
        });
        std::this_thread::sleep_for(300ms);
        const double cpu = ProcessCpuSeconds(getpid(), kThread), wakes = ProcessWakes(getpid(), kThread);
        std::this_thread::sleep_for(std::chrono::seconds(g_seconds));
        state.counters["cpu_pct"] = 100.0 * (ProcessCpuSeconds(getpid(), kThread) - cpu) / g_seconds;
        state.counters["wakes_per_s"] = (ProcessWakes(getpid(), kThread) - wakes) / g_seconds;
        state.counters["transfers_per_write"] = static_cast<double>(write.size());
        stop = true;
        replay.join();
        close(fd);
    }
}

// What a thread that sleeps 100 ms between two steps gets from this machine.
void BM_BareTimerLoop(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<double> gaps;
        auto last = SteadyTime::now();
        const auto end = last + std::chrono::seconds(g_seconds);
        while (SteadyTime::now() < end) {
            std::this_thread::sleep_for(100ms);
            const auto now = SteadyTime::now();
            gaps.push_back(std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        }
        const Percentiles p = Of(gaps);
        state.counters["interval_p50_ms"] = p.p50;
        state.counters["interval_p99_ms"] = p.p99;
    }
}

BENCHMARK(BM_BareTimerLoop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParecCapture)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServiceIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServiceMusic)->Args({1, 0})->Args({1, 1})->Args({1, 2})->Args({0, 0})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TestbedHidReplay)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--seconds=", 10) == 0) g_seconds = std::max(1, std::atoi(argv[i] + 10));
        else args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
