/*
 * Implements the login account: its constructors, argon2id hashing and verification through
 * libsodium, the bus record without the hash, and JSON conversion. libsodium is initialised on the
 * first hash or check, once per process; if that fails, every SetPassword throws and every
 * CheckPassword returns false. Hashing and checking both stop the password at its first NUL, so
 * they always see the same bytes.
 */
#include "config/UserConfig.hpp"

#include <sodium.h>
#include <cstring>
#include <stdexcept>

#include "Config.hpp"
#include "Logger.hpp"

namespace zrx::commonConfig {

namespace {

// One pass of argon2id; together with kMemLimit this is the cost written into each new hash
// string, and verification reads the cost back from the stored string.
constexpr unsigned long long kOpsLimit = 1;
constexpr std::size_t kMemLimit = 33554432;  // 32 MiB

// sodium_init once for the process; the static makes it thread-safe.
bool SodiumReady() {
    // sodium_init returns 1 when the library was already initialised, which also counts as ready;
    // only -1 means failure.
    static const int rc = sodium_init();
    return rc >= 0;
}

}  // namespace

UserAccount::UserAccount() : passwordHash(DefaultPasswordHash), userPermissions(255) {}

UserAccount::UserAccount(const std::string& name, std::uint32_t id)
    : UserAccount(name, id, 255, DefaultPasswordHash) {}

UserAccount::UserAccount(const std::string& name, std::uint32_t id, std::uint32_t permissions)
    : UserAccount(name, id, permissions, DefaultPasswordHash) {}

UserAccount::UserAccount(const std::string& name, std::uint32_t id, std::uint32_t permissions,
                         const std::string& hash)
    : passwordHash(hash), userName(name), userID(id), userPermissions(permissions) {}

void UserAccount::ResetToDefault() {
    userName = DefaultUserName;
    userID = 1;
    passwordHash = DefaultPasswordHash;
    userPermissions = 255;
}

void UserAccount::SetPassword(const std::string& password) {
    char out[crypto_pwhash_STRBYTES];
    // The password ends at its first NUL, as clients have always sent it.
    const char* pw = password.c_str();
    if (!SodiumReady() || crypto_pwhash_str_alg(out, pw, std::strlen(pw), kOpsLimit, kMemLimit,
                                                crypto_pwhash_ALG_ARGON2ID13) != 0) {
        LOG(trace) << "Unable to generate password hash";
        throw std::runtime_error("Failed to create hashed password");
    }
    // The library NUL-terminates out, so only the hash text is copied.
    passwordHash = out;
}

bool UserAccount::CheckPassword(const std::string& password) const {
    if (passwordHash.empty() || !SodiumReady()) return false;
    const char* pw = password.c_str();
    // The cost and salt come from the stored string, so hashes made with other limits still
    // verify.
    return crypto_pwhash_str_verify(passwordHash.c_str(), pw, std::strlen(pw)) == 0;
}

AccountRecord UserAccount::ToAccountRecord() const {
    return AccountRecord{userID, userName, userPermissions};
}

bool UserAccount::operator==(const UserAccount& o) const {
    return userName == o.userName && passwordHash == o.passwordHash && userID == o.userID &&
           userPermissions == o.userPermissions;
}

void from_json(const nlohmann::json& j, UserAccount& account) {
    // Read into a fresh account and assigned at the end, so if reading one key throws, the target
    // is left untouched.
    UserAccount a;
    check_add_json(j, a.userName, "userName", std::string("user"));
    check_add_json(j, a.userID, "userID", std::uint32_t{0});
    check_add_json(j, a.userPermissions, "userPermissions", std::uint32_t{0});
    check_add_json(j, a.passwordHash, "passwordHash", std::string());
    account = a;
}

void to_json(nlohmann::json& j, const UserAccount& a) {
    j = nlohmann::json::object();
    j["userName"] = a.userName;
    j["passwordHash"] = a.passwordHash;
    // Widened so the document holds plain unsigned numbers.
    j["userID"] = static_cast<std::uint64_t>(a.userID);
    j["userPermissions"] = static_cast<std::uint64_t>(a.userPermissions);
}

}  // namespace zrx::commonConfig
