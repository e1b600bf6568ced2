// The settings document: defaults, legacy keys, fixed arrays and the file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Config.hpp"
#include "config/SettingsMultiChannel.hpp"
#include "support/TestSupport.hpp"

using zrx::multichannel::Channel;
using zrx::multichannel::DefaultChannels;
using zrx::multichannel::DefaultUserInputs;
using zrx::multichannel::SettingsMultiChannel;
using json = nlohmann::json;

namespace {

// Hands the reading constructor fixed text from read(), so each test can feed a document without
// touching the disk.
class TextSource : public JsonFileInterface {
public:
    explicit TextSource(std::string text) : text_(std::move(text)) {}
    std::string read() override { return text_; }

private:
    std::string text_;
};

// Every parse test goes through this, so the constructor sees the text exactly as given, including
// empty or malformed input.
SettingsMultiChannel Read(const std::string& text) {
    TextSource src(text);
    return SettingsMultiChannel(src);
}

// Builds a document whose only key is "Channels", holding count serialized channels numbered by
// index, so the tests can tell which elements were taken. For example, element 3 of
// ChannelsDoc(16, "c") is named "c3" with frequency 100000003.
std::string ChannelsDoc(int count, const std::string& name) {
    json arr = json::array();
    for (int i = 0; i < count; ++i) {
        Channel c;
        c.ChName = name + std::to_string(i);
        c.ChFrequency = 100000000u + static_cast<std::uint32_t>(i);
        json e;
        to_json(e, c);
        arr.push_back(e);
    }
    return json{{"Channels", arr}}.dump();
}

// Only SensorName differs between the two default sets the tests expect. The default constructor
// and text that is not exactly one JSON value give "ZR20", while a parsed value that lacks the
// keys gives "ZR30".
void ExpectDocumentDefaults(const SettingsMultiChannel& s, const std::string& name) {
    EXPECT_EQ(s.SensorName, name);
    EXPECT_EQ(s.Accounts, DefaultAccounts);
    EXPECT_EQ(s.AlarmEnable, AlarmEnable::disabled);
    EXPECT_EQ(s.AlarmStatus, AlarmStatus::unlatched);
    EXPECT_EQ(s.AlarmForwardMin, 0.0);
    EXPECT_EQ(s.AlarmForwardMax, 0.0);
    EXPECT_EQ(s.AlarmVSWRMin, 1.0);
    EXPECT_EQ(s.AlarmVSWRMax, 1.0);
    EXPECT_EQ(s.MinSignalThreshold, 0.5);
    EXPECT_EQ(s.PTT, LineMode::disabled);
    EXPECT_EQ(s.SNMPMgrAddr, DefaultManagerAddresses);
    EXPECT_EQ(s.SNMPCommunityReadOnly, "xkuafa");
    EXPECT_EQ(s.SNMPCommunityReadWrite, "xkuafa");
    EXPECT_EQ(s.SNMPCommunityTrap, "xkuafa");
    EXPECT_FALSE(s.SNMPTrapsEnabled);
    EXPECT_TRUE(s.SNMPSetsEnabled);
    EXPECT_EQ(s.AlarmDelay, 0);
    EXPECT_EQ(s.Channels, DefaultChannels);
    EXPECT_EQ(s.UserInputs, DefaultUserInputs);
}

TEST(SettingsDefaults, ResetAgainstMissingKeys) {
    ExpectDocumentDefaults(SettingsMultiChannel(), "ZR20");
    // An empty object parses, so every key is missing and each field takes its value from the
    // parsed-defaults path.
    ExpectDocumentDefaults(Read("{}"), "ZR30");
    // Not an object: every key missing.
    ExpectDocumentDefaults(Read("[1,2]"), "ZR30");
    ExpectDocumentDefaults(Read("null"), "ZR30");
    // Not exactly one JSON value: the reset defaults.
    ExpectDocumentDefaults(Read(""), "ZR20");
    ExpectDocumentDefaults(Read("{} {}"), "ZR20");
    ExpectDocumentDefaults(Read("{\"SensorName\":\"x\""), "ZR20");
    // Pins the single default manager address, which the SNMPMgrAddr fallback in a later test
    // compares against.
    ASSERT_EQ(DefaultManagerAddresses.size(), 1u);
    // Trailing whitespace after the one value still counts as exactly one value, so this takes the
    // parsed-defaults path ("ZR30") rather than the reset one.
    EXPECT_EQ(Read("{} \n\t").SensorName, "ZR30");
}

// The legacy boolean is consulted only when AlarmEnable is absent: true maps to report and false
// to disabled. A present AlarmEnable wins, even a null one, which gives disabled rather than the
// legacy value.
TEST(SettingsLegacy, AlarmEnabledOnlyWhenAlarmEnableMissing) {
    EXPECT_EQ(Read(R"({"AlarmEnabled":true})").AlarmEnable, AlarmEnable::report);
    EXPECT_EQ(Read(R"({"AlarmEnabled":false})").AlarmEnable, AlarmEnable::disabled);
    EXPECT_EQ(Read(R"({"AlarmEnable":"hca1","AlarmEnabled":true})").AlarmEnable, AlarmEnable::hca1);
    EXPECT_EQ(Read(R"({"AlarmEnable":null,"AlarmEnabled":true})").AlarmEnable,
              AlarmEnable::disabled);
    // Writing never emits the legacy key, so a read-then-write turns an old document into the
    // current form.
    EXPECT_EQ(SettingsDocumentText(Read(R"({"AlarmEnabled":true})")).find("AlarmEnabled"),
              std::string::npos);
}

// Channels is taken only as an array of at least 16 elements. Seventeen elements give the same
// channels as sixteen, so extras are ignored. An object or an empty array leaves all channels at
// their defaults.
TEST(SettingsChannels, FixedCountArrays) {
    // 15: all default, and element 15 is never read.
    EXPECT_EQ(Read(ChannelsDoc(15, "c")).Channels, DefaultChannels);
    const auto s16 = Read(ChannelsDoc(16, "c"));
    EXPECT_EQ(s16.Channels[15].ChName, "c15");
    const auto s17 = Read(ChannelsDoc(17, "c"));
    EXPECT_EQ(s17.Channels, s16.Channels);
    EXPECT_EQ(s17.Channels[0].ChFrequency, 100000000u);
    EXPECT_EQ(Read(R"({"Channels":{"a":1}})").Channels, DefaultChannels);
    EXPECT_EQ(Read(R"({"Channels":[]})").Channels, DefaultChannels);

    // UserInputs behaves the same way with two slots: a single element leaves the defaults, and
    // three elements fill the first two.
    EXPECT_EQ(Read(R"({"UserInputs":[{"UserInputSelect":1}]})").UserInputs, DefaultUserInputs);
    const auto in3 = Read(
        R"({"UserInputs":[{"UserInputSelect":1},{"UserInputSelect":2},{"UserInputSelect":3}]})");
    EXPECT_EQ(in3.UserInputs[0].UserInputSelect, 1);
    EXPECT_EQ(in3.UserInputs[1].UserInputSelect, 2);
}

TEST(SettingsChannels, ElementsOfWrongKindFallBackInside) {
    // A non-object element reads as a default channel, the rest as given.
    json doc = json::parse(ChannelsDoc(16, "c"));
    // Element 3 becomes a plain number while its neighbours stay valid channel objects.
    doc["Channels"][3] = 5;
    const auto s = Read(doc.dump());
    EXPECT_EQ(s.Channels[3], Channel());
    EXPECT_EQ(s.Channels[4].ChName, "c4");
}

// An empty Accounts array gives an empty list, not the defaults. Fields missing from an element
// take the account's own defaults, such as userName "user" and an empty hash. A non-array falls
// back to DefaultAccounts. A manager list with one non-string entry is dropped entirely in favour
// of the default list.
TEST(SettingsAccounts, ListReplacedAsAWhole) {
    const auto none = Read(R"({"Accounts":[]})");
    EXPECT_TRUE(none.Accounts.empty());
    const auto two = Read(R"({"Accounts":[{"userName":"a","userID":4},{"userID":9}]})");
    ASSERT_EQ(two.Accounts.size(), 2u);
    EXPECT_EQ(two.Accounts[0].userName, "a");
    EXPECT_EQ(two.Accounts[0].GetPasswordHash(), "");
    EXPECT_EQ(two.Accounts[1].userName, "user");
    EXPECT_EQ(Read(R"({"Accounts":{}})").Accounts, DefaultAccounts);
    EXPECT_EQ(Read(R"({"SNMPMgrAddr":["10.0.0.1",2]})").SNMPMgrAddr, DefaultManagerAddresses);
}

// Moves every document field off its default, including the first and last channel and both user
// inputs, so a round trip that lost any field would fail the equality check. The added account
// carries a password and sits at index 1, where the tests look for it.
SettingsMultiChannel Populated() {
    SettingsMultiChannel s;
    s.SensorName = "Mast 7";
    zrx::commonConfig::UserAccount op("op", 2, 12);
    op.SetPassword("pw");
    s.Accounts.push_back(op);
    s.AlarmEnable = AlarmEnable::hca2;
    s.AlarmStatus = AlarmStatus::latched;
    s.AlarmForwardMin = 1.5;
    s.AlarmForwardMax = 50.25;
    s.AlarmVSWRMin = 1.1;
    s.AlarmVSWRMax = 3.0;
    s.MinSignalThreshold = 0.75;
    s.PTT = LineMode::open;
    s.SNMPMgrAddr = {"10.1.2.3", "10.1.2.4"};
    s.SNMPCommunityReadOnly = "ro";
    s.SNMPCommunityReadWrite = "rw";
    s.SNMPCommunityTrap = "tr";
    s.SNMPTrapsEnabled = true;
    s.SNMPSetsEnabled = false;
    s.AlarmDelay = 1500;
    s.Channels[0].ChEnabled = true;
    s.Channels[0].ChPTT = LineMode::closed;
    s.Channels[0].ChPTTSelect = 4;
    s.Channels[15].ChName = "last";
    s.Channels[15].ChAlarmEnable = AlarmEnable::all;
    s.UserInputs[0].UserInputSelect = 1;
    s.UserInputs[1].UserInputSelect = 2;
    s.UserInputs[1].UserInputMode = LineMode::closed;
    s.UserInputs[1].UserAlarmEnable = AlarmEnable::report;
    return s;
}

// The text is compact, with no newlines and no space after a colon. Reading it back gives equal
// settings with the same password hash, and writing again reproduces identical bytes.
TEST(SettingsDocument, RoundTripByteForByte) {
    const SettingsMultiChannel s = Populated();
    const std::string text = SettingsDocumentText(s);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find(": "), std::string::npos);
    const SettingsMultiChannel back = Read(text);
    EXPECT_EQ(back, s);
    EXPECT_EQ(back.Accounts[1].GetPasswordHash(), s.Accounts[1].GetPasswordHash());
    EXPECT_TRUE(back.Accounts[1].CheckPassword("pw"));
    EXPECT_EQ(SettingsDocumentText(back), text);
    EXPECT_NE(back, SettingsMultiChannel());

    // The top-level keys, in byte order, and no others.
    const json j = json::parse(text);
    std::vector<std::string> keys;
    // Keys come back in document order, which must equal byte order. Uppercase sorts before
    // lowercase, so every "SNMP..." key precedes "SensorName".
    for (const auto& item : j.items()) keys.push_back(item.key());
    const std::vector<std::string> expect = {"Accounts",
                                             "AlarmDelay",
                                             "AlarmEnable",
                                             "AlarmForwardMax",
                                             "AlarmForwardMin",
                                             "AlarmStatus",
                                             "AlarmVSWRMax",
                                             "AlarmVSWRMin",
                                             "Channels",
                                             "MinSignalThreshold",
                                             "PTT",
                                             "SNMPCommunityReadOnly",
                                             "SNMPCommunityReadWrite",
                                             "SNMPCommunityTrap",
                                             "SNMPMgrAddr",
                                             "SNMPSetsEnabled",
                                             "SNMPTrapsEnabled",
                                             "SensorName",
                                             "UserInputs"};
    EXPECT_EQ(keys, expect);
    // Object keys inside the accounts are sorted too, so the text opens with Accounts and its
    // first account's passwordHash.
    EXPECT_EQ(text.rfind("{\"Accounts\":[{\"passwordHash\":", 0), 0u);
    EXPECT_EQ(j["Channels"].size(), 16u);
    EXPECT_EQ(j["UserInputs"].size(), 2u);
    // AlarmDelay is written as an unsigned number even though the field holds a signed value.
    EXPECT_TRUE(j["AlarmDelay"].is_number_unsigned());
}

TEST(SettingsDocument, AlarmDelayWrittenUnsignedReadSigned) {
    SettingsMultiChannel s;
    s.AlarmDelay = -1;
    const std::string text = SettingsDocumentText(s);
    // -1 is written as its 32-bit unsigned pattern, 4294967295, and reading that text gives -1
    // back.
    EXPECT_NE(text.find("\"AlarmDelay\":4294967295"), std::string::npos);
    EXPECT_EQ(Read(text).AlarmDelay, -1);
}

// Copying keeps runtime state such as measurements, alarm states and lastValue.
TEST(SettingsDocument, CopyCarriesRuntimeState) {
    SettingsMultiChannel s;
    s.Channels[2].SetMeasurement(4.0, 0.1, 1.2);
    s.Channels[2].forwardMaxAlarm.state = true;
    s.UserInputs[1].lastValue = 1;
    const SettingsMultiChannel copy(s);
    EXPECT_EQ(copy.Channels[2].forward, 4.0);
    EXPECT_TRUE(copy.Channels[2].forwardMaxAlarm.state);
    EXPECT_EQ(copy.UserInputs[1].lastValue, 1);
    // Reading gives new channels and inputs.
    SettingsMultiChannel read = s;
    // Reading into an existing object replaces its channels and inputs with freshly read ones, so
    // their runtime fields drop back to zero.
    from_json(json::parse(SettingsDocumentText(s)), read);
    EXPECT_EQ(read.Channels[2].forward, 0.0);
    EXPECT_EQ(read.UserInputs[1].lastValue, 0);
}

// The write replaces the existing file, sets its mode to 0600, and stores exactly
// SettingsDocumentText. Reading the file back through JsonFileReader yields equal settings, and a
// path inside a missing directory throws std::runtime_error.
TEST(SettingsFile, WrittenForOwnerOnlyAndReadBack) {
    zr::test::TempDir dir;
    const std::string path = dir / "settings_file.json";
    zr::test::writeFile(path, "old");
    ::chmod(path.c_str(), 0644);
    const SettingsMultiChannel s = Populated();
    WriteSettingsDocument(path, s);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(zr::test::readFile(path), SettingsDocumentText(s));
    JsonFileReader reader(path);
    EXPECT_EQ(SettingsMultiChannel(reader), s);

    EXPECT_THROW(WriteSettingsDocument(dir / "missing/dir/x.json", s), std::runtime_error);
}

// A missing file does not throw; it gives the same reset defaults as unparseable text.
TEST(SettingsFile, MissingFileGivesResetDefaults) {
    zr::test::TempDir dir;
    JsonFileReader reader(dir / "none.json");
    ExpectDocumentDefaults(SettingsMultiChannel(reader), "ZR20");
}

}  // namespace
