// User accounts: argon2id hashing, the defaults and the JSON form.

#include <gtest/gtest.h>

#include "Config.hpp"
#include "config/UserConfig.hpp"

using zrx::commonConfig::UserAccount;
using json = nlohmann::json;

namespace {

// The factory password that README names for the "admin" account.
constexpr const char* kFactoryPassword = "zr20-admin";

// Hashes use argon2id with 32768 KiB memory, one pass and one lane. The string is the 31-character
// prefix, a 22-character salt (16 bytes in unpadded base64), a dollar sign and a 43-character
// digest (32 bytes), 97 characters in all.
TEST(AccountHash, SetAndCheckWithTheLimits) {
    UserAccount a("op", 2, 3);
    a.SetPassword("s3cret-pw");
    const std::string h = a.GetPasswordHash();
    EXPECT_EQ(h.rfind("$argon2id$v=19$m=32768,t=1,p=1$", 0), 0u) << h;
    // 22-character salt and 43-character digest, unpadded.
    const std::string rest = h.substr(31);
    const auto dollar = rest.find('$');
    EXPECT_EQ(dollar, 22u);
    EXPECT_EQ(rest.size() - dollar - 1, 43u);
    EXPECT_EQ(h.size(), 97u);

    EXPECT_TRUE(a.CheckPassword("s3cret-pw"));
    EXPECT_FALSE(a.CheckPassword("s3cret-pX"));
    EXPECT_FALSE(a.CheckPassword(""));
    EXPECT_FALSE(a.CheckPassword(kFactoryPassword));
}

// Both accounts start equal since they share the default hash. Each SetPassword call salts afresh,
// and equality includes the hash, so the accounts then differ while each still checks its
// password.
TEST(AccountHash, SaltMakesEqualPasswordsUnequalAccounts) {
    UserAccount a("op", 2, 3);
    UserAccount b("op", 2, 3);
    EXPECT_EQ(a, b);
    a.SetPassword("same");
    b.SetPassword("same");
    EXPECT_NE(a.GetPasswordHash(), b.GetPasswordHash());
    EXPECT_NE(a, b);
    EXPECT_TRUE(b.CheckPassword("same"));
}

// Only the bytes before the first NUL are hashed and checked, so anything after it is ignored.
TEST(AccountHash, PasswordEndsAtFirstNul) {
    UserAccount a;
    a.SetPassword(std::string("abc\0def", 7));
    EXPECT_TRUE(a.CheckPassword("abc"));
    EXPECT_TRUE(a.CheckPassword(std::string("abc\0xyz", 7)));
}

// An empty, truncated or other-scheme hash never verifies, not even against an empty password or
// its own text.
TEST(AccountHash, MalformedHashNeverMatches) {
    for (const char* hash : {"", "x", "$argon2id$v=19$m=32768,t=1,p=1$", "$2y$10$abcdef"}) {
        UserAccount a("u", 5, 0, hash);
        EXPECT_FALSE(a.CheckPassword("")) << hash;
        EXPECT_FALSE(a.CheckPassword(hash)) << hash;
    }
}

// DefaultAccount is admin with ID 1 and every permission bit. The three-argument constructor takes
// permissions and the default hash, and the two-argument and default constructors give 255.
// ResetToDefault restores the name and ID as well as the hash.
TEST(AccountDefaults, FactoryLoginAndConstructors) {
    EXPECT_EQ(DefaultPasswordHash.rfind("$argon2id$v=19$m=32768,t=1,p=1$", 0), 0u);
    EXPECT_EQ(DefaultPasswordHash.size(), 97u);
    EXPECT_TRUE(DefaultAccount.CheckPassword(kFactoryPassword));
    EXPECT_EQ(DefaultAccount.userName, "admin");
    EXPECT_EQ(DefaultAccount.userID, 1u);
    EXPECT_EQ(DefaultAccount.userPermissions, 255u);
    ASSERT_EQ(DefaultAccounts.size(), 1u);
    EXPECT_EQ(DefaultAccounts[0], DefaultAccount);

    const UserAccount three("new", 4, 7);
    EXPECT_TRUE(three.CheckPassword(kFactoryPassword));
    EXPECT_EQ(three.userPermissions, 7u);
    const UserAccount two("two", 5);
    EXPECT_EQ(two.userPermissions, 255u);
    EXPECT_EQ(two.GetPasswordHash(), DefaultPasswordHash);
    const UserAccount none;
    EXPECT_EQ(none.userName, "");
    EXPECT_EQ(none.userID, 0u);
    EXPECT_EQ(none.userPermissions, 255u);

    UserAccount changed("x", 9, 1);
    changed.SetPassword("other");
    changed.ResetToDefault();
    EXPECT_EQ(changed, DefaultAccount);
}

// The record holds ID, name and permissions, in that order.
TEST(AccountRecordTest, CarriesNoHash) {
    const UserAccount a("op", 3, 17);
    EXPECT_EQ(a.ToAccountRecord(), (AccountRecord{3, "op", 17}));
}

// Missing keys give name user, ID 0, permissions 0 and an empty hash, unlike the default
// constructor. An empty hash rejects every password.
TEST(AccountJson, MissingKeysAndRoundTrip) {
    UserAccount a;
    from_json(json::parse("{}"), a);
    EXPECT_EQ(a.userName, "user");
    EXPECT_EQ(a.userID, 0u);
    EXPECT_EQ(a.userPermissions, 0u);
    EXPECT_EQ(a.GetPasswordHash(), "");

    from_json(json::parse(R"({"userName":"bob"})"), a);
    EXPECT_EQ(a.userName, "bob");
    EXPECT_EQ(a.GetPasswordHash(), "");
    EXPECT_FALSE(a.CheckPassword(""));
    EXPECT_FALSE(a.CheckPassword(kFactoryPassword));

    json j;
    to_json(j, DefaultAccount);
    // Keys are written in sorted order.
    EXPECT_EQ(j.dump(), "{\"passwordHash\":\"" + DefaultPasswordHash +
                            "\",\"userID\":1,\"userName\":\"admin\",\"userPermissions\":255}");
    UserAccount back;
    from_json(j, back);
    EXPECT_EQ(back, DefaultAccount);

    // Values of the wrong type fall back to the missing-key defaults, but a floating permission
    // value is accepted and truncated, 3.9 to 3.
    from_json(json::parse(R"({"userName":1,"userID":"2","userPermissions":3.9})"), back);
    EXPECT_EQ(back.userName, "user");
    EXPECT_EQ(back.userID, 0u);
    EXPECT_EQ(back.userPermissions, 3u);
}

}  // namespace
