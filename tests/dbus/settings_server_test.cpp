// The settings server on the bus: defaults, every setter (stored value,
// signal, log, file), the channel and input records, and the failure paths.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/filesystem.hpp>
#include <condition_variable>
#include <functional>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "Config.hpp"
#include "DbusFixture.hpp"
#include "Limits.hpp"

namespace zr::test {
namespace {

using nlohmann::json;

// Base fixture for the settings tests. Tests adjust `cal`, `settingsPath` or the files on disk
// before calling `startServer`, so the server starts from that state.
class SettingsServerTest : public ServerFixture {
protected:
    // The settings file as a document, after checking its form: one compact
    // line with keys in byte order, no line break, owner-only.
    json settingsDocument() {
        // `settingsText` reads the file at `settingsPath`; a missing file makes the checks below
        // fail.
        const std::string text = settingsText();
        EXPECT_EQ(text.find('\n'), std::string::npos);
        // Dumping the parsed document must give back the exact text. nlohmann's default dump is
        // compact and its objects keep keys sorted, so this checks both the single-line form and
        // the key order.
        const json doc = json::parse(text);
        EXPECT_EQ(doc.dump(), text);
        struct stat st {};
        EXPECT_EQ(::stat(settingsPath.c_str(), &st), 0);
        // Only the permission bits are compared, and 0600 is read and write for the owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        return doc;
    }

    // The only PropertiesChanged received so far; fails unless exactly one.
    PropertiesChange onlyChange() {
        // After the first signal arrives, 50 ms more lets any second signal arrive, so that a
        // duplicate announcement fails the size check.
        EXPECT_TRUE(client->waitForChanges(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto all = client->changes();
        EXPECT_EQ(all.size(), 1u);
        // With no signal received, an empty change is returned, so the caller's checks fail
        // instead of reading past the end.
        return all.empty() ? PropertiesChange{} : all.front();
    }
};

TEST_F(SettingsServerTest, DefaultsWithoutSettingsOrCalibrationFile) {
    // A reader on a path that does not exist yields a calibration built from its defaults, which
    // the first expectations below rely on.
    JsonFileReader missing(dir / "CAL_DATA");
    cal = CalDataMultiChannel(missing);
    startServer();

    EXPECT_EQ(client->Model(), "ZR20");
    EXPECT_EQ(client->Serial(), "503917268");
    EXPECT_EQ(client->CalDate(), "2020-03-16T12:00:00");
    EXPECT_EQ(client->SensorApplicationVersion(), "3.2.0");
    EXPECT_EQ(client->ExpanderBoard(), 0);
    EXPECT_EQ(client->SensorName(), "ZR20");
    EXPECT_EQ(client->MinSignalThreshold(), 0.5);
    const auto accounts = client->Accounts();
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0], AccountRecord(1u, "admin", 255u));
    EXPECT_EQ(client->AlarmEnable(), 0);
    EXPECT_EQ(client->AlarmMode(), 1);
    EXPECT_EQ(client->ForwardMin(), 0.0);
    EXPECT_EQ(client->ForwardMax(), 0.0);
    EXPECT_EQ(client->VSWRMin(), 1.0);
    EXPECT_EQ(client->VSWRMax(), 1.0);
    EXPECT_EQ(client->SNMPManagerAddress(), DefaultManagerAddresses);
    EXPECT_EQ(client->SNMPCommunityReadOnly(), DefaultCommunity);
    EXPECT_EQ(client->SNMPCommunityReadWrite(), DefaultCommunity);
    EXPECT_EQ(client->SNMPCommunityTrap(), DefaultCommunity);
    EXPECT_EQ(client->SNMPTrapsEnable(), 0);
    EXPECT_EQ(client->SNMPSetsEnable(), 1);
    EXPECT_EQ(client->AlarmDelay(), 0u);
    const auto channels = client->Channel();
    // There are 16 channels, all holding the same default record: frequency 100000000, name
    // "Channel", the other fields zero or one.
    ASSERT_EQ(channels.size(), 16u);
    for (const auto& c : channels) {
        EXPECT_EQ(c,
                  ChannelRecord(0, 0, 0, 0, 0, 0, 100000000u, 0.0, 0.0, 1.0, 1.0, 0.0, "Channel"));
    }
    const auto inputs = client->UserInputSettings();
    // There are two user inputs, both all zero.
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0], UserInputRecord(0, 0, 0));
    EXPECT_EQ(inputs[1], UserInputRecord(0, 0, 0));
    EXPECT_FALSE(settingsExists()) << "reading writes nothing";
}

TEST_F(SettingsServerTest, ExpanderBoardComesFromTheCalibration) {
    // Calibration values reach the read-only properties: `Expander_Board` true is published as
    // byte 1.
    cal.Expander_Board = true;
    cal.Serial = "SN-42";
    startServer();
    EXPECT_EQ(client->ExpanderBoard(), 1);
    EXPECT_EQ(client->Serial(), "SN-42");
}

// One setter call: what is sent, what must be stored (as the getter, the
// signal and the file show it) and what is logged.
struct SetterCase {
    // The property name is used for Set, for Get, as the PropertiesChanged key, and as the log
    // record's function name.
    std::string property;
    // Sends the value through the generic Properties.Set with the D-Bus type of T.
    std::function<void(ManagerClient&)> set;
    // Checks a variant, from Get or from the signal, against the value the server should have
    // stored.
    std::function<void(const sdbus::Variant&)> expectValue;
    // The file key may differ from the property name, e.g. "AlarmStatus" for AlarmMode and
    // "SNMPMgrAddr" for SNMPManagerAddress.
    std::string fileKey;
    // Enumerated bytes are written to the file as words or booleans, not numbers, e.g. AlarmEnable
    // 3 becomes "hca2".
    json fileValue;
    std::string logText;
};

// `sent` and `stored` differ where the server maps an out-of-range value. For example, AlarmEnable
// 9 is stored as 0, AlarmMode 5 as 1, and SNMPTrapsEnable 2 as 1. T is spelled out where a literal
// would deduce the wrong D-Bus type, such as int instead of a byte.
template <typename T>
SetterCase setterCase(const std::string& property, T sent, T stored, const std::string& fileKey,
                      json fileValue, const std::string& logText) {
    return {property,
            [property, sent](ManagerClient& c) {
                // The variant carries T's signature, so a wrong T would be a type mismatch on the
                // bus rather than a tested value.
                c.Set(kManagerInterface, property, sdbus::Variant(sent));
            },
            [stored](const sdbus::Variant& v) { EXPECT_EQ(v.get<T>(), stored); },
            fileKey,
            std::move(fileValue),
            logText};
}

class SetterTest : public SettingsServerTest, public ::testing::WithParamInterface<SetterCase> {};

// For each case the test checks that the getter returns the stored value, and that exactly one
// signal names only this property with no invalidated names. It also checks the file entry, and
// that exactly one info-level log record was written with the property as its function.
TEST_P(SetterTest, StoresAnnouncesWritesAndLogs) {
    const SetterCase& c = GetParam();
    startServer();
    c.set(*client);

    c.expectValue(client->Get(kManagerInterface, c.property));
    const auto change = onlyChange();
    EXPECT_EQ(change.interface, kManagerInterface);
    ASSERT_EQ(change.changed.size(), 1u);
    ASSERT_EQ(change.changed.count(c.property), 1u);
    c.expectValue(change.changed.at(c.property));
    EXPECT_TRUE(change.invalidated.empty());

    // `settingsDocument` also checks that the file is compact, sorted and owner-only.
    EXPECT_EQ(settingsDocument().at(c.fileKey), c.fileValue);

    // Log lines are matched by the "Settings:<property>:" prefix, and exactly one is allowed.
    const auto logged = log.startingWith("Settings:" + c.property + ":");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].message, c.logText);
    EXPECT_EQ(logged[0].function, c.property);
    EXPECT_EQ(logged[0].severity, boost::log::trivial::info);
}

using Strings = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    EveryProperty, SetterTest,
    ::testing::Values(
        setterCase<std::string>("SensorName", "Mast 7", "Mast 7", "SensorName", "Mast 7",
                                "Settings:SensorName:Mast 7"),
        setterCase("MinSignalThreshold", 0.25, 0.25, "MinSignalThreshold", 0.25,
                   "Settings:MinSignalThreshold:0.25"),
        setterCase<std::uint8_t>("AlarmEnable", 3, 3, "AlarmEnable", "hca2",
                                 "Settings:AlarmEnable:hca2"),
        setterCase<std::uint8_t>("AlarmEnable", 9, 0, "AlarmEnable", "disabled",
                                 "Settings:AlarmEnable:disabled"),
        setterCase<std::uint8_t>("AlarmMode", 0, 0, "AlarmStatus", "latched",
                                 "Settings:AlarmMode:0"),
        setterCase<std::uint8_t>("AlarmMode", 5, 1, "AlarmStatus", "unlatched",
                                 "Settings:AlarmMode:1"),
        setterCase("ForwardMin", 1.0, 1.0, "AlarmForwardMin", 1.0, "Settings:ForwardMin:1"),
        setterCase("ForwardMax", 123456789.0, 123456789.0, "AlarmForwardMax", 123456789.0,
                   "Settings:ForwardMax:1.23457e+08"),
        setterCase("VSWRMin", 1.5, 1.5, "AlarmVSWRMin", 1.5, "Settings:VSWRMin:1.5"),
        setterCase("VSWRMax", 0.00001, 0.00001, "AlarmVSWRMax", 0.00001, "Settings:VSWRMax:1e-05"),
        setterCase("SNMPManagerAddress", Strings{"10.0.0.1", "10.0.0.2"},
                   Strings{"10.0.0.1", "10.0.0.2"}, "SNMPMgrAddr", json{"10.0.0.1", "10.0.0.2"},
                   "Settings:SNMPManagerAddress: 10.0.0.1 10.0.0.2"),
        setterCase("SNMPManagerAddress", Strings{}, Strings{}, "SNMPMgrAddr", json::array(),
                   "Settings:SNMPManagerAddress:"),
        setterCase<std::string>("SNMPCommunityReadOnly", "ro-s3cret", "ro-s3cret",
                                "SNMPCommunityReadOnly", "ro-s3cret",
                                "Settings:SNMPCommunityReadOnly:<hidden>"),
        setterCase<std::string>("SNMPCommunityReadWrite", "rw-s3cret", "rw-s3cret",
                                "SNMPCommunityReadWrite", "rw-s3cret",
                                "Settings:SNMPCommunityReadWrite:<hidden>"),
        setterCase<std::string>("SNMPCommunityTrap", "trap-s3cret", "trap-s3cret",
                                "SNMPCommunityTrap", "trap-s3cret",
                                "Settings:SNMPCommunityTrap:<hidden>"),
        setterCase<std::uint8_t>("SNMPTrapsEnable", 2, 1, "SNMPTrapsEnabled", true,
                                 "Settings:SNMPTrapsEnable:1"),
        setterCase<std::uint8_t>("SNMPSetsEnable", 0, 0, "SNMPSetsEnabled", false,
                                 "Settings:SNMPSetsEnable:0"),
        setterCase<std::uint32_t>("AlarmDelay", 500, 500, "AlarmDelay", 500,
                                  "Settings:AlarmDelay:500")));

// All three setters log one line each, yet the secret substring shared by the values appears
// nowhere in the log.
TEST_F(SettingsServerTest, CommunitiesNeverReachTheLog) {
    startServer();
    client->SNMPCommunityReadOnly("ro-s3cret");
    client->SNMPCommunityReadWrite("rw-s3cret");
    client->SNMPCommunityTrap("trap-s3cret");
    EXPECT_EQ(log.startingWith("Settings:SNMPCommunity").size(), 3u);
    EXPECT_FALSE(log.mentions("s3cret"));
}

// "ZR20" is already the default name. Setting it again still produces one signal and a written
// file.
TEST_F(SettingsServerTest, SettingTheSameValueStillWritesAndAnnounces) {
    startServer();
    client->SensorName("ZR20");
    EXPECT_EQ(onlyChange().changed.at("SensorName").get<std::string>(), "ZR20");
    EXPECT_EQ(settingsDocument().at("SensorName"), "ZR20");
}

// A read-only property refuses Set with the standard PropertyReadOnly error. The value stays, no
// file is written, and no signal arrives within the 100 ms wait.
TEST_F(SettingsServerTest, ReadOnlyPropertyCannotBeSet) {
    startServer();
    try {
        client->Set(kManagerInterface, "Model", sdbus::Variant(std::string("ZR99")));
        FAIL() << "Set of Model was accepted";
    } catch (const sdbus::Error& e) {
        EXPECT_EQ(e.getName(), "org.freedesktop.DBus.Error.PropertyReadOnly");
    }
    EXPECT_EQ(client->Model(), "ZR20");
    EXPECT_FALSE(settingsExists());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(client->changes().empty());
}

// Builds a record whose fields depend on `n`. For n = 3 the frequency (field 6) is 400000003 and
// the name (field 12) is "Ch3", so each record can be told apart by those fields.
ChannelRecord record(std::uint8_t n) {
    return ChannelRecord(1, n, 1, 1, 2, 1, 400000000u + n, 1.0 + n, 2.0 + n, 1.1, 3.0, 0.5,
                         "Ch" + std::to_string(n));
}

// Records fill channels from the first one in order; channels past the given records keep their
// defaults.
TEST_F(SettingsServerTest, ChannelWithThreeRecordsChangesChannelsOneToThree) {
    startServer();
    client->Channel({record(1), record(2), record(3)});

    const auto channels = client->Channel();
    ASSERT_EQ(channels.size(), 16u);
    // Channel `i` must hold `record(i + 1)`: channel 0 gets record(1) and channel 2 gets
    // record(3). From index 3 on, the default name and frequency remain.
    for (std::uint8_t i = 0; i < 16; ++i) {
        if (i < 3) {
            EXPECT_EQ(channels[i], record(i + 1));
        } else {
            EXPECT_EQ(channels[i].get<12>(), "Channel") << int(i);
            EXPECT_EQ(channels[i].get<6>(), 100000000u);
        }
    }
    const auto change = onlyChange();
    ASSERT_EQ(change.changed.count("Channel"), 1u);
    EXPECT_EQ(change.changed.at("Channel").get<std::vector<ChannelRecord>>(), channels);

    const auto doc = settingsDocument();
    // File index 2 is the third channel, so it holds record(3): name "Ch3", frequency 400000003.
    // Its alarm enable is written as the word "hca1".
    EXPECT_EQ(doc.at("Channels").at(2).at("ChName"), "Ch3");
    EXPECT_EQ(doc.at("Channels").at(2).at("ChFrequency"), 400000003u);
    EXPECT_EQ(doc.at("Channels").at(2).at("ChAlarmEnable"), "hca1");
    // File index 3 keeps the default name, matching the live channel list.
    EXPECT_EQ(doc.at("Channels").at(3).at("ChName"), "Channel");

    // The setter logs one "Channel update_settings" line in addition to the per-record summary.
    ASSERT_EQ(log.startingWith("Channel update_settings").size(), 1u);
    const auto logged = log.startingWith("Settings:Channel: ");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].function, "Channel");
    // Each record is logged in braces followed by ",\n", so three records give three "{...},\n"
    // groups after "Settings:Channel: ".
    EXPECT_EQ(logged[0].message, "Settings:Channel: {" + ChannelRecordToString(record(1)) +
                                     "},\n{" + ChannelRecordToString(record(2)) + "},\n{" +
                                     ChannelRecordToString(record(3)) + "},\n");
}

// Only the first 16 of the 20 records are applied, and the log summary holds exactly 16 opening
// braces, one per applied record.
TEST_F(SettingsServerTest, ChannelWithTwentyRecordsAppliesSixteen) {
    startServer();
    std::vector<ChannelRecord> records;
    for (std::uint8_t n = 1; n <= 20; ++n) records.push_back(record(n));
    client->Channel(records);

    const auto channels = client->Channel();
    ASSERT_EQ(channels.size(), 16u);
    EXPECT_EQ(channels, std::vector<ChannelRecord>(records.begin(), records.begin() + 16));
    const auto logged = log.startingWith("Settings:Channel: ");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(std::count(logged[0].message.begin(), logged[0].message.end(), '{'), 16);
}

// An empty list leaves every channel as before. It still produces one signal, writes all 16
// channels to the file, and logs the prefix with nothing after it.
TEST_F(SettingsServerTest, ChannelWithNoRecordChangesNothingButWritesAndAnnounces) {
    startServer();
    const auto before = client->Channel();
    client->Channel({});
    EXPECT_EQ(client->Channel(), before);
    EXPECT_EQ(onlyChange().changed.count("Channel"), 1u);
    EXPECT_EQ(settingsDocument().at("Channels").size(), 16u);
    const auto logged = log.startingWith("Settings:Channel:");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].message, "Settings:Channel: ");
}

// Record (1, 9, 2) goes to input 0. The stored record is (1, 2, 2): the out-of-range middle value
// 9 is replaced by 2, which the file shows as mode "closed". Input 1 keeps its zeros.
TEST_F(SettingsServerTest, UserInputSettingsWithOneRecordChangesInputOne) {
    startServer();
    client->UserInputSettings({UserInputRecord(1, 9, 2)});

    const auto inputs = client->UserInputSettings();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0], UserInputRecord(1, 2, 2)) << "mode 9 is closed";
    EXPECT_EQ(inputs[1], UserInputRecord(0, 0, 0));
    EXPECT_EQ(onlyChange().changed.at("UserInputSettings").get<std::vector<UserInputRecord>>(),
              inputs);
    const auto doc = settingsDocument();
    EXPECT_EQ(
        doc.at("UserInputs").at(0),
        (json{{"UserAlarmEnable", "hca1"}, {"UserInputMode", "closed"}, {"UserInputSelect", 1}}));
    const auto logged = log.startingWith("Settings:UserInputSettings: ");
    ASSERT_EQ(logged.size(), 1u);
    // The setter logs the values as received (1,9,2), not as stored.
    EXPECT_EQ(logged[0].message, "Settings:UserInputSettings: {1,9,2,}, ");
    // The getter logs what it returns at debug level.
    const auto getter = log.startingWith("Settings:UserInputSettings getter: ");
    ASSERT_FALSE(getter.empty());
    // The getter's debug record shows the stored values of both inputs, (1,2,2) then (0,0,0).
    EXPECT_EQ(getter.back().message, "Settings:UserInputSettings getter: 1,2,2, 0,0,0, ");
    EXPECT_EQ(getter.back().severity, boost::log::trivial::debug);
}

TEST_F(SettingsServerTest, ExistingSettingsFileIsReadAtStart) {
    // A file with only three keys is read at start. The listed keys take their values, and an
    // empty account list stays empty here, unlike after a factory reset.
    writeFile(settingsPath, R"({"SensorName":"Tower","AlarmDelay":250,"Accounts":[]})");
    startServer();
    EXPECT_EQ(client->SensorName(), "Tower");
    EXPECT_EQ(client->AlarmDelay(), 250u);
    EXPECT_TRUE(client->Accounts().empty());
    EXPECT_EQ(log.startingWith("settings_file exists").size(), 1u);
}

// The main thread's changes (a reset, the PTT mode) meet the D-Bus thread's
// setters and the engine's readers: the file must always end up holding
// exactly the live settings.
TEST_F(SettingsServerTest, ConcurrentChangesLeaveTheFileEqualToTheLiveSettings) {
    startServer();
    // Ends the reader loop once both writers are finished.
    std::atomic<bool> done{false};
    // The client sets 1, 2, ... 40 in turn: a reader never sees a value go
    // back, nor one that was not set.
    std::atomic<int> backwards{0};
    std::thread reader([&] {
        std::int32_t last = 0;
        while (!done) {
            // Each pass reads a snapshot of the live settings. AlarmDelay is compared as a signed
            // 32-bit value from 1 up to 40.
            const std::int32_t now = server->SettingsCopy().AlarmDelay;
            // A value lower than the previous one, or above 40, counts as a step back or a value
            // never set.
            if (now < last || now > 40) ++backwards;
            last = now;
        }
    });
    std::thread mainThread([&] {
        // PTT modes cycle 0, 1, 2 from a second thread while the client's setters run on the D-Bus
        // thread.
        for (int i = 0; i < 40; ++i) server->PTTMode(static_cast<std::uint8_t>(i % 3));
    });
    for (std::uint32_t i = 1; i <= 40; ++i) client->AlarmDelay(i);
    mainThread.join();
    done = true;
    reader.join();
    EXPECT_EQ(backwards.load(), 0);
    // The file must equal the serialization of the live settings, so the last write holds both the
    // PTT and the AlarmDelay changes.
    EXPECT_EQ(settingsText(), zrx::multichannel::SettingsDocumentText(server->SettingsCopy()));
    EXPECT_EQ(client->AlarmDelay(), 40u);
    // The last mode set was 39 % 3 = 0.
    EXPECT_EQ(server->GetPTTByte(), 39 % 3);
}

// --- failure paths ----------------------------------------------------------

// The settings directory cannot be written, even by root: its place is taken
// by a plain file, so no file can be created in it.
class UnwritableSettingsTest : public SettingsServerTest {
protected:
    // The settings path lies under "etc", which is created as a plain file, so opening the
    // settings file fails even for root.
    void SetUp() override {
        settingsPath = dir / "etc/settings_file.json";
        writeFile(dir / "etc", "not a directory");
        startServer();
    }
    // Replaces the plain file with a real directory with mode 0755, so later writes can succeed.
    void makeWritable() {
        ::unlink((dir / "etc").c_str());
        ::mkdir((dir / "etc").c_str(), 0755);
    }
};

TEST_F(UnwritableSettingsTest, SetterRepliesWithErrorRestoresValueAndSendsNoSignal) {
    try {
        // The set fails, so the call must throw an sdbus error.
        client->AlarmDelay(700);
        FAIL() << "the set succeeded";
    } catch (const sdbus::Error& e) {
        // The error name is the interface name followed by the property, and the message is the
        // file failure.
        EXPECT_EQ(e.getName(), "com.quorv.Sensor.zr20.Manager.AlarmDelay");
        EXPECT_EQ(e.getMessage(), "Failed to open file");
    }
    // The old value 0 is restored both on the bus and in the server's own copy.
    EXPECT_EQ(client->AlarmDelay(), 0u) << "the old value is back";
    EXPECT_EQ(server->SettingsCopy().AlarmDelay, 0);
    // The write failure is logged once at error level with the full path; no success line for the
    // setter is logged.
    const auto errors = log.startingWith("Settings:write_user_settings: Failed to open file ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message,
              "Settings:write_user_settings: Failed to open file " + settingsPath);
    EXPECT_EQ(errors[0].severity, boost::log::trivial::error);
    EXPECT_TRUE(log.startingWith("Settings:AlarmDelay:").empty());

    // A failing Channel set is undone as well.
    EXPECT_THROW(client->Channel({record(1)}), sdbus::Error);
    // Channel 0 keeps its default name after the failed set.
    EXPECT_EQ(client->Channel()[0].get<12>(), "Channel");

    // Still serving: once the directory is back, the next set works, and its
    // signal is the first one (signals keep their order on the bus).
    makeWritable();
    // Earlier failures sent no signal, so this successful set's signal must be the only one
    // received.
    client->SensorName("Back");
    const auto change = onlyChange();
    EXPECT_EQ(change.changed.count("SensorName"), 1u);
    // The first file written after the directory returns holds AlarmDelay 0, the restored value,
    // not the refused 700.
    EXPECT_EQ(settingsDocument().at("AlarmDelay"), 0);
}

TEST_F(UnwritableSettingsTest, UpdateUserFailureLeavesTheAccountsAsTheyWere) {
    try {
        // Adding one user fails on the write, and the single default account remains.
        client->UpdateUser({NewUserRecord("op", 3u)}, {}, {});
        FAIL() << "UpdateUser succeeded";
    } catch (const sdbus::Error& e) {
        EXPECT_EQ(e.getName(), "com.quorv.Sensor.zr20.Manager.UpdateUser");
        EXPECT_EQ(e.getMessage(), "Failed to open file");
    }
    EXPECT_EQ(client->Accounts().size(), 1u);
}

TEST_F(UnwritableSettingsTest, PasswordThatCannotBeStoredGivesTwoAndKeepsTheOld) {
    // Mode 1 with a password that cannot be stored returns 2 and keeps the default hash. Checking
    // the same password with mode 0 then returns 0, so the new password was never taken.
    EXPECT_EQ(client->SubmitPassword("n3w-pass", 1, 1), 2);
    EXPECT_EQ(server->SettingsCopy().Accounts[0].GetPasswordHash(), DefaultPasswordHash);
    EXPECT_EQ(client->SubmitPassword("n3w-pass", 0, 1), 0);
}

// `name` becomes the suffix of the instantiated test name, and `content` is the file text written
// before start.
struct CorruptCase {
    const char* name;
    const char* content;
};

class CorruptSettingsTest : public SettingsServerTest,
                            public ::testing::WithParamInterface<CorruptCase> {};

// A settings file that cannot be used is renamed to "<path>.bad" with its content unchanged. The
// defaults are served, an "unusable settings file" line is logged, and the next change writes a
// fresh file.
TEST_P(CorruptSettingsTest, IsMovedAsideAndTheDefaultsServe) {
    writeFile(settingsPath, GetParam().content);
    startServer();

    EXPECT_EQ(client->SensorName(), "ZR20");
    EXPECT_EQ(client->Accounts().size(), 1u);
    EXPECT_FALSE(settingsExists());
    EXPECT_EQ(readFile(settingsPath + ".bad"), GetParam().content) << "nothing is lost";
    EXPECT_FALSE(log.startingWith("Settings:read_user_settings: unusable settings file").empty());
    // The next change writes a fresh file.
    client->AlarmDelay(20);
    EXPECT_EQ(settingsDocument().at("AlarmDelay"), 20);
}

// The four contents are a cut-off document, valid JSON followed by extra text, an empty file, and
// a JSON array instead of an object.
INSTANTIATE_TEST_SUITE_P(
    Contents, CorruptSettingsTest,
    ::testing::Values(CorruptCase{"Truncated", R"({"SensorName":"Tow)"},
                      CorruptCase{"TrailingText", R"({"SensorName":"Tower"} x)"},
                      CorruptCase{"Empty", ""}, CorruptCase{"NotAnObject", "[1,2,3]"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- factory reset ----------------------------------------------------------

class FactoryResetTest : public SettingsServerTest {
protected:
    void SetUp() override {
        // The serial is set before start because a reset gives the first account a password equal
        // to it.
        cal.Serial = "SN-7781";
        startServer();
    }
};

// One change is made and the recorded signals cleared, so the reset's announcement is the only one
// left.
TEST_F(FactoryResetTest, ReloadsGivesTheFirstAccountTheSerialAndAnnouncesEverything) {
    client->SensorName("Before");
    ASSERT_TRUE(client->waitForChanges(1));
    client->clearChanges();
    // The file holds two accounts with permissions 7 and 1 and empty hashes.
    writeFile(settingsPath, R"({"SensorName":"Factory","Accounts":[{"userName":"ops","userID":5,)"
                            R"("userPermissions":7,"passwordHash":""},{"userName":"x","userID":6,)"
                            R"("userPermissions":1,"passwordHash":""}]})");
    // With no argument, the reload reads the settings file at `settingsPath`.
    server->reload_after_reset();

    const auto change = onlyChange();
    const std::vector<std::string> expected{"SensorName",
                                            "Accounts",
                                            "AlarmEnable",
                                            "AlarmMode",
                                            "MinSignalThreshold",
                                            "ForwardMin",
                                            "ForwardMax",
                                            "VSWRMin",
                                            "VSWRMax",
                                            "SNMPManagerAddress",
                                            "SNMPCommunityReadOnly",
                                            "SNMPCommunityReadWrite",
                                            "SNMPCommunityTrap",
                                            "SNMPTrapsEnable",
                                            "SNMPSetsEnable",
                                            "AlarmDelay",
                                            "Channel",
                                            "UserInputSettings"};
    // A single PropertiesChanged names all 18 writable or account properties, in this fixed order.
    EXPECT_EQ(change.order, expected) << "the names in the order they are announced";
    EXPECT_EQ(change.changed.size(), expected.size());
    EXPECT_EQ(change.changed.at("SensorName").get<std::string>(), "Factory");
    const auto accounts = change.changed.at("Accounts").get<std::vector<AccountRecord>>();
    ASSERT_EQ(accounts.size(), 2u);
    // The first account comes back with permission 255 in place of 7; the second keeps 1.
    EXPECT_EQ(accounts[0], AccountRecord(5u, "ops", 255u));
    EXPECT_EQ(accounts[1], AccountRecord(6u, "x", 1u));

    // Id 5, the first account, accepts the serial and returns 1; id 6 does not and returns 0.
    EXPECT_EQ(client->SubmitPassword("SN-7781", 0, 5), 1);
    EXPECT_EQ(client->SubmitPassword("SN-7781", 0, 6), 0);
    // The file holds the new hash.
    const auto doc = settingsDocument();
    // The hash written to the file is the one now held in memory for the first account.
    EXPECT_EQ(doc.at("Accounts").at(0).at("passwordHash"),
              server->SettingsCopy().Accounts[0].GetPasswordHash());
    EXPECT_EQ(doc.at("SensorName"), "Factory");
}

// The factory file is copied over the settings, so the name set meanwhile is lost both live and in
// the file. The factory file itself stays unchanged.
TEST_F(FactoryResetTest, ReloadFromTheFactoryCopyWinsOverAChangeMadeSinceTheCopy) {
    // The reset key copied the factory file; a client then changed a setting,
    // which rewrote the settings file from the old settings.
    const std::string factory = dir / "default_settings.json";
    writeFile(factory, R"({"SensorName":"Factory"})");
    client->SensorName("Changed meanwhile");
    ASSERT_TRUE(client->waitForChanges(1));
    client->clearChanges();

    server->reload_after_reset(factory);

    EXPECT_EQ(client->SensorName(), "Factory");
    EXPECT_EQ(settingsDocument().at("SensorName"), "Factory");
    // The factory file has no accounts, so the default account 1 comes back with the serial as its
    // password.
    EXPECT_EQ(client->SubmitPassword("SN-7781", 0, 1), 1);
    EXPECT_EQ(readFile(factory), R"({"SensorName":"Factory"})");
}

TEST_F(FactoryResetTest, AFactoryCopyBeyondTheBoundIsNeitherReadNorCopied) {
    // A valid first line followed by a long tail: the copy is refused
    // without reading the tail, and the settings stay as they are.
    const std::string factory = dir / "default_settings.json";
    // The file starts with one valid line. truncate then extends it with zero bytes to 64 MiB.
    writeFile(factory, R"({"SensorName":"Factory"})" "\n");
    ASSERT_EQ(::truncate(factory.c_str(), 64 << 20), 0);
    client->SensorName("Kept");
    ASSERT_TRUE(client->waitForChanges(1));

    // `bytesReadSoFar` counts bytes read. The reload may read less than 4 MiB of the 64 MiB file.
    const auto before = zr::test::bytesReadSoFar();
    server->reload_after_reset(factory);
    EXPECT_LT(zr::test::bytesReadSoFar() - before, 4u << 20);

    EXPECT_EQ(client->SensorName(), "Kept");
    EXPECT_EQ(settingsDocument().at("SensorName"), "Kept");
}

// A factory copy that is no regular file, in its place or at the end of a
// link whose name would forge a log record, is not copied and is named for
// what it is, the name escaped; the reload keeps the settings as they are.
TEST_F(FactoryResetTest, AFactoryCopyThatIsNoRegularFileIsNamedAndNotCopied) {
    client->SensorName("Kept");
    ASSERT_TRUE(client->waitForChanges(1));
    const std::string factory = dir / "default_settings.json";
    // Collects the kinds that cannot be created here, with the reason, so they are reported as
    // skipped rather than failed.
    zr::test::SkippedCases skipped;
    // Each non-regular kind is tried twice: in the factory file's place, and at the end of a link
    // under the forging name.
    for (const auto& kind : zr::test::nonRegulars()) {
        for (const bool throughLink : {false, true}) {
            const std::string name =
                std::string(kind.kind) + (throughLink ? " through a link" : "");
            SCOPED_TRACE(name);
            const std::string target = throughLink ? dir / zr::test::kForgingName : factory;
            std::string whyNot;
            // If a kind cannot be placed on this system, the case is skipped with its reason.
            if (!kind.place(factory, target, whyNot)) {
                skipped.add(name, whyNot);
                continue;
            }
            // The log is cleared so the counts below see only this reload's lines.
            log.clear();

            server->reload_after_reset(factory);

            // Through a link, the log names the target in its escaped form, `kForgingNameLogged`;
            // otherwise it says "it".
            const std::string named = throughLink ? dir / zr::test::kForgingNameLogged : "it";
            EXPECT_EQ(
                log.count("Settings:reload_after_reset: factory settings not copied: "
                          "Failed to read " +
                          factory + ": " + named + " is " + kind.kind + ", not a regular file"),
                1)
                << log.text();
            EXPECT_EQ(log.count(zr::test::kForgedRecord), throughLink ? 1 : 0) << log.text();
            EXPECT_EQ(log.text().find('\xFF'), std::string::npos);
            EXPECT_EQ(client->SensorName(), "Kept");
            EXPECT_EQ(settingsDocument().at("SensorName"), "Kept");
            // The non-regular target is left as it was, then removed together with the factory
            // path before the next case.
            EXPECT_TRUE(kind.intact(target));
            boost::filesystem::remove_all(target);
            ::unlink(factory.c_str());
        }
    }
    // The skip runs only after every placeable case has run, with all reasons at once.
    if (!skipped.empty()) GTEST_SKIP() << skipped.reasons();
}

// The reload runs on the main thread while the D-Bus thread serves setters.
// The D-Bus thread holds the library's connection lock while a setter waits
// for the change lock; a reload that announced under the change lock froze
// both for good. The client keeps several Sets under way, so the D-Bus
// thread takes them one after the other without a pause.
TEST_F(FactoryResetTest, ReloadWhileAClientWritesSettingsNeverBlocksNorReordersTheAnnouncements) {
    const std::string factory = dir / "default_settings.json";
    // AlarmDelay 7 in the factory file tells a reload's value apart from the writer's values,
    // which start at 100.
    writeFile(factory, R"({"SensorName":"Factory","AlarmDelay":7})");
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable replied;
    int underWay = 0;
    int accepted = 0;
    int refused = 0;
    // The writer keeps up to 8 Sets in flight: it waits until fewer than 8 are under way before
    // sending the next.
    std::thread writer([&] {
        for (std::uint32_t i = 100; !stop; ++i) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                replied.wait(lock, [&] { return underWay < 8; });
                ++underWay;
            }
            // Each reply, under the mutex, lowers the count in flight and counts the Set as
            // accepted or refused.
            client->setAsync("AlarmDelay", sdbus::Variant(i), [&](const sdbus::Error* error) {
                std::lock_guard<std::mutex> lock(mutex);
                --underWay;
                ++(error ? refused : accepted);
                replied.notify_all();
            });
        }
        // After `stop`, the writer waits for every outstanding reply, so the counts are final
        // before the join.
        std::unique_lock<std::mutex> lock(mutex);
        replied.wait(lock, [&] { return underWay == 0; });
    });
    constexpr int kReloads = 4;
    // The four reloads run on their own thread, standing in for the main thread.
    auto reloads = std::async(std::launch::async, [&] {
        for (int i = 0; i < kReloads; ++i) server->reload_after_reset(factory);
    });
    // If the reloads hang, the threads cannot be joined. `_Exit` ends the process at once, without
    // destructors that would block on them.
    if (reloads.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        // The threads cannot be taken back: say why and end the run.
        std::cerr << "FAILED: the factory reload and a setter block each other" << std::endl;
        std::_Exit(1);
    }
    stop = true;
    writer.join();
    reloads.get();
    EXPECT_GT(accepted, 0);
    EXPECT_EQ(refused, 0);

    // Every change was announced once. The writer's announcements come in
    // the order of its Sets and each carries its own value, so the values
    // rise strictly (a reload that slips in between a change and its
    // announcement may show its factory value 7 instead). The last
    // announcement carries the value in force.
    const std::size_t expected = static_cast<std::size_t>(accepted + kReloads);
    ASSERT_TRUE(client->waitForChanges(expected, std::chrono::seconds(30)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto all = client->changes();
    EXPECT_EQ(all.size(), expected);
    std::size_t reloadsSeen = 0;
    std::vector<std::uint32_t> written;
    std::optional<std::uint32_t> lastDelay;
    for (const auto& change : all) {
        ASSERT_EQ(change.changed.count("AlarmDelay"), 1u);
        lastDelay = change.changed.at("AlarmDelay").get<std::uint32_t>();
        // A reload's signal names many properties, while a Set's names only AlarmDelay. A
        // single-property value of 7 is a reload's value shown by a Set's announcement, so it is
        // left out of `written`.
        if (change.changed.size() > 1) {
            ++reloadsSeen;
        } else if (*lastDelay != 7) {
            written.push_back(*lastDelay);
        }
    }
    EXPECT_EQ(reloadsSeen, static_cast<std::size_t>(kReloads));
    // Some writer signals may carry 7 and are not in `written`, so only a lower bound holds.
    EXPECT_GE(written.size() + kReloads, static_cast<std::size_t>(accepted));
    // Finds the first pair where a value is not above the one before it.
    const auto notRising = std::adjacent_find(
        written.begin(), written.end(), [](std::uint32_t a, std::uint32_t b) { return b <= a; });
    if (notRising != written.end()) {
        ADD_FAILURE() << "AlarmDelay " << *notRising << " was announced before "
                      << *(notRising + 1) << ": not in the order of the Sets";
    }
    ASSERT_TRUE(lastDelay);
    // The last announced AlarmDelay equals the value the server now reports.
    EXPECT_EQ(*lastDelay, client->AlarmDelay());
    EXPECT_EQ(settingsText(), zrx::multichannel::SettingsDocumentText(server->SettingsCopy()));
}

// An empty account list in the reloaded file is replaced by the default account 1, with the serial
// as password. This shows in the getter, the file and the signal.
TEST_F(FactoryResetTest, EmptyAccountListGetsTheDefaultAccountBack) {
    writeFile(settingsPath, R"({"Accounts":[]})");
    server->reload_after_reset();

    const auto accounts = client->Accounts();
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0], AccountRecord(1u, "admin", 255u));
    EXPECT_EQ(client->SubmitPassword("SN-7781", 0, 1), 1);
    EXPECT_EQ(settingsDocument().at("Accounts").size(), 1u);
    EXPECT_EQ(onlyChange().changed.at("Accounts").get<std::vector<AccountRecord>>(), accounts);
}

TEST_F(FactoryResetTest, ResetAdminPasswordOnAnEmptyListThrowsOutOfRange) {
    writeFile(settingsPath, R"({"Accounts":[]})");
    // The empty list is loaded directly, without the reset that would restore the default account,
    // and the file is then removed.
    server->read_user_settings();
    ::unlink(settingsPath.c_str());
    // With no account, resetting the admin password throws `out_of_range` and writes no file.
    EXPECT_THROW(server->reset_admin_password(), std::out_of_range);
    EXPECT_FALSE(settingsExists());
}

}  // namespace
}  // namespace zr::test
