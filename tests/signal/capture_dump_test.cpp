// The dump files: text identical to printf's "%f", failures reported, and
// nothing but a regular file or a character device ever written.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "FileUtil.hpp"
#include "rf/CaptureDump.hpp"
#include "rf/SignalPower.hpp"
#include "support/FullPartition.hpp"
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

// A missing folder is said once, and a dump that fits in between (the
// folder was there for a moment) does not start the story over: the next
// failure within the minute is counted, not said. The minute and the counts
// are the failure memory's, tested with the times given.
TEST(CaptureDump, UnwritableFileIsReportedOnceAlsoAcrossADumpThatFits) {
    zr::test::TempDir dir;
    const std::string missing = dir / "no-such-dir/q_log.txt";
    const double values[3] = {1, 2, 3};
    zr::test::LogCapture log;

    EXPECT_FALSE(WriteCaptureDump(missing, values, 3));
    EXPECT_FALSE(WriteCaptureDump(missing, values, 3));
    zr::test::writeFile(missing, "");
    EXPECT_TRUE(WriteCaptureDump(missing, values, 3));
    EXPECT_EQ(zr::test::readFile(missing), "1.000000,2.000000,3.000000\n");
    std::remove(missing.c_str());
    std::remove((dir / "no-such-dir").c_str());
    EXPECT_FALSE(WriteCaptureDump(missing, values, 3));
    EXPECT_EQ(log.text(), "error: WriteCaptureDump(): cannot create " + missing +
                              ": No such file or directory\n");
}

// What `body` gave in a forked child: its exit status (128 + the signal when
// a blocked call was ended by the alarm) and the texts it handed back.
struct ChildOutcome {
    int status = -1;
    std::vector<std::string> texts;
    std::string text(std::size_t k) const { return k < texts.size() ? texts[k] : std::string(); }
};

ChildOutcome inChild(const std::function<int(std::vector<std::string>& texts)>& body) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        ::alarm(30);  // a blocked open or write ends the child instead of the test
        std::vector<std::string> texts;
        const int status = body(texts);
        std::string sent;
        for (const auto& text : texts) sent += std::to_string(text.size()) + "\n" + text;
        for (std::size_t at = 0; at < sent.size();) {
            const ssize_t n = ::write(out[1], sent.data() + at, sent.size() - at);
            if (n <= 0) ::_exit(99);
            at += static_cast<std::size_t>(n);
        }
        ::_exit(status);
    }
    ::close(out[1]);
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    ChildOutcome r;
    for (std::size_t at = 0; at < received.size();) {
        const std::size_t end = received.find('\n', at);
        if (end == std::string::npos) break;
        const std::size_t length = std::stoul(received.substr(at, end - at));
        r.texts.push_back(received.substr(end + 1, length));
        at = end + 1 + length;
    }
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// How many of three dumps to `path` in a forked child succeeded, and the
// child's log records, as LogCapture::text() gives them.
struct ChildDumps {
    int status = -1;
    std::string records;
};

ChildDumps writeThreeDumpsInChild(const std::string& path) {
    const ChildOutcome r = inChild([&](std::vector<std::string>& texts) {
        zr::test::LogCapture log;
        const double values[3] = {1, 2, 3};
        int written = 0;
        for (int k = 0; k < 3; ++k) written += WriteCaptureDump(path, values, 3) ? 1 : 0;
        texts.push_back(log.text());
        return written;
    });
    return {r.status, r.text(0)};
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

// A dump that cannot be written whole leaves an empty file: neither the NUL
// bytes of the length set before the write, nor the text cut short where the
// room ran out, nor the last capture's text where even the length could not
// be set. A tmpfs of the test's own plays the full partition (a write fails
// with ENOSPC at a page boundary, past a length set beyond the room), or a
// file size limit (EFBIG, already when the length is set beyond it). Each
// case has one dump that fails, and its failure said once.
TEST(CaptureDump, ADumpThatCannotBeWrittenWholeLeavesAnEmptyFile) {
    struct Case {
        const char* name;
        bool tmpfs;          // else a file size limit
        std::size_t room;    // tmpfs: pages left free; limit: bytes
        bool oldDump;        // a whole short dump there before
        std::size_t values;  // of the new dump, 13 characters each
        const char* reason;
    };
    // The first write of a dump holds some 32 KB (about 2500 values here).
    const Case cases[] = {
        {"no room at all, a fresh file", true, 0, false, 2192, "No space left on device"},
        {"room for part of the first write", true, 2, false, 2192, "No space left on device"},
        {"room for the first write, not the second", true, 9, false, 5000,
         "No space left on device"},
        {"a longer dump over a shorter one", true, 0, true, 2192, "No space left on device"},
        {"a limit below the first write", false, 10000, true, 2192, "File too large"},
        {"a limit past the first write", false, 40000, true, 5000, "File too large"},
    };
    zr::test::SkippedCases skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zr::test::TempDir dir;
        const std::string folder = dir / "log";
        const std::string path = folder + "/i_log.txt";
        zr::file::makeDirectories(folder);
        const std::vector<double> values(c.values, -1234.0);
        const double old[3] = {1, 2, 3};
        const ChildOutcome r = inChild([&](std::vector<std::string>& texts) {
            if (c.tmpfs && !zr::test::mountPrivateTmpfs(folder)) {
                texts.push_back(std::string("cannot mount a tmpfs in a namespace of its own: ") +
                                std::strerror(errno));
                return 20;
            }
            if (c.oldDump && !WriteCaptureDump(path, old, 3)) return 21;
            if (c.tmpfs ? !zr::test::fillLeaving(folder + "/filler", c.room)
                        : !zr::test::limitFileSize(c.room))
                return 22;
            zr::test::LogCapture log;
            const bool written = WriteCaptureDump(path, values.data(), values.size());
            texts.push_back(log.text());
            texts.push_back(zr::test::readFile(path));
            return written ? 1 : 0;
        });
        if (r.status == 20) {
            skipped.add(c.name, r.text(0));
            continue;
        }
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.text(0),
                  "error: WriteCaptureDump(): cannot write " + path + ": " + c.reason + "\n");
        EXPECT_EQ(zr::test::leftover(r.text(1)), "");
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped.reasons();
}

}  // namespace
