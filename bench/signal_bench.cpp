// The power estimate and the dump files against their plain forms.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "rf/CaptureDump.hpp"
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

void writeWithFprintf(const std::string& path, const std::vector<double>& values) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return;
    std::fprintf(f, "%f", values[0]);
    for (std::size_t k = 1; k < values.size(); ++k) std::fprintf(f, ",%f", values[k]);
    std::fprintf(f, "\n");
    std::fclose(f);
}

void BM_DumpFprintf(benchmark::State& state) {
    const Samples& s = samples();
    DumpPaths paths;
    for (auto _ : state) {
        writeWithFprintf(paths.i, s.i);
        writeWithFprintf(paths.q, s.q);
    }
}
BENCHMARK(BM_DumpFprintf);

}  // namespace

BENCHMARK_MAIN();
