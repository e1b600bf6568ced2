/*
 * Tests IOReader, which reads key states from the input device's key-state bitmap by byte index
 * (GetValue) or by key code (GetKeyState). It also tests the Linux device opener underneath.
 * ZR_SIM_ROOT points at a fresh root per test, so a simulated device exists only where a test
 * creates it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "Paths.hpp"
#include "hw/InputDevice.hpp"
#include "hw/SimBoard.hpp"
#include "io/IOReader.hpp"
#include "support/LogCapture.hpp"
#include "support/TestSupport.hpp"

using zr::test::LogCapture;

namespace {

class IOReaderTest : public ::testing::Test {
protected:
    zr::test::TempDir root;
    zr::test::ScopedEnv env{"ZR_SIM_ROOT", root.path().c_str()};
};

// Byte 32 holds the reset key, PTT and user input 1; byte 33 user input 2 and
// the alarm-reset key. Each key must read only its own bit.
TEST_F(IOReaderTest, EachKeyReadsItsOwnBit) {
    zr::hw::sim::createInputDevice();
    IOReader reader;
    const std::uint16_t codes[] = {261, 262, 263, 264, 265};
    for (const auto down : codes) {
        zr::hw::sim::setKeyDown(down, true);
        for (const auto code : codes) {
            EXPECT_EQ(reader.GetKeyState(code), code == down ? 1 : 0)
                << "key " << code << " while " << down << " is down";
        }
        // GetValue gives 1 for any key down in its byte, not the byte's bit pattern. Keys 261, 262
        // and 263 sit at different bits of byte 32, yet each reads 1.
        EXPECT_EQ(reader.GetValue(32), down <= 263 ? 1 : 0) << down;
        EXPECT_EQ(reader.GetValue(33), down >= 264 ? 1 : 0) << down;
        zr::hw::sim::setKeyDown(down, false);
    }
    EXPECT_EQ(reader.GetValue(32), 0);
    EXPECT_EQ(reader.GetKeyState(262), 0);
}

TEST_F(IOReaderTest, IndexAndCodeLimits) {
    zr::hw::sim::createInputDevice();
    // Code 767 is the last bit of byte 95 (95 × 8 + 7), the highest index accepted. Code 768 would
    // fall in byte 96 and is rejected like index 96.
    zr::hw::sim::setKeyDown(767, true);
    IOReader reader;
    LogCapture log;
    EXPECT_EQ(reader.GetValue(95), 1);
    EXPECT_EQ(reader.GetKeyState(767), 1);
    try {
        reader.GetValue(96);
        FAIL() << "index 96 accepted";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "IOReader::getValue(): Invalid index");
    }
    EXPECT_EQ(log.count("error: IOReader::getValue(): Invalid index"), 1);
    EXPECT_THROW(reader.GetValue(255), std::out_of_range);
    EXPECT_THROW(reader.GetKeyState(768), std::out_of_range);
}

TEST_F(IOReaderTest, MissingDeviceReadsZeroAfterOneWarning) {
    LogCapture log;
    IOReader reader;
    for (unsigned i = 0; i <= 95; ++i) EXPECT_EQ(reader.GetValue(static_cast<std::uint8_t>(i)), 0);
    EXPECT_EQ(reader.GetKeyState(262), 0);
    // The whole log is one warning, so the 97 reads after the failed open log nothing.
    EXPECT_EQ(log.text(), "warning:  Failed to open /dev/input/event0\n");
}

TEST_F(IOReaderTest, FailedRequestReadsZeroAndIsLogged) {
    zr::hw::sim::createInputDevice();
    zr::hw::sim::setKeyDown(262, true);
    IOReader reader;
    ::unlink((zr::paths::resolve(zr::paths::kInputDevice) + ".keys").c_str());
    LogCapture log;
    EXPECT_EQ(reader.GetValue(32), 0);
    EXPECT_EQ(log.count("error:  IOReader::GetValue(32): ioctl() call resulted in error: 2, "), 1);
}

TEST(LinuxInputDevice, OpenAndKeyStateRequestFailures) {
    zr::test::TempDir dir;
    EXPECT_THROW(zr::hw::openLinuxInputDevice(dir / "event0"), std::system_error);

    // A plain file opens but knows no EVIOCGKEY.
    zr::test::writeFile(dir / "plain", "");
    auto device = zr::hw::openLinuxInputDevice(dir / "plain");
    if (zr::test::underEmulation())
        GTEST_SKIP() << "the emulator answers the key-state request (EVIOCGKEY) with ENOSYS; "
                        "the kernel answers ENOTTY on a plain file";
    std::uint8_t bits[zr::hw::kKeyStateBytes] = {};
    // errno is cleared first, so the ENOTTY checked below can only come from this request.
    errno = 0;
    EXPECT_EQ(device->readKeyState(bits, sizeof bits), -1);
    EXPECT_EQ(errno, ENOTTY);
}

}  // namespace
