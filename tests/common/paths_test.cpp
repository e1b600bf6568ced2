/*
 * Checks how a path is joined onto the simulation root taken from ZR_SIM_ROOT, and that
 * ResolvedPath holds the same text in a buffer. Each ScopedEnv sets or clears the variable for its
 * own block, so each case sees only its own root.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "Paths.hpp"
#include "support/TestSupport.hpp"

using zr::test::ScopedEnv;

TEST(Paths, ResolveFollowsSimRoot) {
    {
        ScopedEnv env("ZR_SIM_ROOT", nullptr);
        EXPECT_FALSE(zr::paths::simulated());
        // With the root unset, the resolved path is the fixed path under /etc, unchanged.
        EXPECT_EQ(zr::paths::resolve(zr::paths::kCalData), "/etc/quorv/CAL_DATA");
    }
    {
        // The root's trailing slash is not doubled where it meets the absolute path, and a
        // relative path is returned as given.
        ScopedEnv env("ZR_SIM_ROOT", "/tmp/board/");
        EXPECT_TRUE(zr::paths::simulated());
        EXPECT_EQ(zr::paths::resolve(zr::paths::kInputDevice), "/tmp/board/dev/input/event0");
        EXPECT_EQ(zr::paths::resolve("relative"), "relative");
    }
    {
        // An empty root counts as no root at all.
        ScopedEnv env("ZR_SIM_ROOT", "");
        EXPECT_FALSE(zr::paths::simulated());
    }
}

TEST(Paths, ResolvedPathIsResolveInABuffer) {
    // The roots cover unset, empty, doubled trailing slashes and the bare "/", and the paths
    // include the empty one, so every joining edge case is compared against resolve.
    const char* roots[] = {nullptr, "", "/tmp/board", "/tmp/board//", "/"};
    const std::string paths[] = {zr::paths::kGainDac, "relative", "", "/"};
    for (const char* root : roots) {
        ScopedEnv env("ZR_SIM_ROOT", root);
        for (const auto& path : paths) {
            SCOPED_TRACE(std::string(root ? root : "(unset)") + " " + path);
            const zr::paths::ResolvedPath resolved(path);
            EXPECT_EQ(resolved.view(), zr::paths::resolve(path));
            EXPECT_EQ(std::string(resolved.c_str()), zr::paths::resolve(path));
        }
    }
    // Each one reads the root afresh.
    ScopedEnv first("ZR_SIM_ROOT", "/a");
    // The root is read when each ResolvedPath is built, not once for the process, so the later
    // ScopedEnv changes the result.
    EXPECT_EQ(zr::paths::ResolvedPath("/x").view(), "/a/x");
    ScopedEnv second("ZR_SIM_ROOT", "/b");
    EXPECT_EQ(zr::paths::ResolvedPath("/x").view(), "/b/x");
}

TEST(Paths, ResolvedPathRefusesWhatOpenCannotTake) {
    ScopedEnv env("ZR_SIM_ROOT", "/tmp/board");
    // Too long for PATH_MAX once below the root, or cut short by a NUL:
    // empty, so that an open fails instead of reaching another file.
    EXPECT_EQ(zr::paths::ResolvedPath("/" + std::string(PATH_MAX, 'x')).view(), "");
    // The NUL at index 6 cuts the text short, so c_str gives the empty string and not
    // "/tmp/board/etc/x".
    EXPECT_STREQ(zr::paths::ResolvedPath(std::string("/etc/x\0/y", 9)).c_str(), "");
    // "/" plus PATH_MAX-20 characters is PATH_MAX-19 long; under the 10-byte "/tmp/board" it is
    // PATH_MAX-9, short enough to be kept whole.
    EXPECT_EQ(zr::paths::ResolvedPath("/" + std::string(PATH_MAX - 20, 'x')).view().size(),
              std::string("/tmp/board").size() + PATH_MAX - 19);
}
