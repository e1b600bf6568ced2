#include "EngineState.hpp"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "TextSafety.hpp"

namespace enginestate {

namespace {

// RFC 3414: snmpEngineBoots stays at its ceiling instead of wrapping.
constexpr unsigned long kMaxBoots = 2147483647UL;
// RFC 3411: an engine ID has 5 to 32 octets.
constexpr std::size_t kMinEngineId = 5;
constexpr std::size_t kMaxEngineId = 32;

std::string persistentFile(const std::string& appName) {
    return std::string(get_persistent_directory()) + "/" + appName + ".conf";
}

// A random engine ID in the enterprise format of RFC 3411: our enterprise
// number with the top bit set, format 5 (octets), twelve random octets.
std::vector<u_char> newEngineId() {
    std::vector<u_char> id{0x80, 0x00, 0x7E, 0xD9, 0x05};  // 32473
    std::random_device random;
    while (id.size() < 17) id.push_back(static_cast<u_char>(random() & 0xFF));
    return id;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string hex(const u_char* bytes, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text = "0x";
    for (std::size_t i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

// The octets of "0x..." text; empty when it is not such text.
std::vector<u_char> fromHex(const std::string& text) {
    std::vector<u_char> bytes;
    if (text.size() < 2 || text.compare(0, 2, "0x") != 0 || text.size() % 2 != 0) return bytes;
    for (std::size_t i = 2; i < text.size(); i += 2) {
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) return {};
        bytes.push_back(static_cast<u_char>(high * 16 + low));
    }
    return bytes;
}

// The engine ID as stored in the persistent file ("oldEngineID 0x..."), or
// empty.
std::string storedEngineId(const std::string& appName) {
    std::ifstream in(persistentFile(appName));
    std::string line, id;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, value;
        if (words >> key >> value && key == "oldEngineID") id = value;
    }
    return id;
}

}  // namespace

void isolateLibrary(const std::string& configDir, const std::string& persistentDir,
                    std::uint16_t port) {
    // The library's environment variables win over the settings below: a
    // configuration path or persistent directory from the environment would
    // bring in foreign communities and a foreign boot counter.
    for (const char* name : {"SNMPCONFPATH", "SNMP_PERSISTENT_DIR", "SNMP_PERSISTENT_FILE",
                             "MIBFILES", "SNMPDLMODPATH", "PREFIX"}) {
        ::unsetenv(name);
    }
    // Nothing of the system's MIB files is read.
    ::setenv("MIBS", "", 1);
    ::setenv("MIBDIRS", "", 1);
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CONFIGURATION_DIR, configDir.c_str());
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR,
                          persistentDir.c_str());
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 0);
    // No log record per request (the library's access-check notice).
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID,
                           NETSNMP_DS_AGENT_DONT_LOG_TCPWRAPPERS_CONNECTS, 1);
    const std::string endpoint = "udp:0.0.0.0:" + std::to_string(port);
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_PORTS, endpoint.c_str());
}

bool filesUsable(const std::string& appName) {
    const std::string configDir =
        netsnmp_ds_get_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CONFIGURATION_DIR);
    const std::string persistentDir = get_persistent_directory();
    bool usable = true;
    for (const std::string& dir : {configDir, persistentDir}) {
        for (const std::string& type : {appName, std::string("snmp")}) {
            for (const char* suffix : {".conf", ".local.conf"}) {
                const std::string path = dir + "/" + type + suffix;
                struct stat st {};
                if (::stat(path.c_str(), &st) != 0) continue;  // absent: nothing to read
                const char* fault = !S_ISREG(st.st_mode)             ? "is no regular file"
                                    : ::access(path.c_str(), R_OK) != 0 ? "cannot be read"
                                                                        : nullptr;
                if (fault == nullptr) continue;
                snmp_log(LOG_ERR, "main: %s %s\n", zr::text::forLog(path).c_str(), fault);
                usable = false;
            }
        }
    }
    if (!usable) snmp_log(LOG_ERR, "main: Error loading snmpEngineBoots counter (status) %d\n", -3);
    return usable;
}

bool saveStartState(const std::string& appName) {
    // A count that reached the ceiling comes back raised past it (and a
    // count saved negative by an older build, wrapped): both stay at it.
    if (snmpv3_local_snmpEngineBoots() > kMaxBoots) {
        char ceiling[] = "2147483646";  // the library adds one
        engineBoots_conf("engineBoots", ceiling);
        snmp_log(LOG_WARNING, "main: snmpEngineBoots is at its maximum %lu\n", kMaxBoots);
    }
    // The library may leave the engine ID unset at this point although the
    // file holds one (it would set it only later), so the stored one is put
    // in place here; one that RFC 3411 does not allow is replaced.
    u_char id[64];
    const std::size_t length = snmpv3_get_engineID(id, sizeof id);
    if (length < kMinEngineId || length > kMaxEngineId) {
        const std::string storedText = storedEngineId(appName);
        std::vector<u_char> stored = fromHex(storedText);
        if (stored.size() < kMinEngineId || stored.size() > kMaxEngineId) {
            stored = newEngineId();
            if (!storedText.empty() || length > 0) {
                snmp_log(LOG_ERR,
                         "main: the stored engine ID \"%s\" is unusable (%zu octets, not 5 to "
                         "32); new engine ID %s\n",
                         zr::text::forLog(storedText).c_str(), fromHex(storedText).size(),
                         hex(stored.data(), stored.size()).c_str());
            }
        }
        set_exact_engineID(stored.data(), stored.size());
    }

    snmp_store(appName.c_str());
    stopSaving();
    const long long boots = static_cast<long long>(snmpv3_local_snmpEngineBoots());
    const std::size_t saved = snmpv3_get_engineID(id, sizeof id);
    if (storedBoots(appName) != boots || storedEngineId(appName) != hex(id, saved)) {
        snmp_log(LOG_ERR, "main: Error saving snmpEngineBoots counter (status) %d\n", -1);
        return false;
    }
    return true;
}

void stopSaving() {
    // The library's writers check the one flag, its file rotation the other.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
}

long long storedBoots(const std::string& appName) {
    std::ifstream in(persistentFile(appName));
    std::string line;
    long long boots = -1;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        long long value = 0;
        if (words >> key >> value && key == "engineBoots") boots = value;
    }
    return boots;
}

}  // namespace enginestate
