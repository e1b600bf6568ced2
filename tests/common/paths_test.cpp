#include <gtest/gtest.h>

#include "Paths.hpp"
#include "support/TestSupport.hpp"

using zr::test::ScopedEnv;

TEST(Paths, ResolveFollowsSimRoot) {
    {
        ScopedEnv env("ZR_SIM_ROOT", nullptr);
        EXPECT_FALSE(zr::paths::simulated());
        EXPECT_EQ(zr::paths::resolve(zr::paths::kCalData), "/etc/quorv/CAL_DATA");
    }
    {
        ScopedEnv env("ZR_SIM_ROOT", "/tmp/board/");
        EXPECT_TRUE(zr::paths::simulated());
        EXPECT_EQ(zr::paths::resolve(zr::paths::kInputDevice), "/tmp/board/dev/input/event0");
        EXPECT_EQ(zr::paths::resolve("relative"), "relative");
    }
    {
        ScopedEnv env("ZR_SIM_ROOT", "");
        EXPECT_FALSE(zr::paths::simulated());
    }
}
