// The service's documents on a board that keeps them as links into a data
// partition, with temporaries left by a writer that was killed, and with
// settings or calibration that are no regular file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "FileUtil.hpp"
#include "OrvandFixture.hpp"

namespace orv {
namespace {

// A change of the name, refused with the service's error because the
// settings file cannot be written.
void expectRenameRefused(SensorClient& client) {
    try {
        client.SensorName("renamed");
        ADD_FAILURE() << "the set succeeded";
    } catch (const sdbus::Error& e) {
        EXPECT_EQ(e.getName(), "com.quorv.Sensor.zr20.Manager.SensorName");
        EXPECT_EQ(e.getMessage(), "Failed to open file");
    }
}

TEST(OrvandDocuments, SettingsLinkStaysAndStaleTemporariesGoAtStartUp) {
    SimRoot root(SimRoot::Options{false, true, std::nullopt});
    // The settings live in the data partition; /etc holds a link to them.
    const std::string data = root.at("/data/quorv");
    ASSERT_TRUE(zr::file::makeDirectories(data));
    Json doc = settingsDocument();
    zr::test::writeFile(data + "/settings_file.json", doc.dump());
    ASSERT_EQ(::symlink((data + "/settings_file.json").c_str(),
                        root.at("/etc/quorv/settings_file.json").c_str()),
              0);
    // What a kill during earlier writes left: copies with hashes and
    // communities beside the settings, and one of the calibration.
    doc["SensorName"] = "half written";
    zr::test::writeFile(data + "/.settings_file.json.k1LL3d", doc.dump());
    zr::test::writeFile(root.at("/etc/quorv/.CAL_DATA.x7Yz9Q"), "{\"Model\":");
    const auto etcBefore = zr::test::dirEntries(root.at("/etc/quorv"));

    Orvand service(root);
    ASSERT_TRUE(service.waitReady()) << service.process().stderrText();
    SensorClient client;

    EXPECT_THAT(zr::test::dirEntries(data), testing::ElementsAre("settings_file.json"));
    auto etc = etcBefore;
    etc.erase(".CAL_DATA.x7Yz9Q");
    EXPECT_EQ(zr::test::dirEntries(root.at("/etc/quorv")), etc);
    EXPECT_EQ(client.SensorName(), "bench");
    EXPECT_EQ(client.Serial(), kSerial);

    // A change lands in the data partition; the link stays.
    client.SensorName("renamed");
    EXPECT_TRUE(zr::test::isSymlink(root.at("/etc/quorv/settings_file.json")));
    EXPECT_THAT(zr::test::readFile(data + "/settings_file.json"),
                testing::HasSubstr("\"SensorName\":\"renamed\""));
    EXPECT_THAT(zr::test::dirEntries(data), testing::ElementsAre("settings_file.json"));
    EXPECT_EQ(zr::test::dirEntries(root.at("/etc/quorv")), etc);
}

TEST(OrvandDocuments, CorruptSettingsBehindALinkAreMovedAsideWhereTheyLived) {
    SimRoot root(SimRoot::Options{false, true, std::nullopt});
    const std::string data = root.at("/data/quorv");
    ASSERT_TRUE(zr::file::makeDirectories(data));
    zr::test::writeFile(data + "/settings_file.json", "{\"SensorName\": \"half");
    ASSERT_EQ(::symlink((data + "/settings_file.json").c_str(),
                        root.at("/etc/quorv/settings_file.json").c_str()),
              0);
    Orvand service(root);
    ASSERT_TRUE(service.waitReady()) << service.process().stderrText();
    SensorClient client;

    EXPECT_TRUE(zr::test::isSymlink(root.at("/etc/quorv/settings_file.json")));
    EXPECT_EQ(zr::test::readFile(data + "/settings_file.json.bad"), "{\"SensorName\": \"half");
    client.SensorName("renamed");
    EXPECT_TRUE(zr::test::isSymlink(root.at("/etc/quorv/settings_file.json")));
    EXPECT_THAT(zr::test::readFile(data + "/settings_file.json"),
                testing::HasSubstr("\"SensorName\":\"renamed\""));
}

// A board that keeps no settings links them to a device node; a link to a
// directory is a slip. Neither is moved aside nor replaced: the service runs
// on its defaults and refuses every change until someone repairs the link.
TEST(OrvandDocuments, SettingsLinkedToNoRegularFileAreLeftAloneAndChangesRefused) {
    zr::test::SkippedCases skipped;
    for (const bool device : {true, false}) {
        const char* name = device ? "device node" : "directory";
        SCOPED_TRACE(name);
        SimRoot root(SimRoot::Options{false, true, std::nullopt});
        const std::string data = root.at("/data/quorv");
        ASSERT_TRUE(zr::file::makeDirectories(data));
        const std::string target = data + "/settings_file.json";
        const std::string link = root.at("/etc/quorv/settings_file.json");
        std::string whyNot;
        if (device) {
            if (!zr::test::makeTestDeviceNode(target, whyNot)) {
                skipped.add(name, whyNot);
                continue;
            }
        } else {
            zr::test::writeFile(target + "/inside", "kept");
        }
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        const auto etc = zr::test::dirEntries(root.at("/etc/quorv"));
        const std::string kind = device ? "a character device" : "a directory";
        auto intact = [&] {
            EXPECT_TRUE(zr::test::isSymlink(link));
            if (device) {
                EXPECT_TRUE(zr::test::isTestDeviceNode(target));
            } else {
                EXPECT_THAT(zr::test::dirEntries(target), testing::ElementsAre("inside"));
                EXPECT_EQ(zr::test::readFile(target + "/inside"), "kept");
            }
            EXPECT_THAT(zr::test::dirEntries(data), testing::ElementsAre("settings_file.json"));
            EXPECT_EQ(zr::test::dirEntries(root.at("/etc/quorv")), etc);
        };

        Orvand service(root);
        ASSERT_TRUE(service.waitReady()) << service.process().stderrText();
        SensorClient client;
        intact();
        EXPECT_THAT(root.log(), testing::HasSubstr("Not moving aside " + link + ": " + target +
                                                   " is " + kind + ", not a regular file"));
        EXPECT_EQ(client.SensorName(), "ZR20");

        expectRenameRefused(client);
        EXPECT_EQ(client.SensorName(), "ZR20");
        intact();
        EXPECT_THAT(root.log(), testing::HasSubstr("Not replacing " + link + ": " + target +
                                                   " is " + kind + ", not a regular file"));
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped.reasons();
}

// The settings linked to a FIFO whose name holds a byte outside UTF-8, a line
// break and a text shaped like a record: the name reaches the log and the
// console escaped, at start and at each refused change, and forges nothing.
TEST(OrvandDocuments, ANameThatWouldForgeARecordIsLoggedEscaped) {
    SimRoot root(SimRoot::Options{false, true, std::nullopt});
    const std::string data = root.at("/data/quorv");
    ASSERT_TRUE(zr::file::makeDirectories(data));
    const std::string fifo = data + "/" + zr::test::kForgingName;
    const std::string link = root.at("/etc/quorv/settings_file.json");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
    const std::string named = data + "/" + zr::test::kForgingNameLogged + " is a FIFO";

    const std::string atStart = "Settings:read_user_settings: Not moving aside " + link + ": " +
                                named + ", not a regular file\n";
    const std::string atSet = "Settings:write_user_settings: Not replacing " + link + ": " + named +
                              ", not a regular file\n";
    const auto count = [](const std::string& text, const std::string& needle) {
        int n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    };
    // The forged text appears only inside the records that name the FIFO,
    // never at the start of a line; the log and the console stay UTF-8.
    const auto expectEscaped = [&](const std::string& text, int sets) {
        EXPECT_EQ(count(text, zr::test::kForgedRecord), 1 + sets) << text;
        EXPECT_EQ(count(text, atStart), 1) << text;
        EXPECT_EQ(count(text, atSet), sets) << text;
        EXPECT_EQ(count("\n" + text, "\n" + zr::test::kForgedRecord), 0) << text;
        EXPECT_EQ(text.find('\xFF'), std::string::npos);
    };

    Orvand service(root);
    ASSERT_TRUE(service.waitReady()) << service.process().stderrText();
    // The console's records come through a pipe, a moment after the log's.
    const auto console = [&](int sets) {
        zr::test::waitUntil(
            [&] {
                const std::string err = service.process().stderrText();
                return count(err, atStart) >= 1 && count(err, atSet) >= sets;
            },
            10s);
        return service.process().stderrText();
    };
    SensorClient client;
    expectEscaped(root.log(), 0);
    expectEscaped(console(0), 0);
    for (int set = 1; set <= 2; ++set) {
        SCOPED_TRACE(set);
        expectRenameRefused(client);
        expectEscaped(root.log(), set);
        expectEscaped(console(set), set);
    }
    EXPECT_TRUE(zr::test::isSymlink(link));
    EXPECT_THAT(zr::test::dirEntries(data), testing::ElementsAre(zr::test::kForgingName));
}

TEST(OrvandDocuments, CalibrationFileThatIsAFifoDoesNotBlockStartUp) {
    SimRoot root(SimRoot::Options{true, false, settingsDocument()});
    ASSERT_EQ(::mkfifo(root.at("/etc/quorv/CAL_DATA").c_str(), 0644), 0);
    Orvand service(root);
    const bool ready = service.waitReady();
    if (!ready) {
        // Let a blocked reader go, so that the failure is reported at once.
        ::close(::open(root.at("/etc/quorv/CAL_DATA").c_str(), O_WRONLY | O_NONBLOCK));
    }
    ASSERT_TRUE(ready) << service.process().stderrText();
    SensorClient client;
    // Read as a missing file: the defaults, without the expander board.
    EXPECT_EQ(client.Serial(), "503917268");
    EXPECT_EQ(client.ExpanderBoard(), 0);
    EXPECT_TRUE(client.waitReadings([](const auto& r) { return !r.empty(); }, 10s));
}

}  // namespace
}  // namespace orv
