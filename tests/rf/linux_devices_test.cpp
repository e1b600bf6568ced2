// The real device layer, exercised on what this machine has: regular files
// in place of the character devices, and the missing devices themselves.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>

#include "hw/RfDevices.hpp"
#include "rf/Receiver.hpp"
#include "rf/SignalPower.hpp"
#include "support/TestSupport.hpp"

using namespace zr::hw;

// The record is filled with a pattern so a byte-for-byte compare catches any reordering. read
// before open returns a negative -EBADF, while open reports its error as a positive errno. After
// the whole record, the next read returns 0 for end of file.
TEST(LinuxCaptureDevice, ReadsTheRecordAndReportsErrors) {
    zr::test::TempDir dir;
    std::string record(kCaptureBytes, '\0');
    for (std::size_t k = 0; k < record.size(); ++k) record[k] = static_cast<char>(k * 31);
    zr::test::writeFile(dir / "ltc1407a", record);

    auto capture = linux_dev::makeCapture(dir / "ltc1407a");
    char buffer[kCaptureBytes];
    EXPECT_EQ(capture->read(buffer, sizeof buffer), -EBADF);
    ASSERT_EQ(capture->open(), 0);
    ASSERT_EQ(capture->read(buffer, sizeof buffer), static_cast<ssize_t>(kCaptureBytes));
    EXPECT_EQ(std::string(buffer, sizeof buffer), record);
    EXPECT_EQ(capture->read(buffer, sizeof buffer), 0);
    capture->close();

    EXPECT_EQ(linux_dev::makeCapture(dir / "missing")->open(), ENOENT);
}

TEST(LinuxSynthesizerDevice, RequestsFailCleanlyWithoutTheDriver) {
    zr::test::TempDir dir;
    zr::test::writeFile(dir / "adrf6850", "");
    auto synth = linux_dev::makeSynthesizer(dir / "adrf6850");
    // Preset so the test can see that a failed lock-status read writes nothing.
    std::uint8_t status = 0xFF;
    // Before open, requests fail with a positive EBADF.
    EXPECT_EQ(synth->writeRegister(30, 1), EBADF);
    ASSERT_EQ(synth->open(), 0);
    EXPECT_TRUE(synth->isOpen());

    auto missing = linux_dev::makeSynthesizer(dir / "missing");
    EXPECT_EQ(missing->open(), ENOENT);
    EXPECT_FALSE(missing->isOpen());

    if (zr::test::underEmulation())
        GTEST_SKIP() << "the emulator answers the synthesizer requests it does not know with "
                        "ENOSYS; the kernel answers ENOTTY on a plain file";
    // A plain file knows no synthesizer requests.
    EXPECT_EQ(synth->writeRegister(30, 1), ENOTTY);
    EXPECT_EQ(synth->readLockStatus(status), ENOTTY);
    EXPECT_EQ(status, 0xFF);
}

// With ZR_SIM_ROOT unset the receiver uses the real device paths. On a machine without them,
// building it logs the open failure to stderr and a capture yields NaN.
TEST(RealBoardDevices, ReceiverWithoutDevicesGivesNaN) {
    zr::test::ScopedEnv env("ZR_SIM_ROOT", nullptr);
    if (access("/dev/ltc1407a", F_OK) == 0) GTEST_SKIP() << "runs on a PC only";
    testing::internal::CaptureStderr();
    Receiver receiver;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("open: No such file"), std::string::npos);
    receiver.SetFilter(BandPass25Taps);
    EXPECT_TRUE(std::isnan(receiver.CaptureIq()));
}
