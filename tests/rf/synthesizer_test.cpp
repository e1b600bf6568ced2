/*
 * Checks how the synthesizer chip is programmed through the simulated board. It covers the divider
 * values computed for an LO frequency, the register writes made at initialisation and on each
 * tuning, the lock polling that follows, and the results when the chip cannot be opened or never
 * locks. The board keeps a journal of write and lock-read requests and an image of the registers,
 * and derives from those registers the LO the chip would produce. The helpers filter and count the
 * journal and rebuild the fraction from its byte registers.
 */
#include <gtest/gtest.h>

#include <vector>

#include "SimBoardFixture.hpp"
#include "config/CalDataMultiChannel.hpp"
#include "rf/Adrf6850.hpp"
#include "rf/MultiChannelDevice.hpp"

using zr::hw::sim::SynthRequest;

namespace {

// The fraction spans 25 bits: bit 0 of r[3] is bit 24, then come r[2], r[1] and r[0]. For 868 MHz,
// the bytes 1, 0x9C, 0x29, 0x00 give 16777216 + 10223616 + 10496 = 27011328.
std::uint32_t fractionOf(const std::array<std::uint8_t, zr::hw::sim::kRegisterCount>& r) {
    return (static_cast<std::uint32_t>(r[3] & 1) << 24) | (r[2] << 16) | (r[1] << 8) | r[0];
}

// Keeps only the write requests, in journal order.
std::vector<SynthRequest> writes(const std::vector<SynthRequest>& journal) {
    std::vector<SynthRequest> out;
    for (const auto& r : journal)
        if (r.kind == SynthRequest::Kind::write) out.push_back(r);
    return out;
}

// Counts lock-status reads; each comparison adds as 0 or 1.
int lockReads(const std::vector<SynthRequest>& journal) {
    int n = 0;
    for (const auto& r : journal) n += r.kind == SynthRequest::Kind::readLock;
    return n;
}

}  // namespace

// At exactly 500 MHz the dividers are band 9 and integer 100 with no fraction. 50 kHz higher, the
// band steps to 8 and the integer halves to 50.
TEST(Adrf6850Dividers, InitialisationAndBandEdge) {
    const auto init = Adrf6850Dividers(500000000u);
    EXPECT_EQ(init.band, 9);
    EXPECT_EQ(init.integer, 100);
    EXPECT_EQ(init.fraction, 0u);
    const auto above = Adrf6850Dividers(500050000u);
    EXPECT_EQ(above.band, 8);
    EXPECT_EQ(above.integer, 50);
    EXPECT_EQ(above.fraction, 167808u);
}

class SynthesizerTest : public SimBoardTest {
protected:
    CalDataMultiChannel cal;
};

// Register 30 is written 0 first, then registers 29 down to 0, then 30 again with 1: 32 writes in
// all. Afterwards the chip's LO is 500 MHz.
TEST_F(SynthesizerTest, InitialisationWritesThe32RegistersInOrder) {
    MultiChannelDevice device(&cal);
    const std::vector<std::pair<int, int>> expected = {
        {30, 0x00}, {29, 0x71}, {28, 9},    {27, 0x00}, {26, 0x00}, {25, 0x70}, {24, 0x38},
        {23, 0x70}, {22, 0x00}, {21, 0x00}, {20, 0x00}, {19, 0x00}, {18, 0x60}, {17, 0x00},
        {16, 0x00}, {15, 0x00}, {14, 0x00}, {13, 0x08}, {12, 0x18}, {11, 0x00}, {10, 0x21},
        {9, 0x70},  {8, 0x00},  {7, 0x00},  {6, 100},   {5, 0x00},  {4, 0x01},  {3, 0},
        {2, 0},     {1, 0},     {0, 0},     {30, 0x01}};
    const auto journal = board().journal();
    ASSERT_EQ(journal.size(), expected.size()) << "no lock polling during initialisation";
    for (std::size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(journal[k].kind, SynthRequest::Kind::write);
        EXPECT_EQ(journal[k].reg, expected[k].first);
        EXPECT_EQ(journal[k].value, expected[k].second);
    }
    ASSERT_TRUE(board().loFrequency().has_value());
    EXPECT_DOUBLE_EQ(*board().loFrequency(), 500000000.0);
}

// The LO is the channel plus 50 kHz, held between 100.05 MHz and 1000.05 MHz. 50 MHz gives the
// bottom value and 4294967295 the top, where adding 50 kHz in 32 bits would wrap.
TEST_F(SynthesizerTest, ChannelTuningProgramsTheChipsDividers) {
    struct Case {
        std::uint32_t channel;
        std::uint32_t lo;
        int band, integer;
        std::uint32_t fraction;
        int r3, r2, r1, r0;
    };
    const Case cases[] = {
        {100000000u, 100050000u, 11, 80, 1342208u, 0, 0x14, 0x7B, 0x00},
        {150000000u, 150050000u, 10, 60, 671104u, 0, 0x0A, 0x3D, 0x80},
        {868000000u, 868050000u, 8, 86, 27011328u, 1, 0x9C, 0x29, 0x00},
        {1000000000u, 1000050000u, 8, 100, 167680u, 0, 0x02, 0x8F, 0x00},
        // Below the range: the LO is held at its lowest value.
        {50000000u, 100050000u, 11, 80, 1342208u, 0, 0x14, 0x7B, 0x00},
        // Far above: held at the top, no overflow of the channel + 50 kHz.
        {4294967295u, 1000050000u, 8, 100, 167680u, 0, 0x02, 0x8F, 0x00},
    };
    MultiChannelDevice device(&cal);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        device.SetFrequency(c.channel);
        EXPECT_DOUBLE_EQ(device.GetLoFrequency(), c.lo);
        const auto r = board().registers();
        EXPECT_EQ(r[28], c.band);
        EXPECT_EQ(r[6], c.integer);
        EXPECT_EQ(fractionOf(r), c.fraction);
        EXPECT_EQ(r[3], c.r3);
        EXPECT_EQ(r[2], c.r2);
        EXPECT_EQ(r[1], c.r1);
        EXPECT_EQ(r[0], c.r0);
        // Register 30 ends at 0x01 after every tuning.
        EXPECT_EQ(r[30], 0x01);
        // The chip makes the LO from these registers within the float rounding.
        ASSERT_TRUE(board().loFrequency().has_value());
        EXPECT_NEAR(*board().loFrequency(), c.lo, 100.0);
    }
}

// Lock after n polls means n+1 status reads. With no lock by the 1002nd read, the device stops and
// prints the loop error, and a failing status request counts as no lock.
TEST_F(SynthesizerTest, TuningWritesInOrderAndPollsUntilLock) {
    struct Case {
        int lockAfterPolls;
        const char* fault;
        int expectedPolls;
        bool loopError;
    };
    const Case cases[] = {
        {0, "none", 1, false},
        {7, "none", 8, false},
        {1001, "none", 1002, false},
        {-1, "none", 1002, true},
        // A failing status request is not taken for lock.
        {0, "ioctl", 1002, true},
    };
    MultiChannelDevice device(&cal);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lockAfterPolls);
        SCOPED_TRACE(c.fault);
        settings({{"capture_time_us", 0},
                  {"lock_after_polls", c.lockAfterPolls},
                  {"synthesizer_fault", c.fault}});
        // Cleared so only this tuning's requests are counted.
        board().clearJournal();
        testing::internal::CaptureStdout();
        device.SetFrequency(868000000u);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.loopError ? "adrf6850 loop error\n1000\n" : "");

        const auto journal = board().journal();
        EXPECT_EQ(lockReads(journal), c.expectedPolls);
        const auto w = writes(journal);
        // First the band, register 7 and the integer, then the fraction from its top byte down.
        // Register 30 is set to 0 before the low byte and to 1 again at the end.
        const std::vector<int> order = {28, 7, 6, 3, 2, 1, 30, 0, 30};
        ASSERT_EQ(w.size(), order.size());
        for (std::size_t k = 0; k < order.size(); ++k) EXPECT_EQ(w[k].reg, order[k]);
        EXPECT_EQ(w[6].value, 0x00);
        // Polls come between the fraction's low byte and the final enable.
        EXPECT_EQ(journal.back().kind, SynthRequest::Kind::write);
        EXPECT_EQ(journal.back().reg, 30);
        EXPECT_EQ(journal.back().value, 0x01);
        // The polls sit right before the final enable, so the request just before it is a lock
        // read.
        EXPECT_EQ(journal[journal.size() - 2].kind, SynthRequest::Kind::readLock);
    }
}

// Opening fails in the constructor: the failure goes to stderr and once to the log, and no request
// reaches the board. Tuning afterwards still keeps the computed LO and reports the loop error.
TEST_F(SynthesizerTest, UnopenableSynthesizerIsReportedAndNeverTakenAsLocked) {
    settings({{"capture_time_us", 0}, {"synthesizer_fault", "open"}});
    testing::internal::CaptureStderr();
    MultiChannelDevice device(&cal);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("open: "), std::string::npos);
    EXPECT_TRUE(board().journal().empty());
    EXPECT_EQ(log_.count("error: Adrf6850Init: cannot open /dev/adrf6850"), 1);

    testing::internal::CaptureStdout();
    device.SetFrequency(868000000u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "adrf6850 loop error\n1000\n");
    EXPECT_DOUBLE_EQ(device.GetLoFrequency(), 868050000.0);
}
