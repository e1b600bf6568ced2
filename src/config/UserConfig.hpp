#pragma once
// One login account. The password is kept only as a libsodium argon2id hash
// string; the service stores the permission word for its clients and never
// interprets it.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "IConfig.hpp"
#include "config/Records.hpp"

namespace zrx::commonConfig {

class UserAccount : private IConfig {
public:
    // Name empty, ID 0, permissions 255, the default password hash.
    UserAccount();
    UserAccount(const std::string& userName, std::uint32_t userID);
    UserAccount(const std::string& userName, std::uint32_t userID, std::uint32_t userPermissions);
    UserAccount(const std::string& userName, std::uint32_t userID, std::uint32_t userPermissions,
                const std::string& passwordHash);
    ~UserAccount() override = default;
    UserAccount(const UserAccount&) = default;
    UserAccount& operator=(const UserAccount&) = default;

    // The default administrator: "admin", ID 1, 255, the default hash.
    void ResetToDefault();
    // argon2id, 32 MiB, one pass. Throws std::runtime_error "Failed to create
    // hashed password" when the library fails; the old hash then stays.
    void SetPassword(const std::string& password);
    // False for a wrong password and for an empty or malformed hash.
    bool CheckPassword(const std::string& password) const;
    std::string GetPasswordHash() const { return passwordHash; }

    // (usu) without the hash, and the reverse direction of its name and
    // permissions is left to the account methods.
    AccountRecord ToAccountRecord() const;

    bool operator==(const UserAccount& other) const;
    bool operator!=(const UserAccount& other) const { return !(*this == other); }

private:
    std::string passwordHash;

public:
    std::string userName;
    std::uint32_t userID = 0;
    std::uint32_t userPermissions = 255;

    friend void from_json(const nlohmann::json& j, UserAccount& account);
    friend void to_json(nlohmann::json& j, const UserAccount& account);
};

// A missing key leaves: hash "", name "user", ID 0, permissions 0.
void from_json(const nlohmann::json& j, UserAccount& account);
void to_json(nlohmann::json& j, const UserAccount& account);

}  // namespace zrx::commonConfig
