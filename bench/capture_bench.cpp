// One channel's work of the front end on the simulated board, as the
// measurement thread of orvand does it and at its pace: tuning with the gain
// DAC (before the filter choice and again for the reading), filter, forward
// and reflected capture with their dumps, the temperature for the reading and
// once more for the published record; the 16 channels in turn, with the
// converter's capture time (10960 us) between the opening of the capture
// device and its record, as on the board. So every capture meets the caches
// as the service's do, after the board's work and everything else the machine
// did meanwhile, not warm from the capture before.
//
// CPU time is the measuring thread's own; the board synthesises its records
// on a thread of its own, as the converter does, so its work is not in the
// figure. The board lives in $TMPDIR (scripts/bench.sh uses /dev/shm).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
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

constexpr std::size_t kChannels = 16;
constexpr long kCaptureTimeUs = 10960;

// The channels of scripts/measure-orvand.sh: 150 MHz on in 50 MHz steps, a
// carrier on every other one.
std::array<std::uint32_t, kChannels> channelFrequencies() {
    std::array<std::uint32_t, kChannels> f{};
    for (std::size_t k = 0; k < kChannels; ++k) f[k] = 150000000u + 50000000u * k;
    return f;
}

class Board {
public:
    Board() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zr-capture-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
        std::filesystem::create_directories(root_ + "/sim");
        std::filesystem::create_directories(root_ + "/data/var/quorv/log");
        std::string carriers;
        const auto f = channelFrequencies();
        for (std::size_t k = 0; k < kChannels; k += 2) {
            if (!carriers.empty()) carriers += ", ";
            carriers += "{\"frequency_hz\": " + std::to_string(f[k]) +
                        ", \"forward\": " + std::to_string(400.0 + 60.0 * k) +
                        ", \"reflected\": 80.0}";
        }
        std::ofstream(root_ + "/sim/rf_scene.json") << "{\"carriers\": [" << carriers << "]}";
        std::ofstream(root_ + "/sim/rf_settings.json")
            << "{\"capture_time_us\": " << kCaptureTimeUs << ", \"noise_rms\": 2.0}";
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
    const auto frequencies = channelFrequencies();
    std::size_t channel = 0;
    double sum = 0;
    for (auto _ : state) {
        const std::uint32_t f = frequencies[channel];
        channel = (channel + 1) % kChannels;
        device.SetFrequency(f);
        device.SetFilter(BandPass25Taps);
        device.SetFrequency(f);
        sum += device.ReadForwardPower();
        sum += device.ReadReflectedPower();
        sum += device.GetTemperature();
        sum += device.GetTemperature();
    }
    benchmark::DoNotOptimize(sum);
    // Two captures per channel.
    state.counters["captures"] =
        benchmark::Counter(2.0 * static_cast<double>(state.iterations()));
}
// Ten passes over the channels: about 3.5 s at the board's pace.
BENCHMARK(BM_ChannelFrontEnd)->Unit(benchmark::kMicrosecond)->Iterations(10 * kChannels);

}  // namespace

BENCHMARK_MAIN();
