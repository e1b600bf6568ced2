// The dump files: text identical to printf's "%f", failures reported, and
// nothing but a regular file or a character device ever written.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "FileUtil.hpp"
#include "rf/CaptureDump.hpp"
#include "rf/SignalPower.hpp"
#include "support/LogCapture.hpp"
#include "support/Placements.hpp"
#include "support/TestSupport.hpp"

namespace {

std::string printfFixed(double v) {
    char buf[kMaxFormattedDouble];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

std::string fastFixed(double v) {
    char buf[kMaxFormattedDouble];
    return std::string(buf, FormatFixed6(v, buf));
}

TEST(CaptureDump, FormatsEveryAdcValueLikePrintf) {
    for (int v = -8192; v <= 8191; ++v) ASSERT_EQ(fastFixed(v), printfFixed(v)) << v;
}

TEST(CaptureDump, FormatsOtherValuesLikePrintf) {
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {0.0,
                             -0.0,
                             0.5,
                             -0.5,
                             123.456,
                             1e-7,
                             5e-7,
                             -5e-7,
                             2.5e-7,
                             0.0000015,
                             99999.9999995,
                             4294967295.0,
                             -4294967295.0,
                             4294967296.0,
                             -4294967296.0,
                             1e20,
                             -1e300,
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::denorm_min(),
                             inf,
                             -inf,
                             std::nan(""),
                             -std::nan("")};
    for (double v : values) EXPECT_EQ(fastFixed(v), printfFixed(v)) << printfFixed(v);
}

TEST(CaptureDump, FileIsOneLineOfAllSamples) {
    zr::test::TempDir dir;
    std::mt19937 gen(3);
    std::uniform_int_distribution<int> adc(-8192, 8191);
    std::vector<double> values(kCapturePairs);
    for (double& v : values) v = adc(gen);
    values[5] = 0.25;  // a non-integer goes the general way
    values[6] = -0.0;

    std::string want;
    for (std::size_t k = 0; k < values.size(); ++k) want += (k ? "," : "") + printfFixed(values[k]);
    want += "\n";

    const std::string path = dir / "i_log.txt";
    zr::test::writeFile(path, std::string(100000, 'x'));  // truncated, not appended to
    ASSERT_TRUE(WriteCaptureDump(path, values.data(), values.size()));
    const std::string got = zr::test::readFile(path);
    EXPECT_EQ(got, want);
    EXPECT_EQ(std::count(got.begin(), got.end(), ','), 2191);
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 1);
}

TEST(CaptureDump, IntegerSamplesGiveTheTextOfTheirDoubles) {
    // Every 16-bit value, the converter's 14 bits and beyond, in one line.
    std::vector<std::int16_t> samples;
    for (int v = -32768; v <= 32767; ++v) samples.push_back(static_cast<std::int16_t>(v));
    std::string want;
    for (std::size_t k = 0; k < samples.size(); ++k)
        want += (k ? "," : "") + printfFixed(samples[k]);
    want += "\n";

    zr::test::TempDir dir;
    const std::string path = dir / "q_log.txt";
    zr::test::writeFile(path, std::string(want.size() + 5000, 'x'));  // cut, not left over
    ASSERT_TRUE(WriteCaptureDump(path, samples.data(), samples.size()));
    EXPECT_EQ(zr::test::readFile(path), want);

    // A shorter dump over it leaves nothing of the old text.
    const std::int16_t few[3] = {-8192, 0, 8191};
    ASSERT_TRUE(WriteCaptureDump(path, few, 3));
    EXPECT_EQ(zr::test::readFile(path), "-8192.000000,0.000000,8191.000000\n");
}

TEST(CaptureDump, UnwritableFileIsReportedOncePerEpisode) {
    zr::test::TempDir dir;
    const std::string missing = dir / "no-such-dir/q_log.txt";
    const double values[3] = {1, 2, 3};
    zr::test::LogCapture log;

    EXPECT_FALSE(WriteCaptureDump(missing, values, 3));
    EXPECT_FALSE(WriteCaptureDump(missing, values, 3));
    EXPECT_EQ(log.count(missing), 1) << log.text();
    EXPECT_NE(log.text().find("No such file or directory"), std::string::npos);

    // Once the directory exists the dump is written, and a new failure is
    // reported again.
    zr::test::writeFile(missing, "");
    EXPECT_TRUE(WriteCaptureDump(missing, values, 3));
    EXPECT_EQ(zr::test::readFile(missing), "1.000000,2.000000,3.000000\n");
    std::remove(missing.c_str());
    std::remove((dir / "no-such-dir").c_str());
    EXPECT_FALSE(WriteCaptureDump(missing, values, 3));
    EXPECT_EQ(log.count(missing), 2) << log.text();
}

// What three dumps to `path` in a forked child gave: how many succeeded
// (the exit status; 128 + the signal when a blocked call was ended by the
// alarm) and the child's log records, as LogCapture::text() gives them.
struct ChildDumps {
    int status = -1;
    std::string records;
};

ChildDumps writeThreeDumpsInChild(const std::string& path) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        ::alarm(30);  // a blocked open or write ends the child instead of the test
        zr::test::LogCapture log;
        const double values[3] = {1, 2, 3};
        int written = 0;
        for (int k = 0; k < 3; ++k) written += WriteCaptureDump(path, values, 3) ? 1 : 0;
        const std::string text = log.text();
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t n = ::write(out[1], text.data() + at, text.size() - at);
            if (n <= 0) ::_exit(99);
            at += static_cast<std::size_t>(n);
        }
        ::_exit(written);
    }
    ::close(out[1]);
    ChildDumps r;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        r.records.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// Only a regular file or a character device is written. Whatever else
// stands at a dump path, or at the end of its link, is left as it is and the
// dump skipped without waiting: a FIFO would hold the capture until a reader
// comes (and with one that reads nothing, once the pipe is full), a block
// device is a partition named by mistake. One record per episode says what
// stands there. The test's own character device belongs to no driver, so
// its open fails: a plain failure, reported once.
TEST(CaptureDump, WhatIsNoRegularFileIsLeftAloneAndNeverWaitedOn) {
    zr::test::SkippedCases skipped;
    zr::test::forEachNonRegularPlacement(
        "i_log.txt", skipped, [](const zr::test::TempDir&, const zr::test::Placement& placed) {
            const ChildDumps r = writeThreeDumpsInChild(placed.path);
            EXPECT_EQ(r.status, 0) << r.records;
            const std::string what =
                std::string(placed.kind.kind) == "a character device"
                    ? "cannot create " + placed.path + ": No such device or address"
                    : "not writing " + placed.path + ": " +
                          (placed.throughLink ? placed.target : std::string("it")) + " is " +
                          placed.kind.kind + ", not a regular file";
            EXPECT_EQ(r.records, "error: WriteCaptureDump(): " + what + "\n");
        });
    if (!skipped.empty()) GTEST_SKIP() << skipped.reasons();
}

TEST(CaptureDump, FullDeviceFailsTheWrite) {
    const double values[3] = {1, 2, 3};
    if (std::FILE* f = std::fopen("/dev/full", "w"))
        std::fclose(f);
    else
        GTEST_SKIP() << "no /dev/full";
    EXPECT_FALSE(WriteCaptureDump("/dev/full", values, 3));
}

}  // namespace
