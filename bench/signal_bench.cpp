// The power estimate and the dump files against their plain forms. The dump
// benchmarks write both files of one capture through the same file handling,
// so that only the formatting differs; scripts/bench.sh compares CPU time.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "rf/CaptureDump.hpp"
#include "rf/CaptureDumpWriter.hpp"
#include "rf/SignalPower.hpp"
#include "rf/SignalPowerReference.hpp"

namespace {

struct Samples {
    std::vector<double> i, q;
    Samples() : i(kCapturePairs), q(kCapturePairs) {
        std::mt19937 gen(11);
        std::uniform_int_distribution<int> adc(-8192, 8191);
        for (std::size_t n = 0; n < kCapturePairs; ++n) {
            i[n] = adc(gen);
            q[n] = adc(gen);
        }
    }
};

const Samples& samples() {
    static const Samples s;
    return s;
}

void BM_SignalPower(benchmark::State& state) {
    const Samples& s = samples();
    for (auto _ : state)
        benchmark::DoNotOptimize(SignalPower(s.q.data(), s.i.data(), BandPass25Taps));
}
BENCHMARK(BM_SignalPower);

// The two-lane form that runs where wider vectors are missing.
// The same from the converter's integers, as a capture computes it.
void BM_SignalPowerSamples(benchmark::State& state) {
    const Samples& s = samples();
    const std::vector<std::int16_t> i(s.i.begin(), s.i.end()), q(s.q.begin(), s.q.end());
    for (auto _ : state) {
        benchmark::DoNotOptimize(SignalPower(q.data(), i.data(), BandPass25Taps));
    }
}
BENCHMARK(BM_SignalPowerSamples);

void BM_SignalPowerBaseline(benchmark::State& state) {
    const Samples& s = samples();
    for (auto _ : state)
        benchmark::DoNotOptimize(SignalPowerBaseline(s.q.data(), s.i.data(), BandPass25Taps));
}
BENCHMARK(BM_SignalPowerBaseline);

void BM_SignalPowerDirect(benchmark::State& state) {
    const Samples& s = samples();
    for (auto _ : state)
        benchmark::DoNotOptimize(SignalPowerReference(s.q.data(), s.i.data(), BandPass25Taps));
}
BENCHMARK(BM_SignalPowerDirect);

// Both dump files of one capture, into a scratch directory.
struct DumpPaths {
    std::string dir, i, q;
    DumpPaths() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zr-dump-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        i = dir + "/i_log.txt";
        q = dir + "/q_log.txt";
    }
    ~DumpPaths() {
        std::remove(i.c_str());
        std::remove(q.c_str());
        ::rmdir(dir.c_str());
    }
};

void BM_DumpWrite(benchmark::State& state) {
    const Samples& s = samples();
    DumpPaths paths;
    for (auto _ : state) {
        WriteCaptureDump(paths.i, s.i.data(), kCapturePairs);
        WriteCaptureDump(paths.q, s.q.data(), kCapturePairs);
    }
}
BENCHMARK(BM_DumpWrite);

// The receiver's form: the converter's integers, not their doubles.
void BM_DumpWriteSamples(benchmark::State& state) {
    const Samples& s = samples();
    std::vector<std::int16_t> i(s.i.begin(), s.i.end()), q(s.q.begin(), s.q.end());
    DumpPaths paths;
    for (auto _ : state) {
        WriteCaptureDump(paths.i, i.data(), kCapturePairs);
        WriteCaptureDump(paths.q, q.data(), kCapturePairs);
    }
}
BENCHMARK(BM_DumpWriteSamples);

// The general formatter behind the same file handling as the dump writer.
bool writeWithSnprintf(const std::string& path, const std::vector<double>& values) {
    return capture_dump::write<kMaxFormattedDouble>(
        path, values.data(), values.size(), [](double v, char* out) -> std::size_t {
            const int n = std::snprintf(out, kMaxFormattedDouble, "%f", v);
            return n > 0 ? static_cast<std::size_t>(n) : 0;
        });
}

void BM_DumpSnprintf(benchmark::State& state) {
    const Samples& s = samples();
    DumpPaths paths;
    for (auto _ : state) {
        writeWithSnprintf(paths.i, s.i);
        writeWithSnprintf(paths.q, s.q);
    }
}
BENCHMARK(BM_DumpSnprintf);

// The formatting alone, without the files.
void BM_FormatFixed6(benchmark::State& state) {
    const Samples& s = samples();
    char out[kMaxFormattedDouble];
    for (auto _ : state)
        for (std::size_t n = 0; n < kCapturePairs; ++n) {
            benchmark::DoNotOptimize(FormatFixed6(s.i[n], out));
            benchmark::DoNotOptimize(FormatFixed6(s.q[n], out));
        }
}
BENCHMARK(BM_FormatFixed6);

void BM_FormatSnprintf(benchmark::State& state) {
    const Samples& s = samples();
    char out[kMaxFormattedDouble];
    for (auto _ : state)
        for (std::size_t n = 0; n < kCapturePairs; ++n) {
            benchmark::DoNotOptimize(std::snprintf(out, sizeof out, "%f", s.i[n]));
            benchmark::DoNotOptimize(std::snprintf(out, sizeof out, "%f", s.q[n]));
        }
}
BENCHMARK(BM_FormatSnprintf);

}  // namespace

BENCHMARK_MAIN();
