// The power estimate against the chain's known answers and the plain
// convolution.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "rf/SignalPower.hpp"
#include "rf/SignalPowerReference.hpp"

namespace {

// Both channels hold kCapturePairs samples and start at zero. Note that power and reference take Q
// before I.
struct Capture {
    std::vector<double> i = std::vector<double>(kCapturePairs, 0.0);
    std::vector<double> q = std::vector<double>(kCapturePairs, 0.0);
    double power(const double* table) const { return SignalPower(q.data(), i.data(), table); }
    double reference(const double* table) const {
        return SignalPowerReference(q.data(), i.data(), table);
    }
};

// A complex tone at +fs/4 (or its image at -fs/4) of amplitude 1000.
Capture quarterTone(double qSign) {
    Capture c;
    const double cycle[4] = {1000, 0, -1000, 0};
    for (std::size_t n = 0; n < kCapturePairs; ++n) {
        c.i[n] = cycle[n % 4];
        c.q[n] = qSign * cycle[(n + 3) % 4];
    }
    return c;
}

// Integral captures draw whole numbers in the converter's 14-bit range; otherwise real values span
// the same range.
Capture randomCapture(unsigned seed, bool integral) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> adc(-8192, 8191);
    std::uniform_real_distribution<double> real(-8192.0, 8192.0);
    Capture c;
    for (std::size_t n = 0; n < kCapturePairs; ++n) {
        c.i[n] = integral ? adc(gen) : real(gen);
        c.q[n] = integral ? adc(gen) : real(gen);
    }
    return c;
}

struct TableCase {
    const char* name;
    const double* taps;
    double tonePower;
};

const TableCase kTables[] = {
    {"bw25", BandPass25Taps, 5.51},
    {"bw12p5", BandPass12p5Taps, 5.47},
    {"bw6p25", BandPass6p25Taps, 5.46},
};

class SignalPowerPerTable : public testing::TestWithParam<TableCase> {};

TEST_P(SignalPowerPerTable, KnownInputs) {
    const TableCase& t = GetParam();
    // An all-zero capture must give exactly 0, not merely a small value.
    EXPECT_EQ(Capture().power(t.taps), 0.0);

    const double tone = quarterTone(1).power(t.taps);
    EXPECT_NEAR(tone, t.tonePower, 0.005);

    // The image is rejected by the Hilbert branch alone: about 57 dB down.
    const double image = quarterTone(-1).power(t.taps);
    // Against a tone power near 5.5, these bounds put the image roughly 54 to 60 dB down.
    EXPECT_GT(image, 0.5e-5);
    EXPECT_LT(image, 2e-5);

    // Without Q only I passes: half the amplitude, a quarter of the power.
    Capture iOnly = quarterTone(1);
    std::fill(iOnly.q.begin(), iOnly.q.end(), 0.0);
    EXPECT_NEAR(iOnly.power(t.taps) / tone, 0.25, 0.002);
    EXPECT_NEAR(iOnly.power(t.taps), t.tonePower / 4, 0.01);

    Capture dc;
    std::fill(dc.i.begin(), dc.i.end(), 1000.0);
    std::fill(dc.q.begin(), dc.q.end(), 1000.0);
    EXPECT_LT(dc.power(t.taps), 1e-6);
}

std::vector<std::int16_t> asSamples(const std::vector<double>& values) {
    return std::vector<std::int16_t>(values.begin(), values.end());
}

TEST_P(SignalPowerPerTable, EqualsThePlainConvolution) {
    const TableCase& t = GetParam();
    // The form chosen for this processor and every form some processor picks.
    for (auto* power : {&SignalPower, &SignalPowerBaseline}) {
        for (unsigned seed = 1; seed <= 4; ++seed)
            for (bool integral : {true, false}) {
                const Capture c = randomCapture(seed, integral);
                const double want = c.reference(t.taps);
                EXPECT_NEAR(power(c.q.data(), c.i.data(), t.taps), want, 1e-12 * want)
                    << seed << " " << integral;
            }
        const Capture tone = quarterTone(1);
        const double want = tone.reference(t.taps);
        EXPECT_NEAR(power(tone.q.data(), tone.i.data(), t.taps), want, 1e-12 * want);
    }
    // Every form's double path must match the reference, and its int16 path must match its own
    // double result bit for bit.
    for (const SignalPowerForm& form : SignalPowerForms()) {
        for (unsigned seed = 1; seed <= 4; ++seed) {
            const Capture c = randomCapture(seed, true);
            const double want = c.reference(t.taps);
            const double ofDoubles = form.ofDoubles(c.q.data(), c.i.data(), t.taps);
            EXPECT_NEAR(ofDoubles, want, 1e-12 * want) << form.lanes << " lanes, seed " << seed;
            // The converter's integers give exactly what their doubles give.
            const auto q = asSamples(c.q), i = asSamples(c.i);
            EXPECT_EQ(form.ofSamples(q.data(), i.data(), t.taps), ofDoubles)
                << form.lanes << " lanes, seed " << seed;
        }
    }
    const Capture c = randomCapture(5, true);
    const auto q = asSamples(c.q), i = asSamples(c.i);
    // The int16 overload of SignalPower must equal the double overload exactly on converter-range
    // samples.
    EXPECT_EQ(SignalPower(q.data(), i.data(), t.taps), SignalPower(c.q.data(), c.i.data(), t.taps));
}

INSTANTIATE_TEST_SUITE_P(Tables, SignalPowerPerTable, testing::ValuesIn(kTables),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SignalPower, SumsExactlyTheWindow) {
    const Capture base = randomCapture(7, true);
    for (const double* table : {BandPass25Taps, BandPass12p5Taps, BandPass6p25Taps}) {
        const double p0 = base.power(table);
        struct Change {
            bool onI;
            std::size_t index;
            bool changes;
        };
        const Change changes[] = {
            {true, 0, false},    {true, 1, false},     {true, 2, true},      {true, 1000, true},
            {true, 2047, true},  {true, 2048, false},  {true, 2191, false},  {false, 0, true},
            {false, 2062, true}, {false, 2063, false}, {false, 2191, false},
        };
        for (const Change& c : changes) {
            Capture moved = base;
            (c.onI ? moved.i : moved.q)[c.index] += 100.0;
            if (c.changes) {
                EXPECT_NE(moved.power(table), p0) << (c.onI ? "I" : "Q") << c.index;
            } else {
                EXPECT_EQ(moved.power(table), p0) << (c.onI ? "I" : "Q") << c.index;
                EXPECT_EQ(SignalPowerBaseline(moved.q.data(), moved.i.data(), table),
                          SignalPowerBaseline(base.q.data(), base.i.data(), table));
            }
            // The reference agrees on which samples count.
            EXPECT_EQ(moved.reference(table) != base.reference(table), c.changes)
                << (c.onI ? "I" : "Q") << c.index;
        }
    }
}

}  // namespace
