/*
 * Tests how the alarm manager counts alarm edges per enable mode and how it drives two GPIO lines
 * and an LED trigger file on the simulated board. A counting subclass swaps the line update for a
 * call counter, so the base class's counts, limit logs and update calls can be checked alone. The
 * fixture builds a simulated chip and LED file under a temporary root for the multi-channel
 * manager.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <system_error>

#include "FileUtil.hpp"
#include "Paths.hpp"
#include "hw/SimBoard.hpp"
#include "io/AlarmManagerMultiChannel.hpp"
#include "support/LogCapture.hpp"
#include "support/TestSupport.hpp"

using zr::test::LogCapture;

namespace {

// Counts calls to UpdateLines, which the base class makes once per counted edge and once per
// reset, as the tests below show.
class CountingManager : public AlarmManagerBase {
public:
    int updates = 0;

protected:
    void UpdateLines() override { ++updates; }
};

struct Counts {
    int active, hca1, hca2;
};

void expectCounts(const AlarmManagerBase& m, Counts c) {
    EXPECT_EQ(m.activeAlarmCount(), c.active);
    EXPECT_EQ(m.hca1AlarmCount(), c.hca1);
    EXPECT_EQ(m.hca2AlarmCount(), c.hca2);
}

struct ModeCase {
    AlarmEnable mode;
    Counts afterRise;
};

class AlarmCountingByMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(AlarmCountingByMode, EdgesCountInTheirGroups) {
    const auto& c = GetParam();
    const bool counted = c.mode != AlarmEnable::disabled;
    CountingManager m;

    // Equal flags are no edge, so neither call changes a count or calls UpdateLines. A rise is
    // (true, false) and a fall is (false, true).
    m.UpdateOutputs(true, true, c.mode);  // no edge
    m.UpdateOutputs(false, false, c.mode);
    expectCounts(m, {0, 0, 0});
    EXPECT_EQ(m.updates, 0);

    m.UpdateOutputs(true, false, c.mode);
    expectCounts(m, c.afterRise);
    EXPECT_EQ(m.updates, counted ? 1 : 0);

    m.UpdateOutputs(false, true, c.mode);
    expectCounts(m, {0, 0, 0});
    EXPECT_EQ(m.updates, counted ? 2 : 0);
}

// Every mode but disabled counts in the active group; hca1 and hca2 also count in their own group,
// and all counts in both.
INSTANTIATE_TEST_SUITE_P(Modes, AlarmCountingByMode,
                         ::testing::Values(ModeCase{AlarmEnable::disabled, {0, 0, 0}},
                                           ModeCase{AlarmEnable::report, {1, 0, 0}},
                                           ModeCase{AlarmEnable::hca1, {1, 1, 0}},
                                           ModeCase{AlarmEnable::hca2, {1, 0, 1}},
                                           ModeCase{AlarmEnable::all, {1, 1, 1}}));

TEST(AlarmCounting, TooManyIsReportedAndKept) {
    LogCapture log;
    CountingManager m;
    // Nineteen rises stay quiet. The twentieth brings each count to 20 and logs one warning per
    // count, and the counts are not capped.
    for (int i = 0; i < 19; ++i) m.UpdateOutputs(true, false, AlarmEnable::all);
    EXPECT_EQ(log.count("Too many"), 0);
    m.UpdateOutputs(true, false, AlarmEnable::all);
    expectCounts(m, {20, 20, 20});
    EXPECT_EQ(log.count("warning: Too many active alarms! active_alarm_count = 20"), 1);
    EXPECT_EQ(log.count("warning: Too many active alarms! hca1_alarm_count = 20"), 1);
    EXPECT_EQ(log.count("warning: Too many active alarms! hca2_alarm_count = 20"), 1);
    EXPECT_EQ(m.updates, 20);
}

TEST(AlarmCounting, TooFewAfterResetIsReportedAndKept) {
    LogCapture log;
    CountingManager m;
    m.UpdateOutputs(true, false, AlarmEnable::hca2);
    // The reset zeroes the counts, so the next fall takes active and hca2 to -1, each logged as an
    // error and kept. Updates total 5: four counted edges plus one from the reset.
    m.ResetAlarmCounts();
    expectCounts(m, {0, 0, 0});
    m.UpdateOutputs(false, true, AlarmEnable::hca2);
    expectCounts(m, {-1, 0, -1});
    EXPECT_EQ(log.count("error: Too few active alarms! active_alarm_count = -1"), 1);
    EXPECT_EQ(log.count("error: Too few active alarms! hca2_alarm_count = -1"), 1);
    EXPECT_EQ(log.count("hca1_alarm_count"), 0);
    m.UpdateOutputs(true, false, AlarmEnable::hca2);
    m.UpdateOutputs(true, false, AlarmEnable::hca2);
    expectCounts(m, {1, 0, 1});
    EXPECT_EQ(m.updates, 5);
}

// The alarm outputs on the simulated board: chip 0 with its lines as files
// and the LED trigger as a plain file.
class AlarmOutputs : public ::testing::Test {
protected:
    zr::test::TempDir root;
    // Members initialize in declaration order, so ZR_SIM_ROOT already points at root when led is
    // resolved.
    zr::test::ScopedEnv env{"ZR_SIM_ROOT", root.path().c_str()};
    const std::string chip = zr::paths::kAlarmGpioChip;
    const std::string led = zr::paths::resolve(zr::paths::kAlarmLedTrigger);

    void SetUp() override {
        zr::hw::sim::createGpioChip(chip, 128);
        // The LED file starts with text the manager never writes, so a test can tell whether
        // construction or an update touched it.
        zr::test::writeFile(led, "left over");
    }
    int line1() { return zr::hw::sim::gpioLevel(chip, 116); }
    int line2() { return zr::hw::sim::gpioLevel(chip, 118); }
};

TEST_F(AlarmOutputs, LinesFollowTheirCountsAndLedFollowsAnyAlarm) {
    {
        AlarmManagerMultiChannel m;
        EXPECT_EQ(line1(), 0);
        EXPECT_EQ(line2(), 0);
        EXPECT_EQ(zr::hw::sim::gpioRequest(chip, 116), "output davidad_alrm1");
        EXPECT_EQ(zr::hw::sim::gpioRequest(chip, 118), "output davidad_alrm2");
        EXPECT_EQ(zr::test::readFile(led), "left over");  // not written at construction

        m.UpdateOutputs(true, false, AlarmEnable::hca1);
        EXPECT_EQ(line1(), 1);
        EXPECT_EQ(line2(), 0);
        EXPECT_EQ(zr::test::readFile(led), "timer");

        // Written only on a change: another alarm leaves the file alone.
        zr::test::writeFile(led, "marker");
        m.UpdateOutputs(true, false, AlarmEnable::hca2);
        EXPECT_EQ(line1(), 1);
        EXPECT_EQ(line2(), 1);
        EXPECT_EQ(zr::test::readFile(led), "marker");

        m.UpdateOutputs(false, true, AlarmEnable::hca1);
        EXPECT_EQ(line1(), 0);
        EXPECT_EQ(line2(), 1);
        EXPECT_EQ(zr::test::readFile(led), "marker");

        // Only when the last alarm falls does the LED file get none.
        m.UpdateOutputs(false, true, AlarmEnable::hca2);
        EXPECT_EQ(line2(), 0);
        EXPECT_EQ(zr::test::readFile(led), "none");

        // Report raises only the LED; all raises both lines.
        m.UpdateOutputs(true, false, AlarmEnable::report);
        EXPECT_EQ(line1(), 0);
        EXPECT_EQ(line2(), 0);
        EXPECT_EQ(zr::test::readFile(led), "timer");
        m.UpdateOutputs(true, false, AlarmEnable::all);
        EXPECT_EQ(line1(), 1);
        EXPECT_EQ(line2(), 1);

        m.ResetAlarmCounts();
        EXPECT_EQ(line1(), 0);
        EXPECT_EQ(line2(), 0);
        EXPECT_EQ(zr::test::readFile(led), "none");
    }
    // Released at destruction, values left as they were.
    EXPECT_EQ(zr::hw::sim::gpioRequest(chip, 116), "");
    EXPECT_EQ(zr::hw::sim::gpioRequest(chip, 118), "");
}

TEST_F(AlarmOutputs, MissingLedFileIsReportedEveryTimeButLinesAreSet) {
    ::unlink(led.c_str());
    LogCapture log;
    AlarmManagerMultiChannel m;
    m.UpdateOutputs(true, false, AlarmEnable::hca1);
    // The second rise leaves an alarm active just as before, yet the open is tried and logged
    // again. So a failed LED write is retried on later updates, while the lines are still set.
    m.UpdateOutputs(true, false, AlarmEnable::hca1);
    EXPECT_EQ(line1(), 1);
    EXPECT_EQ(log.count("error: AlarmManagerMultiChannel::UpdateLed(): Unable to open the LED "
                        "trigger file."),
              2);
    EXPECT_FALSE(zr::file::exists(led)) << "a sysfs attribute is never created";

    // Once the file is back, the LED catches up with the alarms.
    zr::test::writeFile(led, "none");
    m.UpdateOutputs(true, false, AlarmEnable::report);
    EXPECT_EQ(zr::test::readFile(led), "timer");
}

TEST_F(AlarmOutputs, ChipWithoutTheLinesOrNoChipFailsConstruction) {
    // With 117 lines, 116 exists but 118 does not. The constructor throws and frees the line it
    // had already requested.
    zr::hw::sim::createGpioChip(chip, 117);  // has 116, lacks 118
    EXPECT_THROW(AlarmManagerMultiChannel m, std::system_error);
    EXPECT_EQ(zr::hw::sim::gpioRequest(chip, 116), "") << "line 116 released again";

    zr::test::ScopedEnv elsewhere("ZR_SIM_ROOT", (root / "empty").c_str());
    EXPECT_THROW(AlarmManagerMultiChannel m, std::system_error);
}

}  // namespace
