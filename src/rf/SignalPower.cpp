#include "rf/SignalPower.hpp"

#include "rf/SignalPowerReference.hpp"

#include <cstdint>
#include <cstring>

// Odd taps only, antisymmetric about the centre: a 90 degree phase advance
// with a delay of 16 samples.
const double HilbertTaps[kHilbertTapCount] = {
    0.0, 276.0 / 65536,    0.0, 610.0 / 65536,    0.0, 1236.0 / 65536,  0.0, 2256.0 / 65536,
    0.0, 3904.0 / 65536,   0.0, 6754.0 / 65536,   0.0, 12900.0 / 65536, 0.0, 41376.0 / 65536,
    0.0, -41376.0 / 65536, 0.0, -12900.0 / 65536, 0.0, -6754.0 / 65536, 0.0, -3904.0 / 65536,
    0.0, -2256.0 / 65536,  0.0, -1236.0 / 65536,  0.0, -610.0 / 65536,  0.0, -276.0 / 65536,
    0.0};

namespace {

// The energy is summed over the band-pass outputs [kFirstSummed, kEndSummed).
constexpr std::size_t kFirstSummed = 128;
constexpr std::size_t kEndSummed = 2048;
constexpr std::size_t kSummed = kEndSummed - kFirstSummed;
// Those outputs read the combined signal D from index kFirstSummed - 126 on
// (b[127] is 0) up to kEndSummed - 1.
constexpr std::size_t kFirstD = kFirstSummed - 126;
constexpr std::size_t kDCount = kEndSummed - kFirstD;
// D[m] = I[m] + X[m + 16] reads Q from m - 15 to m + 15.
constexpr std::size_t kHilbertReach = 15;
constexpr std::size_t kQPad = 16;  // zeros before Q[0]: the filter starts from rest
constexpr double kScale = 1.0 / (1u << 30);

// Vectors of doubles (GCC/Clang extension): on a target without such
// registers the compiler splits them into the widest it has, or into scalars.
typedef double Vec2 __attribute__((vector_size(16)));
typedef double Vec4 __attribute__((vector_size(32)));
typedef double Vec8 __attribute__((vector_size(64)));
// The converter's samples, as many as a vector of doubles has lanes.
typedef std::int16_t Samples2 __attribute__((vector_size(4)));
typedef std::int16_t Samples4 __attribute__((vector_size(8)));
typedef std::int16_t Samples8 __attribute__((vector_size(16)));

template <typename V>
struct SamplesOf;
template <>
struct SamplesOf<Vec2> {
    using type = Samples2;
};
template <>
struct SamplesOf<Vec4> {
    using type = Samples4;
};
template <>
struct SamplesOf<Vec8> {
    using type = Samples8;
};

// The wide types only ever live inside this file's inlined code, so the ABI
// note about passing them without AVX does not apply.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

template <typename V>
[[gnu::always_inline]] inline V load(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
[[gnu::always_inline]] inline V load(const std::int16_t* p) {
    typename SamplesOf<V>::type s;
    std::memcpy(&s, p, sizeof s);
    return __builtin_convertvector(s, V);
}

// Only what the summed window needs is computed, and the taps' structure does
// the rest: the Hilbert filter's zero and antisymmetric taps leave 8
// multiplications per sample, the symmetric band-pass 64 per output. Outputs
// are made in blocks of kVecs vectors whose partial sums stay in registers
// while the taps go by. Samples may come as doubles or as the converter's
// integers: I is converted where it is read, Q once into the padded copy
// that the Hilbert filter reads anyway, so the caller needs no copy of the
// capture in doubles.
template <typename V, std::size_t kVecs, typename T>
[[gnu::always_inline]] inline double chain(const T* q, const T* i, const double* bandPass) {
    constexpr std::size_t kLanes = sizeof(V) / sizeof(double);
    constexpr std::size_t kBlock = kVecs * kLanes;
    static_assert(kSummed % kBlock == 0 && kDCount >= kBlock);

    // Q with zero history in front (the filters start from rest).
    alignas(64) double qp[kQPad + kEndSummed + kHilbertReach];
    std::memset(qp, 0, kQPad * sizeof(double));
    for (std::size_t n = 0; n < kEndSummed + kHilbertReach; ++n) qp[kQPad + n] = q[n];

    // d[j] = D[kFirstD + j] = I[m] + sum over odd k of h[16 - k] (Q[m + k] - Q[m - k]).
    // The last block overlaps the one before it rather than running past the end.
    alignas(64) double d[kDCount];
    for (std::size_t start = 0; start < kDCount; start += kBlock) {
        const std::size_t j0 = start + kBlock <= kDCount ? start : kDCount - kBlock;
        const double* qm = qp + kQPad + kFirstD + j0;
        V acc[kVecs] = {};
        for (std::size_t k = 1; k <= kHilbertReach; k += 2) {
            const double c = HilbertTaps[16 - k];
            for (std::size_t v = 0; v < kVecs; ++v)
                acc[v] += c * (load<V>(qm + kLanes * v + k) - load<V>(qm + kLanes * v - k));
        }
        for (std::size_t v = 0; v < kVecs; ++v) {
            const V sum = load<V>(i + kFirstD + j0 + kLanes * v) + acc[v];
            std::memcpy(d + j0 + kLanes * v, &sum, sizeof sum);
        }
    }

    // Y[n] = b[63] D[n - 63] + sum over k < 63 of b[k] (D[n - k] + D[n - 126 + k]);
    // with n = kFirstSummed + j, D[n - t] is d[126 - t + j].
    const double centre = bandPass[63];
    V energy = {};
    for (std::size_t j0 = 0; j0 < kSummed; j0 += kBlock) {
        const double* dj = d + j0;
        V y[kVecs];
        for (std::size_t v = 0; v < kVecs; ++v) y[v] = centre * load<V>(dj + 63 + kLanes * v);
        for (std::size_t k = 0; k < 63; ++k) {
            const double c = bandPass[k];
            const double* late = dj + 126 - k;
            const double* early = dj + k;
            for (std::size_t v = 0; v < kVecs; ++v)
                y[v] += c * (load<V>(late + kLanes * v) + load<V>(early + kLanes * v));
        }
        V squares = y[0] * y[0];
        for (std::size_t v = 1; v < kVecs; ++v) squares += y[v] * y[v];
        energy += squares;
    }
    double total = 0.0;
    for (std::size_t l = 0; l < kLanes; ++l) total += energy[l];
    return total * kScale;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define ZR_X86_WIDE 1
// The widest form this processor has: eight lanes, four, or the baseline's two.
enum class Width { two, four, eight };

Width widest() {
    static const Width width = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f")) return Width::eight;
        if (__builtin_cpu_supports("avx2")) return Width::four;
        return Width::two;
    }();
    return width;
}

template <typename T>
__attribute__((target("avx2"))) double chainAvx2(const T* q, const T* i, const double* b) {
    return chain<Vec4, 4>(q, i, b);
}
template <typename T>
__attribute__((target("avx512f"))) double chainAvx512(const T* q, const T* i, const double* b) {
    return chain<Vec8, 4>(q, i, b);
}
#endif

template <typename T>
double chainBaseline(const T* q, const T* i, const double* b) {
    return chain<Vec2, 4>(q, i, b);
}

template <typename T>
double signalPower(const T* q, const T* i, const double* bandPass) {
#ifdef ZR_X86_WIDE
    switch (widest()) {
        case Width::eight:
            return chainAvx512(q, i, bandPass);
        case Width::four:
            return chainAvx2(q, i, bandPass);
        case Width::two:
            break;
    }
#endif
    return chain<Vec2, 4>(q, i, bandPass);
}

}  // namespace

double SignalPowerBaseline(const double* q, const double* i, const double* bandPass) {
    return chain<Vec2, 4>(q, i, bandPass);
}

std::vector<SignalPowerForm> SignalPowerForms() {
    std::vector<SignalPowerForm> forms{{2, &chainBaseline<double>, &chainBaseline<std::int16_t>}};
#ifdef ZR_X86_WIDE
    if (widest() != Width::two)
        forms.push_back({4, &chainAvx2<double>, &chainAvx2<std::int16_t>});
    if (widest() == Width::eight)
        forms.push_back({8, &chainAvx512<double>, &chainAvx512<std::int16_t>});
#endif
    return forms;
}

double SignalPower(const double* q, const double* i, const double* bandPass) {
    return signalPower(q, i, bandPass);
}

double SignalPower(const std::int16_t* q, const std::int16_t* i, const double* bandPass) {
    return signalPower(q, i, bandPass);
}
