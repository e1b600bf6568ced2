// UpdateUser and SubmitPassword over the bus: the list rules, every error
// name and text, and that no password hash ever leaves the service.

#include <nlohmann/json.hpp>
#include <thread>

#include "Config.hpp"
#include "DbusFixture.hpp"

namespace zr::test {
namespace {

using Ids = std::vector<std::uint32_t>;
using NewUsers = std::vector<NewUserRecord>;
using Modded = std::vector<AccountRecord>;

// Each test starts with the server running and only the administrator account, ID 1.
class AccountsTest : public ServerFixture {
protected:
    void SetUp() override { startServer(); }

    // Accounts 1 (admin) and 2..n.
    void addUsers(const std::vector<std::string>& names) {
        // Every added user gets permissions 10, and the single signal the update sends is waited
        // for and cleared, so later checks see only their own changes; addUsers({"a","b"}) leaves
        // IDs 1, 2 and 3.
        NewUsers users;
        for (const auto& n : names) users.emplace_back(n, 10u);
        client->UpdateUser(users, {}, {});
        client->waitForChanges(1);
        client->clearChanges();
    }

    std::vector<std::uint32_t> ids() {
        std::vector<std::uint32_t> out;
        // Field 0 of each record is the account ID, as in AccountRecord(1u, "admin", 255u).
        for (const auto& a : client->Accounts()) out.push_back(a.get<0>());
        return out;
    }
};

TEST_F(AccountsTest, AddingTwoUsersGivesConsecutiveIdsWithTheDefaultPassword) {
    // New IDs follow the order of the list, counting on from the largest existing ID: admin is 1,
    // so "op" gets 2 and "viewer" 3.
    EXPECT_EQ(client->UpdateUser({NewUserRecord("op", 3u), NewUserRecord("viewer", 1u)}, {}, {}),
              (Ids{2, 3}));
    EXPECT_EQ(client->Accounts(),
              (Modded{AccountRecord(1u, "admin", 255u), AccountRecord(2u, "op", 3u),
                      AccountRecord(3u, "viewer", 1u)}));
    // Hashes are read from the server's settings copy, since the bus records carry none; every
    // account, the administrator included, still has the default.
    for (const auto& account : server->SettingsCopy().Accounts) {
        EXPECT_EQ(account.GetPasswordHash(), DefaultPasswordHash);
    }
    ASSERT_TRUE(client->waitForChanges(1));
    const auto change = client->changes().at(0);
    // The announced list is the same as what the property returns afterwards.
    EXPECT_EQ(change.changed.at("Accounts").get<Modded>(), client->Accounts());
    // The file is written with all three accounts; index 2 is the third, the last one added.
    const auto doc = nlohmann::json::parse(settingsText());
    EXPECT_EQ(doc.at("Accounts").size(), 3u);
    EXPECT_EQ(doc.at("Accounts").at(2).at("userName"), "viewer");
}

TEST_F(AccountsTest, ModifyChangesNameAndPermissionsButKeepsIdAndPassword) {
    addUsers({"op"});
    // Mode 1 sets the password and answers 3; mode 0 checks it and answers 1 on a match.
    ASSERT_EQ(client->SubmitPassword("op-pass", 1, 2), 3);
    EXPECT_EQ(client->UpdateUser({}, {AccountRecord(2u, "operator", 77u)}, {}), Ids{});
    EXPECT_EQ(client->Accounts().at(1), AccountRecord(2u, "operator", 77u));
    // Changing the name and permissions of ID 2 leaves the password set before it in place.
    EXPECT_EQ(client->SubmitPassword("op-pass", 0, 2), 1);
}

TEST_F(AccountsTest, RemoveKeepsTheOrderOfTheOthers) {
    addUsers({"a", "b", "c"});
    // With IDs 1 to 4, removing 3 leaves the others in their order, and no ID is renumbered.
    client->UpdateUser({}, {}, {3});
    EXPECT_EQ(ids(), (Ids{1, 2, 4}));
}

TEST_F(AccountsTest, RemovingTheSecondOfTwoLeavesTheAdministrator) {
    addUsers({"op"});
    client->UpdateUser({}, {}, {2});
    EXPECT_EQ(ids(), Ids{1});
}

TEST_F(AccountsTest, NewIdsAreCountedBeforeTheRemoval) {
    addUsers({"a", "b"});  // 1, 2, 3
    // Adding and removing in one call: the largest ID is 3 before the removal, so the new user
    // gets 4 and not the freed 3.
    EXPECT_EQ(client->UpdateUser({NewUserRecord("c", 1u)}, {}, {3}), Ids{4});
    EXPECT_EQ(ids(), (Ids{1, 2, 4}));
}

TEST_F(AccountsTest, EmptyRequestStillWritesAndAnnounces) {
    // Even an empty request writes the file (only the administrator) and sends a signal carrying
    // Accounts.
    EXPECT_EQ(client->UpdateUser({}, {}, {}), Ids{});
    ASSERT_TRUE(client->waitForChanges(1));
    EXPECT_EQ(client->changes().at(0).changed.count("Accounts"), 1u);
    EXPECT_EQ(nlohmann::json::parse(settingsText()).at("Accounts").size(), 1u);
}

// One refused request: names added beforehand, the three lists sent, and the expected error text.
struct UpdateError {
    const char* name;
    std::vector<std::string> existing;  // added before, IDs 2...
    NewUsers newUsers;
    Modded modded;
    Ids removed;
    std::string message;
};

class UpdateUserErrorTest : public AccountsTest,
                            public ::testing::WithParamInterface<UpdateError> {};

TEST_P(UpdateUserErrorTest, RefusesTheWholeRequest) {
    const auto& c = GetParam();
    if (!c.existing.empty()) addUsers(c.existing);
    // The snapshots are taken after addUsers has cleared its signal, so any change seen later
    // comes from the refused request.
    const auto before = client->Accounts();
    const auto fileBefore = settingsText();
    try {
        client->UpdateUser(c.newUsers, c.modded, c.removed);
        FAIL() << "accepted";
    } catch (const sdbus::Error& e) {
        EXPECT_EQ(e.getName(), "com.quorv.Sensor.zr20.Manager.UpdateUser");
        EXPECT_EQ(e.getMessage(), c.message);
    }
    EXPECT_EQ(client->Accounts(), before);
    EXPECT_EQ(settingsText(), fileBefore);
    // The 50 ms pause gives a late signal time to arrive before the check that none came.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(client->changes().empty());
}

// Every case has the same error name and differs only in its text. With two accounts, removing two
// IDs is refused, since one must remain. 257 copies of one name fail on the list bound and not as
// duplicates. In the last case the add of "fresh" passes its checks, yet the request still fails
// on the administrator and neither the add nor the removal of ID 2 is applied.
INSTANTIATE_TEST_SUITE_P(
    Errors, UpdateUserErrorTest,
    ::testing::Values(
        UpdateError{"DuplicateNewNames",
                    {},
                    {NewUserRecord("x", 1u), NewUserRecord("x", 1u)},
                    {},
                    {},
                    "UpdateUsers addUsers called with duplicate user names"},
        UpdateError{"DuplicateNewNamesOtherPermissions",
                    {},
                    {NewUserRecord("y", 1u), NewUserRecord("x", 2u), NewUserRecord("x", 3u)},
                    {},
                    {},
                    "UpdateUsers addUsers called with duplicate user names"},
        UpdateError{
            "NewNameExists",
            {},
            {NewUserRecord("admin", 1u)},
            {},
            {},
            "UpdateUsers addUsers called with username that matches an existing username:admin"},
        UpdateError{"ModifyAdministrator",
                    {"op"},
                    {},
                    {AccountRecord(2u, "op2", 1u), AccountRecord(1u, "root", 255u)},
                    {},
                    "UpdateUsers moddedUsers cannot modify default admin acct"},
        UpdateError{"ModifyDuplicateName",
                    {"a", "b"},
                    {},
                    {AccountRecord(2u, "same", 1u), AccountRecord(3u, "same", 1u)},
                    {},
                    "UpdateUsers moddedUsers called with duplicate username:same"},
        UpdateError{"ModifyUnknownId",
                    {},
                    {},
                    {AccountRecord(9u, "ghost", 1u)},
                    {},
                    "UpdateUsers moddedUsers called with id that doesn't exist:9"},
        UpdateError{
            "RemoveMoreThanThereAre",
            {"op"},
            {},
            {},
            {2, 3},
            "UpdateUsers removedUsers called with more ID's than accounts; At least one account "
            "must exist."},
        UpdateError{"RemoveAdministrator",
                    {"a", "b"},
                    {},
                    {},
                    {1},
                    "UpdateUsers removedUsers called with an invalid ID"},
        UpdateError{"RemoveUnknown",
                    {"a"},
                    {},
                    {},
                    {7},
                    "UpdateUsers removedUsers called with an invalid ID"},
        // The bounds come before every other check.
        UpdateError{"TooManyNewUsers",
                    {},
                    NewUsers(257, NewUserRecord("same", 1u)),
                    {},
                    {},
                    "UpdateUsers called with more than 256 records in one list"},
        UpdateError{"TooManyRemovedIds",
                    {"a"},
                    {},
                    {},
                    Ids(257, 2u),
                    "UpdateUsers called with more than 256 records in one list"},
        UpdateError{"NewNameTooLong",
                    {},
                    {NewUserRecord(std::string(256, 'n'), 1u)},
                    {},
                    {},
                    "UpdateUsers called with a user name longer than 255 bytes"},
        UpdateError{"ModifiedNameTooLong",
                    {"a"},
                    {},
                    {AccountRecord(2u, std::string(256, 'n'), 1u)},
                    {},
                    "UpdateUsers called with a user name longer than 255 bytes"},
        // The checks of the new users come first; nothing of the valid part
        // of a request is applied.
        UpdateError{"FirstFailingCheckWins",
                    {"a"},
                    {NewUserRecord("fresh", 1u)},
                    {AccountRecord(1u, "root", 255u)},
                    {2},
                    "UpdateUsers moddedUsers cannot modify default admin acct"}),
    [](const auto& info) { return std::string(info.param.name); });

// 254 names and the administrator make 255 accounts. "last" gets ID 256 and brings the count to
// 256, the most allowed, so the next add is refused. Removing ID 2 in the same call keeps the
// count at 256, and the new ID is 257, one past the largest.
TEST_F(AccountsTest, AccountCountIsBounded) {
    std::vector<std::string> names;
    for (int i = 0; i < 254; ++i) names.push_back("u" + std::to_string(i));
    addUsers(names);  // 255 accounts
    EXPECT_EQ(client->UpdateUser({NewUserRecord("last", 1u)}, {}, {}), Ids{256});
    try {
        client->UpdateUser({NewUserRecord("one-too-many", 1u)}, {}, {});
        FAIL() << "accepted";
    } catch (const sdbus::Error& e) {
        EXPECT_EQ(e.getName(), "com.quorv.Sensor.zr20.Manager.UpdateUser");
        EXPECT_EQ(e.getMessage(), "UpdateUsers addUsers: at most 256 accounts");
    }
    EXPECT_EQ(client->Accounts().size(), 256u);
    // Removing one in the same call makes room.
    EXPECT_EQ(client->UpdateUser({NewUserRecord("one-too-many", 1u)}, {}, {2}), Ids{257});
}

// 1025 bytes are refused and leave the stored hash as it was, while exactly 1024 are accepted, set
// and checked.
TEST_F(AccountsTest, LongPasswordIsRefused) {
    try {
        client->SubmitPassword(std::string(1025, 'p'), 1, 1);
        FAIL() << "accepted";
    } catch (const sdbus::Error& e) {
        EXPECT_EQ(e.getName(), "com.quorv.Sensor.zr20.Manager.SubmitPassword");
        EXPECT_EQ(e.getMessage(), "SubmitPassword called with a password longer than 1024 bytes");
    }
    EXPECT_EQ(server->SettingsCopy().Accounts[0].GetPasswordHash(), DefaultPasswordHash);
    EXPECT_EQ(client->SubmitPassword(std::string(1024, 'p'), 1, 1), 3);
    EXPECT_EQ(client->SubmitPassword(std::string(1024, 'p'), 0, 1), 1);
}

// IDs read from a file may stand anywhere: new ones must never wrap around
// to IDs that are taken (or to 0 and 1).
class AccountIdsTest : public ServerFixture {
protected:
    // Writes a settings file with the administrator (ID 1) and one account "top" with the given
    // ID, both with an empty hash, before the server starts, so the server reads them.
    void startWithLargestId(std::uint32_t id) {
        writeFile(settingsPath, nlohmann::json{{"Accounts",
                                                {{{"userName", "admin"},
                                                  {"userID", 1},
                                                  {"userPermissions", 255},
                                                  {"passwordHash", ""}},
                                                 {{"userName", "top"},
                                                  {"userID", id},
                                                  {"userPermissions", 1},
                                                  {"passwordHash", ""}}}}}
                                    .dump());
        startServer();
    }
};

TEST_F(AccountIdsTest, NoIdLeftAboveTheLargestRefusesToAdd) {
    // 4294967295 is the largest 32-bit value, so no greater ID is left, and the add is refused
    // rather than wrapping around.
    startWithLargestId(4294967295u);
    const auto before = client->Accounts();
    try {
        client->UpdateUser({NewUserRecord("next", 1u)}, {}, {});
        FAIL() << "accepted";
    } catch (const sdbus::Error& e) {
        EXPECT_EQ(e.getName(), "com.quorv.Sensor.zr20.Manager.UpdateUser");
        EXPECT_EQ(e.getMessage(), "UpdateUsers addUsers: no account ID left above 4294967295");
    }
    EXPECT_EQ(client->Accounts(), before);
    // Once that account is gone, IDs count on from the largest again.
    EXPECT_EQ(client->UpdateUser({}, {}, {4294967295u}), Ids{});
    EXPECT_EQ(client->UpdateUser({NewUserRecord("next", 1u)}, {}, {}), Ids{2});
}

TEST_F(AccountIdsTest, TheLastFreeIdIsStillGiven) {
    // Only 4294967295 is left above the largest: two new users are refused as a whole, while one
    // gets that last ID.
    startWithLargestId(4294967294u);
    EXPECT_THROW(client->UpdateUser({NewUserRecord("a", 1u), NewUserRecord("b", 1u)}, {}, {}),
                 sdbus::Error);
    EXPECT_EQ(client->Accounts().size(), 2u);
    EXPECT_EQ(client->UpdateUser({NewUserRecord("a", 1u)}, {}, {}), Ids{4294967295u});
}

TEST_F(AccountsTest, SubmitPasswordSetsAndChecks) {
    addUsers({"op"});
    EXPECT_EQ(client->SubmitPassword("n3w-pass", 1, 2), 3);
    EXPECT_EQ(client->SubmitPassword("n3w-pass", 0, 2), 1);
    EXPECT_EQ(client->SubmitPassword("n3w-pasS", 0, 2), 0);
    const auto stored = server->SettingsCopy().Accounts.at(1).GetPasswordHash();
    // rfind from position 0 tests for a prefix: the stored hash starts with the argon2id
    // parameters, and the file holds the same text.
    EXPECT_EQ(stored.rfind("$argon2id$v=19$m=32768,t=1,p=1$", 0), 0u) << stored;
    EXPECT_EQ(nlohmann::json::parse(settingsText()).at("Accounts").at(1).at("passwordHash"),
              stored);
    // A password set announces nothing: the records carry no hash.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(client->changes().empty());
}

TEST_F(AccountsTest, SubmitPasswordErrors) {
    struct Case {
        std::uint8_t mode;
        std::uint32_t id;
        std::string message;
    };
    // Unknown ID 7 fails in modes 0 and 1. Mode 2 with the existing ID 1 fails on the mode, and
    // mode 255 with the unknown ID 7 also reports the mode, so the mode is checked before the ID.
    for (const auto& c : {Case{0, 7, "No entry with corresponding id: 7 stored"},
                          Case{1, 7, "No entry with corresponding id: 7 stored"},
                          Case{2, 1, "SubmitPassword called invalid mode code: 2"},
                          Case{255, 7, "SubmitPassword called invalid mode code: 255"}}) {
        try {
            client->SubmitPassword("whatever", c.mode, c.id);
            ADD_FAILURE() << "accepted mode " << int(c.mode);
        } catch (const sdbus::Error& e) {
            EXPECT_EQ(e.getName(), "com.quorv.Sensor.zr20.Manager.SubmitPassword");
            EXPECT_EQ(e.getMessage(), c.message);
        }
    }
    // No failed call writes the settings file, and nothing in this test succeeds, so it still does
    // not exist.
    EXPECT_FALSE(settingsExists());
}

TEST_F(AccountsTest, NoPasswordHashAppearsOnTheBus) {
    addUsers({"op"});
    ASSERT_EQ(client->SubmitPassword("n3w-pass", 1, 2), 3);
    // busctl queries the service from a separate process, so its output shows what is sent over
    // the bus, not what the proxy decodes.
    const auto all =
        runCommand({"busctl", "--system", "call", kBusName, kObjectPath,
                    "org.freedesktop.DBus.Properties", "GetAll", "s", kManagerInterface},
                   false);
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.out.find("\"op\""), std::string::npos) << all.out;
    EXPECT_EQ(all.out.find("argon2"), std::string::npos) << all.out;
    const auto accounts = runCommand({"busctl", "--system", "get-property", kBusName, kObjectPath,
                                      kManagerInterface, "Accounts"},
                                     false);
    // The exact text shows each record has only ID, name and permissions: "op" with ID 2 and the
    // permissions 10 that addUsers gives, and no hash anywhere.
    EXPECT_EQ(accounts.out, "a(usu) 2 1 \"admin\" 255 2 \"op\" 10\n");
}

}  // namespace
}  // namespace zr::test
