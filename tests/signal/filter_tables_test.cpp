// The shipped filter tables, measured from their taps alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "rf/SignalPower.hpp"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kStep = 1e-5;   // frequency grid, in units of fs
// A measured figure must lie within kRound of the quoted one, so it agrees with it to four
// decimals.
constexpr double kRound = 5e-5;  // half a unit of the last figure quoted

// Magnitude of the taps' discrete-time Fourier transform at frequency f in units of fs, which is
// |Σ b[k]·e^(−j2πfk)|.
template <std::size_t N>
double magnitude(const double (&taps)[N], double f) {
    std::complex<double> sum = 0.0;
    for (std::size_t k = 0; k < N; ++k)
        sum += taps[k] * std::polar(1.0, -2.0 * kPi * f * double(k));
    return std::abs(sum);
}

struct Response {
    std::vector<double> f, mag;
};

Response measure(const double (&taps)[kBandPassTapCount]) {
    Response r;
    // 0.5 / 1e-5 + 1 gives 50001 grid points, from 0 to fs/2 inclusive.
    const auto points = static_cast<std::size_t>(0.5 / kStep) + 1;
    for (std::size_t p = 0; p < points; ++p) {
        r.f.push_back(p * kStep);
        r.mag.push_back(magnitude(taps, p * kStep));
    }
    return r;
}

// Where the response leaves `level` on each side of fs/4, refined by
// bisection; also checks that it does not come back above it further out.
std::pair<double, double> bandEdges(const double (&taps)[kBandPassTapCount], const Response& r,
                                    double level) {
    // 0.25 / 1e-5 is 25000; adding 0.5 before truncating keeps a quotient just below 25000 from
    // landing on 24999.
    const std::size_t mid = static_cast<std::size_t>(0.25 / kStep + 0.5);
    std::size_t lo = mid, hi = mid;
    while (lo > 0 && r.mag[lo - 1] >= level) --lo;
    while (hi + 1 < r.f.size() && r.mag[hi + 1] >= level) ++hi;
    // Any grid point outside the band that reaches the level fails the test, so the response must
    // stay above the level over one contiguous band only.
    for (std::size_t p = 0; p < r.f.size(); ++p)
        if (p < lo || p > hi) {
            EXPECT_LT(r.mag[p], level) << "second crossing at " << r.f[p];
        }
    // Bisection between the last grid point inside and its neighbour outside; 40 halvings shrink
    // the 1e-5 bracket to about 9e-18.
    auto refine = [&](double inside, double outside) {
        for (int it = 0; it < 40; ++it) {
            const double m = 0.5 * (inside + outside);
            (magnitude(taps, m) >= level ? inside : outside) = m;
        }
        return 0.5 * (inside + outside);
    };
    return {refine(r.f[lo], r.f[lo] - kStep), refine(r.f[hi], r.f[hi] + kStep)};
}

struct Figures {
    const char* name;
    const double (*taps)[kBandPassTapCount];
    double gain;
    double low3, high3;
    double stopDistance;
    double noiseBandwidth;
    double centre[3];      // b[63], b[62], b[61]
    double low1, high1;    // -1 dB points; 0 where not quoted
    double peakDb, peakF;  // highest gain over the fs/4 gain, and where
    double peakDbTolerance, peakFTolerance;
};

// The rows are not in BandPassTables order: the "25" row uses index 2 and "12.5" uses index 0.
const Figures kTables[] = {
    {"25",
     &BandPassTables[2],
     1.2434,
     0.1899,
     0.3051,
     0.087,
     0.1156,
     {0.303380, 0.001566, -0.273572},
     0,
     0,
     1.06,
     0.29,
     0.005,
     0.005},
    {"12.5",
     &BandPassTables[0],
     1.2389,
     0.2148,
     0.2757,
     0.0615,
     0.0595,
     {-0.170748, -0.004996, 0.164257},
     0.2214,
     0.2712,
     0.05,
     0.25,
     0.05,
     0.03},
    {"6.25",
     &BandPassTables[1],
     1.2368,
     0.2291,
     0.2606,
     0.0436,
     0.0321,
     {0.099744, 0.003274, -0.098068},
     0.2343,
     0.2561,
     0.05,
     0.25,
     0.05,
     0.03},
};

class BandPassTable : public testing::TestWithParam<Figures> {};

TEST_P(BandPassTable, MeetsItsFigures) {
    const Figures& fig = GetParam();
    const auto& b = *fig.taps;

    // The first 127 taps mirror around b[63] and the 128th is zero, so the table is a symmetric
    // 127-tap filter.
    for (std::size_t m = 1; m <= 63; ++m) EXPECT_EQ(b[63 - m], b[63 + m]) << m;
    EXPECT_EQ(b[127], 0.0);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(b[63 - k], fig.centre[k], 5e-7) << "b[" << 63 - k << "]";

    const Response r = measure(b);
    // The fs/4 gain is computed exactly rather than read from the grid, and all edges and the peak
    // are measured relative to it.
    const double g = magnitude(b, 0.25);
    EXPECT_NEAR(g, fig.gain, kRound);
    EXPECT_LT(r.mag[0], 0.0003) << "gain at 0";

    // -3 dB read as 3.0 dB and as half power: both round to the quoted edges.
    for (double level : {std::pow(10.0, -3.0 / 20), std::sqrt(0.5)}) {
        const auto [lo, hi] = bandEdges(b, r, g * level);
        EXPECT_NEAR(lo, fig.low3, kRound) << level;
        EXPECT_NEAR(hi, fig.high3, kRound) << level;
    }
    // A low1 of 0 means no −1 dB points are quoted for this table.
    if (fig.low1 > 0) {
        const auto [lo, hi] = bandEdges(b, r, g * std::pow(10.0, -1.0 / 20));
        EXPECT_NEAR(lo, fig.low1, kRound);
        EXPECT_NEAR(hi, fig.high1, kRound);
    }

    const auto peak = std::max_element(r.mag.begin(), r.mag.end());
    EXPECT_NEAR(20 * std::log10(*peak / g), fig.peakDb, fig.peakDbTolerance);
    EXPECT_NEAR(r.f[peak - r.mag.begin()], fig.peakF, fig.peakFTolerance);

    // Trapezoid rule for |H|² over 0 to fs/2, with half weight at both ends; dividing by g² gives
    // the noise bandwidth in units of fs.
    double energy = 0.0;
    for (std::size_t p = 0; p < r.f.size(); ++p) {
        const double w = (p == 0 || p + 1 == r.f.size()) ? 0.5 : 1.0;
        energy += w * r.mag[p] * r.mag[p] * kStep;
        // Every grid point at least stopDistance from fs/4 must be 60 dB or more below the fs/4
        // gain.
        if (std::abs(r.f[p] - 0.25) >= fig.stopDistance) {
            ASSERT_LE(20 * std::log10(r.mag[p] / g), -60.0) << "at " << r.f[p];
        }
    }
    EXPECT_NEAR(energy / (g * g), fig.noiseBandwidth, kRound);
}

// Test names cannot contain '.', so "12.5" becomes "bw12p5".
INSTANTIATE_TEST_SUITE_P(Shipped, BandPassTable, testing::ValuesIn(kTables), [](const auto& info) {
    std::string n = info.param.name;
    std::replace(n.begin(), n.end(), '.', 'p');
    return "bw" + n;
});

TEST(BandPassTables, NamesPointAtTheirRowsInOrder) {
    EXPECT_EQ(&BandPass12p5Taps, &BandPassTables[0]);
    EXPECT_EQ(&BandPass6p25Taps, &BandPassTables[1]);
    EXPECT_EQ(&BandPass25Taps, &BandPassTables[2]);
}

// The passband gain stays within 1% of unity from 0.047 to 0.453 fs, and the zero gain at DC means
// the taps sum to zero.
TEST(HilbertTaps, GiveAQuarterTurnOverTheBand) {
    EXPECT_NEAR(magnitude(HilbertTaps, 0.25), 0.9973, 5e-5);
    for (double f = 0.047; f <= 0.453; f += 0.001)
        EXPECT_NEAR(magnitude(HilbertTaps, f), 1.0, 0.01) << f;
    EXPECT_NEAR(magnitude(HilbertTaps, 0.0), 0.0, 1e-15);
    // Phase: +90 degrees after removing the 16-sample delay.
    std::complex<double> sum = 0.0;
    // Shifting by k − 16 removes the 16-sample delay, leaving an argument of exactly π/2 at 0.1
    // fs.
    for (std::size_t k = 0; k < kHilbertTapCount; ++k)
        sum += HilbertTaps[k] * std::polar(1.0, -2.0 * kPi * 0.1 * (double(k) - 16.0));
    EXPECT_NEAR(std::arg(sum), kPi / 2, 1e-12);
}

}  // namespace
