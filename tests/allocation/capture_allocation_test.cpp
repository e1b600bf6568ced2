// A channel measurement on the simulated board (tuning, filter, forward and
// reflected capture with their dumps, temperature) takes nothing from the
// heap once running. This program replaces the global operator new with a
// counting one, so it has a test binary of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/make_shared.hpp>
#include <cstdlib>
#include <new>

#include "Paths.hpp"
#include "config/CalDataMultiChannel.hpp"
#include "rf/MultiChannelDevice.hpp"
#include "rf/SensorFactory.hpp"
#include "rf/SimBoardFixture.hpp"
#include "support/TestSupport.hpp"

namespace {
std::atomic<long> allocations{0};
}  // namespace

// The replacements pair malloc with free; GCC cannot see that they replace
// the standard pair and warns where they are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
void* counted(std::size_t size) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

// Every form that pairs with free below, so that no pair is split between
// these and a sanitizer's own.
void* operator new(std::size_t size) {
    if (void* p = counted(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = counted(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

constexpr std::uint32_t kChannel = 868000000u;

class CaptureAllocations : public SimBoardTest {
protected:
    void SetUp() override {
        SimBoardTest::SetUp();
        scene({carrier(kChannel, 1000.0, 250.0)});
        settings({{"capture_time_us", 0}, {"noise_rms", 2.0}});
    }

    // What one channel's step of a pass asks of the front end.
    void measure() {
        sensor->SetDeviceFrequency(kChannel);
        sensor->SelectFilter(ChannelBandwidth::bw12p5);
        sensor->MeasureChannel(kChannel);
    }

    CalDataMultiChannel cal;
    boost::shared_ptr<MultiChannelDevice> device = boost::make_shared<MultiChannelDevice>(&cal);
    TestSensor<> sensor{device, &cal};
};

}  // namespace

TEST_F(CaptureAllocations, AMeasuredChannelTakesNothingFromTheHeap) {
    // The first rounds may set up what lasts (the board's thread, buffers
    // that are kept).
    for (int k = 0; k < 3; ++k) measure();
    const std::string dumpBefore = zr::test::readFile(sim(zr::paths::kQLogFile));

    const long before = allocations.load();
    for (int k = 0; k < 20; ++k) measure();
    const long during = allocations.load() - before;

    EXPECT_EQ(during, 0) << "heap allocations in 20 channel measurements";
    // They were real measurements: the readings and the dumps are there.
    EXPECT_NEAR(sensor->getForwardPower(), 0.920625 * 5.47, 0.1);
    EXPECT_NEAR(sensor->getReflectedPower(), 0.920625 * 5.47 / 16, 0.02);
    const std::string dumpAfter = zr::test::readFile(sim(zr::paths::kQLogFile));
    EXPECT_EQ(std::count(dumpAfter.begin(), dumpAfter.end(), ','), 2191);
    EXPECT_NE(dumpAfter, dumpBefore) << "the noise makes every capture differ";
}

TEST_F(CaptureAllocations, TheCounterSeesAllocations) {
    const long before = allocations.load();
    // A text longer than the string's own room goes to the heap.
    std::string text(100, 'x');
    EXPECT_GT(allocations.load() - before, 0);
    EXPECT_EQ(text.size(), 100u);
}
