// What the settings server refuses and what it makes safe: texts and lists
// beyond their bounds, limits that are not numbers, settings and calibration
// files holding what the bus cannot carry, and texts that would forge a log
// record.

#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "Config.hpp"
#include "DbusFixture.hpp"
#include "TextSafety.hpp"

namespace zr::test {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// NaN and both infinities are the values the finite-number checks must refuse; being constexpr,
// they go straight into the case table.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Only the name and the ninth field vary, so a case can push one text or one limit past its bound
// while every other field stays as in an accepted record.
ChannelRecord channelRecord(const std::string& name, double forwardMax = 2.0) {
    return ChannelRecord(1, 0, 0, 0, 1, 0, 150000000u, 0.0, forwardMax, 1.0, 1.0, 0.0, name);
}

// One refused Set: name becomes the test's name suffix, property is what Properties.Set is called
// with, and message is the exact error text expected.
struct Refusal {
    const char* name;
    std::string property;
    // Made when the test runs, not while the cases are registered.
    std::function<sdbus::Variant()> value;
    std::string message;
};

// The lambda captures a copy of v and builds the Variant only when the test body calls it.
template <typename T>
std::function<sdbus::Variant()> value(T v) {
    return [v] { return sdbus::Variant(v); };
}

class RefusedSetTest : public ServerFixture, public ::testing::WithParamInterface<Refusal> {
protected:
    void SetUp() override { startServer(); }
};

// A refusal must leave the in-memory settings as they were, write no settings file, and send no
// PropertiesChanged.
TEST_P(RefusedSetTest, NamesTheBoundAndChangesNothing) {
    const Refusal& c = GetParam();
    const auto before = server->SettingsCopy();
    try {
        client->Set(kManagerInterface, c.property, c.value());
        FAIL() << "accepted";
    } catch (const sdbus::Error& e) {
        // The error name ends in the refused property's own name, so each refusal can be matched
        // to its setter.
        EXPECT_EQ(e.getName(), "com.quorv.Sensor.zr20.Manager." + c.property);
        EXPECT_EQ(e.getMessage(), c.message);
    }
    EXPECT_TRUE(server->SettingsCopy() == before);
    EXPECT_FALSE(settingsExists());
    // A signal would arrive asynchronously, so the test waits 50 ms before checking that none
    // came; one arriving later than that would go unseen.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(client->changes().empty());
}

// n identical records named "c", used for the 65-record refusal and the 64-record bound alike.
std::vector<ChannelRecord> records(std::size_t n) {
    return std::vector<ChannelRecord>(n, channelRecord("c"));
}

// The last argument turns each case's name into the test name, so these names must be unique and
// valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Values, RefusedSetTest,
    ::testing::Values(
        Refusal{"LongSensorName", "SensorName", value(std::string(256, 'x')),
                "SensorName: text longer than 255 bytes"},
        Refusal{"LongCommunityRO", "SNMPCommunityReadOnly", value(std::string(256, 'c')),
                "SNMPCommunityReadOnly: text longer than 255 bytes"},
        Refusal{"LongCommunityRW", "SNMPCommunityReadWrite", value(std::string(2000000, 'c')),
                "SNMPCommunityReadWrite: text longer than 255 bytes"},
        Refusal{"LongCommunityTrap", "SNMPCommunityTrap", value(std::string(256, 'c')),
                "SNMPCommunityTrap: text longer than 255 bytes"},
        Refusal{"TooManyAddresses", "SNMPManagerAddress", value(Strings(31, "10.0.0.1")),
                "SNMPManagerAddress: more than 30 addresses"},
        Refusal{"LongAddress", "SNMPManagerAddress",
                value(Strings{"10.0.0.1", std::string(256, 'h')}),
                "SNMPManagerAddress: text longer than 255 bytes"},
        Refusal{"TooManyChannelRecords", "Channel", value(records(65)),
                "Channel: more than 64 records"},
        Refusal{"LongChannelName", "Channel",
                value(std::vector<ChannelRecord>{channelRecord("a"),
                                                 channelRecord(std::string(256, 'n'))}),
                "Channel: record 2 name longer than 255 bytes"},
        Refusal{"TooManyInputRecords", "UserInputSettings",
                value(std::vector<UserInputRecord>(65, UserInputRecord(1, 1, 1))),
                "UserInputSettings: more than 64 records"},
        Refusal{"NaNThreshold", "MinSignalThreshold", value(kNaN),
                "MinSignalThreshold: not a finite number"},
        Refusal{"InfiniteForwardMin", "ForwardMin", value(kInf), "ForwardMin: not a finite number"},
        Refusal{"MinusInfiniteForwardMax", "ForwardMax", value(-kInf),
                "ForwardMax: not a finite number"},
        Refusal{"NaNVswrMin", "VSWRMin", value(kNaN), "VSWRMin: not a finite number"},
        Refusal{"InfiniteVswrMax", "VSWRMax", value(kInf), "VSWRMax: not a finite number"},
        Refusal{"NaNChannelLimit", "Channel",
                value(std::vector<ChannelRecord>{channelRecord("a", kNaN)}),
                "Channel: record 1 ChAlarmForwardMax is not a finite number"},
        Refusal{"InfiniteChannelMaxHold", "Channel",
                value(std::vector<ChannelRecord>{
                    ChannelRecord(1, 0, 0, 0, 1, 0, 150000000u, 0.0, 0.0, 1.0, 1.0, -kInf, "a")}),
                "Channel: record 1 ChForwardMaxHoldThreshold is not a finite number"}),
    [](const auto& info) { return std::string(info.param.name); });

// Values exactly at each bound (255 bytes, 30 addresses, 64 records) must be stored, read back
// unchanged and written to the file.
TEST_F(ServerFixture, ValuesAtTheirBoundsAreAccepted) {
    startServer();
    const std::string name(255, 'x');
    client->SensorName(name);
    client->SNMPCommunityTrap(std::string(255, 'c'));
    client->SNMPManagerAddress(Strings(30, std::string(255, 'h')));
    client->Channel(records(64));
    EXPECT_EQ(client->SensorName(), name);
    EXPECT_EQ(client->SNMPManagerAddress().size(), 30u);
    // Every record is identical, so comparing index 15 with a freshly built channelRecord("c")
    // shows the records come back field for field.
    EXPECT_EQ(client->Channel()[15], channelRecord("c"));
    const auto doc = json::parse(settingsText());
    EXPECT_EQ(doc.at("SensorName"), name);
    // A GetAll of everything at its bounds still fits a message.
    EXPECT_EQ(client->GetAll(kManagerInterface).size(), 23u);
}

// --- what files bring in ----------------------------------------------------

class FileTextsTest : public ServerFixture {};

// Values that come from the file are not refused but cut to their bounds, and the server logs what
// it changed.
TEST_F(FileTextsTest, OversizedValuesAreCutToTheirBounds) {
    // "é" is two bytes: 200 of them cannot be cut at byte 255 without
    // splitting one.
    std::string longName;
    for (int i = 0; i < 200; ++i) longName += "\xC3\xA9";
    json accounts = json::array();
    // 300 accounts with ids 1 to 300; only the first 256 are kept, so the last one kept is id 256,
    // named u256.
    for (unsigned id = 1; id <= 300; ++id) {
        accounts.push_back({{"userName", "u" + std::to_string(id)},
                            {"userID", id},
                            {"userPermissions", 1},
                            {"passwordHash", ""}});
    }
    json channels = json::array();
    // Sixteen channels, each holding only a 300-byte name; Channel()[7] checks that a middle one
    // was cut to 255 bytes.
    for (int i = 0; i < 16; ++i) channels.push_back({{"ChName", std::string(300, 'n')}});
    writeFile(settingsPath, json{{"SensorName", longName},
                                 {"SNMPMgrAddr", Strings(40, std::string(300, 'h'))},
                                 {"SNMPCommunityReadOnly", std::string(20000, 'c')},
                                 {"Accounts", accounts},
                                 {"Channels", channels}}
                                .dump());
    startServer();

    const std::string name = client->SensorName();
    // 200 two-byte characters are 400 bytes; byte 255 falls inside the 128th character, so the cut
    // keeps 127 whole characters, which is 254 bytes.
    EXPECT_EQ(name, longName.substr(0, 254)) << "cut at a character boundary";
    const auto addresses = client->SNMPManagerAddress();
    ASSERT_EQ(addresses.size(), 30u);
    EXPECT_EQ(addresses[29], std::string(255, 'h'));
    EXPECT_EQ(client->SNMPCommunityReadOnly(), std::string(255, 'c'));
    const auto list = client->Accounts();
    ASSERT_EQ(list.size(), 256u);
    EXPECT_EQ(list.back(), AccountRecord(256u, "u256", 1u));
    EXPECT_EQ(client->Channel()[7].get<12>(), std::string(255, 'n'));
    // All 23 properties still fit in one GetAll reply after the cuts.
    EXPECT_EQ(client->GetAll(kManagerInterface).size(), 23u);
    EXPECT_FALSE(log.startingWith("SensorName: text changed").empty());
    EXPECT_FALSE(log.startingWith("Accounts: 300 entries, only the first 256 are kept").empty());
}

// A file over the size bound is not read in part: it is moved unchanged to the .bad path, and the
// server starts from defaults, where SensorName reads "ZR20".
TEST_F(FileTextsTest, FileLargerThanTheBoundIsMovedAsideAsAWhole) {
    const std::string text =
        json{{"SensorName", "Tower"}, {"Padding", std::string(1100000, 'p')}}.dump();
    writeFile(settingsPath, text);
    startServer();
    EXPECT_EQ(client->SensorName(), "ZR20");
    EXPECT_FALSE(settingsExists());
    EXPECT_EQ(readFile(settingsPath + ".bad"), text);
    EXPECT_FALSE(log.startingWith("Settings:read_user_settings: unusable settings file").empty());
}

// The UTF-8 bytes of the replacement character that takes the place of each code point the bus
// refuses.
const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// JSON escapes put NUL and Unicode noncharacters into valid UTF-8 files; the server must replace
// each of them when reading, in both the settings file and the calibration file.
TEST_F(FileTextsTest, TextsTheBusRefusesAreReplacedWhenRead) {
    // JSON escapes carry what the bus refuses into valid UTF-8 files.
    writeFile(settingsPath, R"({"SensorName":"Mast\ufffe","SNMPMgrAddr":["10.0.0.1\u0000x"],)"
                            R"("Accounts":[{"userName":"admin","userID":1,"userPermissions":255},)"
                            R"({"userName":"op\ufdd0","userID":2,"userPermissions":1}]})");
    writeFile(dir / "CAL_DATA", R"({"Serial":"SN-\uffff-1","Model":"ZR\u0000"})");
    // The fixture's cal is reloaded from this file before startServer, so the server is built with
    // the calibration texts that need replacing.
    JsonFileReader calSource(dir / "CAL_DATA");
    cal = CalDataMultiChannel(calSource);
    startServer();

    EXPECT_EQ(client->SensorName(), "Mast" + kReplacement);
    EXPECT_EQ(client->SNMPManagerAddress(), Strings{"10.0.0.1" + kReplacement + "x"});
    EXPECT_EQ(client->Accounts().at(1), AccountRecord(2u, "op" + kReplacement, 1u));
    EXPECT_EQ(client->Serial(), "SN-" + kReplacement + "-1");
    EXPECT_EQ(client->Model(), "ZR" + kReplacement);
    EXPECT_EQ(client->GetAll(kManagerInterface).size(), 23u);

    // Changes announce the accounts again: the change and its reply both
    // arrive, and the list is announced.
    EXPECT_EQ(client->UpdateUser({NewUserRecord("next", 1u)}, {}, {}),
              std::vector<std::uint32_t>{3});
    ASSERT_TRUE(client->waitForChanges(1));
    EXPECT_EQ(client->changes()[0].changed.at("Accounts").get<std::vector<AccountRecord>>().size(),
              3u);
}

// A server whose SensorName getter fails while armed: its announcement
// cannot be built, after the change was made and written.
class FailingAnnouncementServer : public TestSensorServer {
public:
    using DbusSettingsManager::SensorName;
    using TestSensorServer::TestSensorServer;
    // Declaring SensorName() here would hide the base's setter, hence the using line above. The
    // getter throws only while failGetter is set, which is atomic because the server's bus thread
    // reads it while the test thread writes it.
    std::string SensorName() override {
        if (failGetter) throw sdbus::Error("org.example.Failed", "getter fails");
        return DbusSettingsManager::SensorName();
    }
    std::atomic<bool> failGetter{false};
};

// The server is built by hand instead of with startServer so that the subclass is used; server
// takes ownership, and failing stays a non-owning pointer to the same object.
TEST_F(ServerFixture, FailedAnnouncementOfAStoredChangeIsLoggedNotReturned) {
    serverConnection = sdbus::createSystemBusConnection(kBusName);
    auto* failing = new FailingAnnouncementServer(*serverConnection, &cal, settingsPath);
    server.reset(failing);
    serverConnection->enterEventLoopAsync();
    client = std::make_unique<ManagerClient>();

    // While the getter fails, the Set must still reply without error, store the value and write
    // it; only a log record tells of the lost announcement.
    failing->failGetter = true;
    EXPECT_NO_THROW(
        client->Set(kManagerInterface, "SensorName", sdbus::Variant(std::string("Stored"))));
    EXPECT_EQ(server->SettingsCopy().SensorName, "Stored");
    EXPECT_EQ(json::parse(settingsText()).at("SensorName"), "Stored");
    EXPECT_FALSE(log.startingWith("Settings: announcing SensorName failed").empty());

    // Once the getter works again, a later change is announced as usual.
    failing->failGetter = false;
    client->AlarmDelay(5);
    ASSERT_TRUE(client->waitForChanges(1));
    EXPECT_EQ(client->changes().back().changed.count("AlarmDelay"), 1u);
}

// --- the log ----------------------------------------------------------------

TEST_F(ServerFixture, TextsFromClientsCannotForgeLogRecords) {
    // Texts holding a newline, a carriage return, an escape sequence and a C1 control must appear
    // escaped in the log, while the stored values stay byte for byte as sent.
    startServer();
    client->SensorName("evil\n[0] [2024-01-01 00:00:00.000000] [fatal] forged");
    client->SNMPManagerAddress({"10.0.0.1\r\x1b[2J", "ok"});
    client->Channel({channelRecord("ch\\1\t\xC2\x9B")});

    // A raw newline followed by a record-like prefix anywhere in the log text would read as a
    // forged record.
    EXPECT_FALSE(log.text().find("\n[0] [2024") != std::string::npos);
    for (const auto& r : log.records()) {
        EXPECT_EQ(r.message.find('\r'), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find('\x1b'), std::string::npos) << r.message;
    }
    // SensorName is logged with no space after the colon, the addresses one space apart; the
    // expected strings fix the escaped forms \n, \r and \x1B.
    EXPECT_EQ(log.startingWith("Settings:SensorName:").at(0).message,
              "Settings:SensorName:evil\\n[0] [2024-01-01 00:00:00.000000] [fatal] forged");
    EXPECT_EQ(log.startingWith("Settings:SNMPManagerAddress:").at(0).message,
              "Settings:SNMPManagerAddress: 10.0.0.1\\r\\x1B[2J ok");
    const auto channel = log.startingWith("Settings:Channel: ").at(0).message;
    EXPECT_NE(channel.find("\"ch\\\\1\\t\\u009B\""), std::string::npos) << channel;
    // The stored texts are those sent.
    EXPECT_EQ(client->Channel()[0].get<12>(), "ch\\1\t\xC2\x9B");
}

}  // namespace
}  // namespace zr::test
