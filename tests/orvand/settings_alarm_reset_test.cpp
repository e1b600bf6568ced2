// Which settings writes reset the alarms and which keep them, on the real
// service: a latched alarm whose condition lasts stays set through a write
// that keeps the alarms, and clears (to rise again after the delay) on one
// that resets them. Every property is written with the value it has, which
// counts as a change all the same.

#include <gtest/gtest.h>

#include <algorithm>

#include "OrvandFixture.hpp"

namespace orv {
namespace {

constexpr double kStrong = 1000;  // ~5.07 at 25 deg C, above the limit
constexpr double kLimit = 3.0;
constexpr std::uint32_t kDelayMs = 400;
constexpr const char* kManager = "com.quorv.Sensor.zr20.Manager";

class OrvandSettingsResetAlarms : public SharedService {
protected:
    static void SetUpTestSuite() {
        Json doc = settingsDocument();
        doc["Channels"][1] = channel(true, 200000000);
        doc["Channels"][1]["ChAlarmEnable"] = "hca1";
        doc["Channels"][1]["ChAlarmForwardMax"] = kLimit;
        doc["AlarmStatus"] = "latched";
        doc["AlarmDelay"] = kDelayMs;
        startService(SimRoot::Options{true, true, doc},
                     [](SimRoot& root) { root.scene({carrier(200e6, kStrong, 0)}); });
    }
};

struct WriteCase {
    const char* property;
    bool resets;
};

TEST_F(OrvandSettingsResetAlarms, EachWriteResetsOrKeepsTheAlarmsAsItsPropertyDemands) {
    const WriteCase cases[] = {
        {"SensorName", false},
        {"MinSignalThreshold", true},
        {"AlarmEnable", true},
        {"AlarmMode", true},
        {"ForwardMin", true},
        {"ForwardMax", true},
        {"VSWRMin", true},
        {"VSWRMax", true},
        {"SNMPManagerAddress", false},
        {"SNMPCommunityReadOnly", false},
        {"SNMPCommunityReadWrite", false},
        {"SNMPCommunityTrap", false},
        {"SNMPTrapsEnable", true},
        {"SNMPSetsEnable", false},
        {"AlarmDelay", true},
        {"Channel", true},
        {"UserInputSettings", true},
        {"Accounts", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        // The latched alarm of channel 2 is up (again, after a reset).
        ASSERT_TRUE(client_->next(
            2, [](const Reading& r) { return r.fwdMax() && r.overall(); }, 10s));
        if (std::string(c.property) == "Accounts") {
            client_->UpdateUser({}, {}, {});
        } else {
            client_->Set(kManager, c.property, client_->Get(kManager, c.property));
        }
        // The first checks after a reset run inside the delay: a reset shows
        // in the next records, and nothing else clears a latched alarm.
        std::vector<Reading> after;
        for (int i = 0; i < 3; ++i) {
            const auto r = client_->next(
                2, [](const Reading&) { return true; }, 5s);
            ASSERT_TRUE(r);
            after.push_back(*r);
        }
        const bool cleared =
            std::any_of(after.begin(), after.end(), [](const Reading& r) { return !r.fwdMax(); });
        EXPECT_EQ(cleared, c.resets);
    }
}

}  // namespace
}  // namespace orv
