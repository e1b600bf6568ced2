/*
 * Tests the two key handlers. UserInput passes every event value to its registered function
 * unchanged, and logs one error per event when it has no function. AlarmReset calls its function
 * for values 1 and 2 but not 0, and logs one error per value when its function is empty.
 */
#include <gtest/gtest.h>

#include <vector>

#include "io/AlarmReset.hpp"
#include "io/UserInput.hpp"
#include "support/LogCapture.hpp"

using zr::test::LogCapture;

namespace {

TEST(UserInput, PassesEveryValueOnUnchanged) {
    std::vector<int> seen;
    UserInput input(263, [&](int v) { seen.push_back(v); });
    EXPECT_EQ(input.getCode(), 263);
    for (int v : {1, 2, 2, 0}) input.callRet(v);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 2, 0}));
}

TEST(UserInput, WithoutFunctionLogsEachEvent) {
    LogCapture log;
    UserInput input(264, nullptr);
    input.callRet(1);
    input.callRet(0);
    EXPECT_EQ(log.count("error: UserInput::callRet(): InputEventHandler not registered"), 2);
}

TEST(AlarmReset, ResetsOnPressAndRepeatNotOnRelease) {
    int calls = 0;
    AlarmReset key(265, [&] { ++calls; });
    // Each row gives the value fed in and the running call count expected after it: 1 makes 1
    // call, the two 2s make 2 and then 3, and 0 leaves it at 3.
    const struct {
        int value;
        int callsAfter;
    } steps[] = {{1, 1}, {2, 2}, {2, 3}, {0, 3}};
    for (const auto& s : steps) {
        key.callRet(s.value);
        EXPECT_EQ(calls, s.callsAfter) << "value " << s.value;
    }
}

TEST(AlarmReset, WithoutFunctionLogsEveryValue) {
    LogCapture log;
    // An empty std::function counts as unregistered here, so each of the three values, release
    // included, logs the error.
    AlarmReset key(265, {});
    for (int v : {1, 2, 0}) key.callRet(v);
    EXPECT_EQ(log.count("error: AlarmReset::callRet(): eventHandler not registered"), 3);
}

}  // namespace
