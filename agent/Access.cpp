// Communities, VACM and notification targets on Net-SNMP's own machinery,
// rebuilt from the service's settings (SNMP thread only).

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/library/snmpUDPDomain.h>
#include <net-snmp/library/vacm.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Access.hpp"
#include "AgentDbus.hpp"
#include "AgentLog.hpp"
#include "FactorySettings.hpp"
#include "SensorModel.hpp"
#include "TextSafety.hpp"

namespace {

constexpr std::size_t kTargetRows = 5;
const char* const kTrapTag = "v2trap";
const char* const kFallbackTarget = "defaultV2Trap";

// Security names are fixed so that no table ever shows a community.
const char* const kReadName = "cr";
const char* const kWriteName = "cw";
const char* const kTrapName = "ct";

std::vector<com2SecEntry*> communityEntries;
std::vector<std::string> targetNames;

void copyName(char* to, std::size_t size, const char* from) {
    std::snprintf(to, size, "%s", from);
}

void addGroup(int securityModel, const char* securityName, const char* group) {
    vacm_groupEntry* g = vacm_createGroupEntry(securityModel, securityName);
    if (g == nullptr) return;
    copyName(g->groupName, sizeof g->groupName, group);
    g->storageType = SNMP_STORAGE_NONVOLATILE;
    g->status = SNMP_ROW_ACTIVE;
    std::free(g->reserved);
    g->reserved = nullptr;
}

void addAccess(const char* group, int securityModel, const char* readView, const char* writeView,
               const char* notifyView) {
    vacm_accessEntry* a = vacm_createAccessEntry(group, "", securityModel, SNMP_SEC_LEVEL_NOAUTH);
    if (a == nullptr) return;
    a->contextMatch = CONTEXT_MATCH_EXACT;
    copyName(a->views[VACM_VIEW_READ], sizeof a->views[0], readView);
    copyName(a->views[VACM_VIEW_WRITE], sizeof a->views[0], writeView);
    copyName(a->views[VACM_VIEW_NOTIFY], sizeof a->views[0], notifyView);
    a->storageType = SNMP_STORAGE_NONVOLATILE;
    a->status = SNMP_ROW_ACTIVE;
    std::free(a->reserved);
    a->reserved = nullptr;
}

void addView(const char* name, std::vector<oid> subtree, int type) {
    vacm_viewEntry* v = vacm_createViewEntry(name, subtree.data(), subtree.size());
    if (v == nullptr) return;
    std::memset(v->viewMask, 0, sizeof v->viewMask);
    v->viewMaskLen = 0;
    v->viewType = type;
    v->viewStorageType = SNMP_STORAGE_NONVOLATILE;
    v->viewStatus = SNMP_ROW_ACTIVE;
    std::free(v->reserved);
    v->reserved = nullptr;
}

void clearCommunities() {
    for (com2SecEntry* e : communityEntries) {
        if (netsnmp_udp_com2SecList_remove(e) == 0) netsnmp_udp_com2Sec_free(e);
    }
    communityEntries.clear();
}

void addCommunity(const std::string& community, const char* securityName) {
    // An empty community would admit every request without one.
    if (community.empty()) {
        agentlog::write(LOG_WARNING, std::string("access: empty community of ") + securityName +
                                         " not served");
        return;
    }
    com2SecEntry* e = nullptr;
    const int rc = netsnmp_udp_com2SecEntry_create(&e, community.c_str(), securityName, nullptr,
                                                   nullptr, nullptr, 0);
    if (rc != 0 || e == nullptr) {
        agentlog::write(LOG_ERR, std::string("access: community of ") + securityName +
                                     " refused by the library (" + std::to_string(rc) + ")");
        return;
    }
    communityEntries.push_back(e);
}

void clearTargets() {
    // The second argument is the name's length (declared as an unsigned char).
    for (const auto& name : targetNames) {
        netsnmp_unregister_notification(name.c_str(), static_cast<u_char>(name.size()));
    }
    targetNames.clear();
}

// Net-SNMP sends a notification once per notify row to every target whose
// tag list holds that row's tag, and registers a notify row with each
// target: a tag shared by N targets would send N copies to each. So every
// target has a tag of its own.
bool addTarget(const std::string& name, const std::string& tag, const std::string& address,
               const std::string& community) {
    in_addr parsed{};
    if (address.size() > 15 || ::inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        // Any text a client set: escaped, so that it cannot forge a record.
        agentlog::write(LOG_WARNING, "trap target \"" + zr::text::forLog(address) +
                                         "\" is not an IPv4 address; skipped");
        return false;
    }
    // Net-SNMP would put its default community in place of an empty one.
    if (community.empty()) {
        agentlog::write(LOG_WARNING, "trap target " + address + ": empty trap community; skipped");
        return false;
    }
    const std::string peer = "udp:" + address + ":162";
    netsnmp_session session;
    snmp_sess_init(&session);
    session.version = SNMP_VERSION_2c;
    session.peername = const_cast<char*>(peer.c_str());
    session.community = reinterpret_cast<u_char*>(const_cast<char*>(community.data()));
    session.community_len = community.size();
    netsnmp_transport* transport = netsnmp_transport_open_client("snmptrap", peer.c_str());
    if (transport == nullptr) {
        agentlog::write(LOG_ERR, "trap target " + address + ": no transport");
        return false;
    }
    netsnmp_session* ss = snmp_add(&session, transport, nullptr, nullptr);
    if (ss == nullptr) {
        agentlog::write(LOG_ERR, "trap target " + address + ": no session");
        return false;
    }
    if (!netsnmp_add_notification_session(ss, SNMP_MSG_TRAP2, 0, SNMP_VERSION_2c, name.c_str(),
                                          tag.c_str(), nullptr)) {
        agentlog::write(LOG_ERR, "trap target " + address + " not registered");
        snmp_close(ss);
        return false;
    }
    targetNames.push_back(name);
    return true;
}

}  // namespace

void SensorModel::configureAccess() {
    std::string ro, rw, trap;
    {
        std::lock_guard<std::mutex> lock(modelMutex);
        ro = communityReadOnly;
        rw = communityReadWrite;
        trap = communityTrap;
    }
    vacm_destroyAllGroupEntries();
    vacm_destroyAllAccessEntries();
    vacm_destroyAllViewEntries();
    clearCommunities();

    const bool readOwn = ro != rw;
    // The read-only mapping wins over the trap one, the read-write over both.
    const bool trapOwn = trap != rw && trap != ro;
    if (readOwn) {
        addGroup(SNMP_SEC_MODEL_SNMPv2c, kReadName, "v1v2readGroup");
        addGroup(SNMP_SEC_MODEL_SNMPv1, kReadName, "v1v2readGroup");
    }
    if (trapOwn) addGroup(SNMP_SEC_MODEL_SNMPv2c, kTrapName, "v2trapGroup");
    addGroup(SNMP_SEC_MODEL_SNMPv2c, kWriteName, "v1v2writeGroup");
    addGroup(SNMP_SEC_MODEL_SNMPv1, kWriteName, "v1v2writeGroup");

    addAccess("v1v2readGroup", SNMP_SEC_MODEL_SNMPv2c, "v1ReadView", "v1NoWriteView", "v1NotifyView");
    addAccess("v1v2readGroup", SNMP_SEC_MODEL_SNMPv1, "v1ReadView", "v1NoWriteView", "v1NotifyView");
    addAccess("v1v2writeGroup", SNMP_SEC_MODEL_SNMPv2c, "v1ReadView", "v1WriteView", "v1NotifyView");
    addAccess("v1v2writeGroup", SNMP_SEC_MODEL_SNMPv1, "v1ReadView", "v1WriteView", "v1NotifyView");
    addAccess("v2trapGroup", SNMP_SEC_MODEL_SNMPv2c, "v1NoWriteView", "v1NoWriteView", "v1NotifyView");

    addView("v1ReadView", {1, 3, 6, 1}, SNMP_VIEW_INCLUDED);
    // Net-SNMP keeps a v2c target's community as its parameters' security
    // name (snmpTargetParamsSecurityName), and snmpCommunityName is the
    // community itself: no reader may see either.
    addView("v1ReadView", {1, 3, 6, 1, 6, 3, 12, 1, 3, 1, 4}, SNMP_VIEW_EXCLUDED);
    addView("v1ReadView", {1, 3, 6, 1, 6, 3, 18, 1, 1, 1, 2}, SNMP_VIEW_EXCLUDED);
    addView("v1WriteView", {1, 3, 6, 1, 4, 1, 32473, 1}, SNMP_VIEW_INCLUDED);
    addView("v1NoWriteView", {1, 3, 6, 1}, SNMP_VIEW_EXCLUDED);
    addView("v1NotifyView", {1, 3, 6, 1}, SNMP_VIEW_INCLUDED);

    // The rows "cr", "cw", "ct": community to fixed security name.
    if (readOwn) addCommunity(ro, kReadName);
    addCommunity(rw, kWriteName);
    if (trapOwn) addCommunity(trap, kTrapName);

    // snmpCommunityTable shows the same mapping: a community equal to a
    // wider one is served under the wider one's security name.
    u_char engineId[64];
    const std::size_t engineIdLength = snmpv3_get_engineID(engineId, sizeof engineId);
    const std::string contextEngineId(reinterpret_cast<const char*>(engineId), engineIdLength);
    const auto row = [&](const char* index, const std::string& community, const char* securityName) {
        CommunityTblRow r;
        r.index = index;
        r.name = community;
        r.securityName = securityName;
        r.contextEngineId = contextEngineId;
        r.status = community.empty() ? 2 : 1;  // notInService: an empty community is not served
        communityRows.append(r);
    };
    communityRows.clear();
    row(kReadName, ro, readOwn ? kReadName : kWriteName);
    row(kWriteName, rw, kWriteName);
    row(kTrapName, trap, trapOwn ? kTrapName : trap == rw ? kWriteName : kReadName);
}

void SensorModel::configureTrapTargets(const std::vector<std::string>& addresses) {
    std::string community;
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < addresses.size() && i < kTargetRows; ++i) rows.push_back(addresses[i]);
    rows.resize(kTargetRows);
    {
        std::lock_guard<std::mutex> lock(modelMutex);
        community = communityTrap;
        targetAddresses.clear();
        for (std::size_t i = 0; i < rows.size(); ++i) targetAddresses.append(i + 1, rows[i]);
    }
    clearTargets();
    // One target name and tag per row, so that no destination replaces
    // another and each receives every notification once.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        if (!rows[i].empty()) addTarget(kFallbackTarget + number, kTrapTag + number, rows[i], community);
    }
}

namespace agentaccess {

bool hasTrapTargets() {
    return !targetNames.empty();
}

void addFallbackTrapTarget() {
    // The factory community, not the configured one: a local receiver set up
    // for an unconfigured unit knows only that. Removed again with the
    // others at the next rebuild.
    addTarget(kFallbackTarget, kTrapTag, "127.0.0.1", zr::factory::kDefaultCommunity);
}

void clearAll() {
    clearTargets();
    clearCommunities();
}

}  // namespace agentaccess
