// One channel's work of the front end on the simulated board, as the
// measurement thread does it: tuning with the gain DAC, filter, forward and
// reflected capture with their dumps, temperature. CPU time is the measuring
// thread's own; the board synthesises its records on a thread of its own, as
// the converter does, so its work is not in the figure. The board lives in
// $TMPDIR (scripts/bench.sh uses /dev/shm).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Paths.hpp"
#include "config/CalDataMultiChannel.hpp"
#include "rf/MultiChannelDevice.hpp"
#include "rf/SignalPower.hpp"

namespace {

constexpr std::uint32_t kChannel = 868000000u;

class Board {
public:
    Board() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zr-capture-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
        std::filesystem::create_directories(root_ + "/sim");
        std::filesystem::create_directories(root_ + "/data/var/quorv/log");
        std::ofstream(root_ + "/sim/rf_scene.json")
            << R"({"carriers": [{"frequency_hz": 868000000, "forward": 1000.0, "reflected": 250.0}]})";
        std::ofstream(root_ + "/sim/rf_settings.json") << R"({"capture_time_us": 0, "noise_rms": 2.0})";
        ::setenv("ZR_SIM_ROOT", root_.c_str(), 1);
    }
    ~Board() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

private:
    std::string root_;
};

void BM_ChannelFrontEnd(benchmark::State& state) {
    Board board;
    CalDataMultiChannel cal;
    MultiChannelDevice device(&cal);
    double sum = 0;
    for (auto _ : state) {
        device.SetFrequency(kChannel);
        device.SetFilter(BandPass25Taps);
        sum += device.ReadForwardPower();
        sum += device.ReadReflectedPower();
        sum += device.GetTemperature();
    }
    benchmark::DoNotOptimize(sum);
    // Two captures per channel.
    state.counters["captures"] =
        benchmark::Counter(2.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ChannelFrontEnd)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
