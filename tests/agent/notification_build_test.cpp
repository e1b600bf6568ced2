// The variable bindings of the ten notifications, built by a direct call (the
// agent itself never asks for N.0.10).

#include <gtest/gtest.h>

#include <mutex>

#include "AlarmTrapSender.hpp"
#include "SensorModel.hpp"
#include "support/TestSupport.hpp"

namespace {

using Oid = std::vector<std::uint32_t>;
// Appends tail to the fixed prefix shared by every binding and notification OID here; n({0, 1}) is
// that prefix followed by 0.1.
Oid n(std::initializer_list<std::uint32_t> tail) {
    Oid o{1, 3, 6, 1, 4, 1, 32473, 1, 7};
    o.insert(o.end(), tail);
    return o;
}

// The value is compared through variant equality, so a binding must match in kind (integer or
// string) as well as in value.
struct Expected {
    Oid oid;
    std::variant<std::int32_t, std::string> value;
};

class NotificationBuild : public testing::Test {
protected:
    // Limits and alarm modes feed the four sensor-wide kinds, forwardPower and vswr feed their
    // readings, and row 2 feeds the channel kinds.
    void SetUp() override {
        zr::test::sharedTestBus();
        model_ = std::make_unique<SensorModel>();
        std::lock_guard<std::mutex> lock(model_->modelMutex);
        model_->sensorName = "Site 7";
        model_->vswrMinLimit = 120;
        model_->vswrMinAlarm = 2;
        model_->vswrMaxLimit = 300;
        model_->vswrMaxAlarm = 0;  // anything but 2 reads as off
        model_->forwardMinLimit = 15;
        model_->forwardMinAlarm = 1;
        model_->forwardMaxLimit = 900;
        model_->forwardMaxAlarm = 2;
        model_->forwardPower = 456;
        model_->vswr = 178;
        DigChanTblRow one;
        one.index = 1;
        one.name = "North";
        model_->channelRows.append(1, one);
        DigChanTblRow two;
        two.index = 2;
        two.name = "South";
        // Every column from 3 to 24 of row 2 gets ten times its number, so a binding of column c
        // reads c*10 unless set again below; column 21 gives 210.
        for (unsigned c = 3; c <= 24; ++c) two.setColumn(c, static_cast<std::int32_t>(c * 10));
        two.setColumn(7, 2);
        two.setColumn(9, 5);
        two.setColumn(18, 2);
        two.setColumn(16, 0);  // outside 1..3: reported as 1
        model_->channelRows.append(2, two);
    }

    // The lock covers only build. The notification OID, the binding count and then each binding in
    // order are checked outside it.
    void expect(std::uint32_t kind, std::uint32_t channel, const Oid& oid,
                const std::vector<Expected>& bindings) {
        Notification out;
        bool built = false;
        {
            std::lock_guard<std::mutex> lock(model_->modelMutex);
            built = model_->trapSender->build(kind, channel, out);
        }
        ASSERT_TRUE(built) << kind;
        EXPECT_EQ(out.oid, oid);
        ASSERT_EQ(out.bindings.size(), bindings.size()) << "kind " << kind;
        for (std::size_t i = 0; i < bindings.size(); ++i) {
            EXPECT_EQ(out.bindings[i].oid, bindings[i].oid) << "kind " << kind << " binding " << i;
            EXPECT_EQ(out.bindings[i].value, bindings[i].value) << "kind " << kind << " binding " << i;
        }
    }

    // Reports only whether build succeeded, for the cases that must fail.
    bool builds(std::uint32_t kind, std::uint32_t channel) {
        Notification out;
        std::lock_guard<std::mutex> lock(model_->modelMutex);
        return model_->trapSender->build(kind, channel, out);
    }

    std::unique_ptr<SensorModel> model_;
};

const std::string kName = "Site 7";

}  // namespace

// Kinds 0 to 3 map to notifications 0.1 to 0.4. Alarm modes 2 and 1 pass through, while
// vswrMaxAlarm 0 is sent as 1.
TEST_F(NotificationBuild, SensorWideKinds) {
    expect(0, 0, n({0, 1}),
           {{n({300, 1, 0}), kName}, {n({300, 4, 0}), 120}, {n({300, 5, 0}), 2},
            {n({300, 16, 0}), 178}});
    expect(1, 0, n({0, 2}),
           {{n({300, 1, 0}), kName}, {n({300, 6, 0}), 300}, {n({300, 7, 0}), 1},
            {n({300, 16, 0}), 178}});
    expect(2, 0, n({0, 3}),
           {{n({300, 1, 0}), kName}, {n({300, 8, 0}), 15}, {n({300, 9, 0}), 1},
            {n({300, 14, 0}), 456}});
    expect(3, 0, n({0, 4}),
           {{n({300, 1, 0}), kName}, {n({300, 10, 0}), 900}, {n({300, 11, 0}), 2},
            {n({300, 14, 0}), 456}});
}

// Kinds 4 to 8 open with the sensor name, the row index and the row name. Column 7, set to 2,
// stays 2; column 9 (5) and columns 11 and 13 (110, 130) are each sent as 1.
TEST_F(NotificationBuild, ChannelKindsCarryTheChannelsOwnRow) {
    auto col = [](std::uint32_t c) { return n({320, 1, c}); };
    const Expected head[] = {{n({300, 1, 0}), kName}, {col(1), 2}, {col(2), std::string("South")}};
    auto with = [&](std::vector<Expected> tail) {
        std::vector<Expected> all(std::begin(head), std::end(head));
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    expect(4, 2, n({0, 5}), with({{col(6), 60}, {col(7), 2}, {col(21), 210}}));
    expect(5, 2, n({0, 6}), with({{col(8), 80}, {col(9), 1}, {col(21), 210}}));
    expect(6, 2, n({0, 7}), with({{col(10), 100}, {col(11), 1}, {col(19), 190}}));
    expect(7, 2, n({0, 8}), with({{col(12), 120}, {col(13), 1}, {col(19), 190}}));
    expect(8, 2, n({0, 9}),
           with({{col(17), 170}, {col(16), 1}, {col(18), 2}, {col(19), 190}, {col(20), 200},
                 {col(21), 210}}));
}

// Kind 9 builds with no bindings, whatever the channel.
TEST_F(NotificationBuild, TestNotificationCarriesNothing) {
    expect(9, 0, n({0, 10}), {});
    expect(9, 5, n({0, 10}), {});
}

// Kind 10 lies past the ten kinds. A sensor-wide kind needs channel 0, a channel kind needs a row
// that exists, and row 1 satisfies kind 8.
TEST_F(NotificationBuild, NothingForTheWrongKindOfRecordOrAMissingRow) {
    EXPECT_FALSE(builds(10, 0));
    EXPECT_FALSE(builds(0, 1));   // sensor-wide kind for a channel
    EXPECT_FALSE(builds(4, 0));   // channel kind for the totals
    EXPECT_FALSE(builds(8, 3));   // no row 3
    EXPECT_TRUE(builds(8, 1));
}
