// The ten enterprise notifications: built from the model on the thread that
// asks for them, sent on the SNMP thread (Net-SNMP is single-threaded).

#include "AlarmTrapSender.hpp"

#include "Mib.hpp"
#include "SensorModel.hpp"
#include "SnmpQueue.hpp"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>

#include <mutex>
#include <utility>

namespace {

// There are kinds 0..9, and kind k goes out as the notification enterprise.0.(k+1), so kind 9, the
// test, is enterprise.0.10.
constexpr std::uint32_t kKinds = 10;

// Prefixes kEnterpriseRoot to the given arcs: the tail {300, 1, 0} gives the root followed by
// 300.1.0.
std::vector<std::uint32_t> enterprise(std::initializer_list<std::uint32_t> tail) {
    std::vector<std::uint32_t> o(kEnterpriseRoot, kEnterpriseRoot + kEnterpriseRootLength);
    o.insert(o.end(), tail);
    return o;
}

// Any value other than 2 is sent as 1: 2 stays 2, while 0 or 3 become 1.
std::int32_t alarmOf(std::int32_t v) { return v == 2 ? 2 : 1; }

// Sensor-wide kinds 0..3: limit, alarm and reading objects under N.300.
struct TotalsKind {
    std::uint32_t limit, alarm, reading;
    std::int32_t SensorModel::*limitField;
    std::int32_t SensorModel::*alarmField;
    std::int32_t SensorModel::*readingField;
};
// Indexed by kind: kind 1 reads vswrMaxLimit, vswrMaxAlarm and vswr and binds them to N.300.6.0,
// N.300.7.0 and N.300.16.0.
const TotalsKind kTotals[] = {
    {4, 5, 16, &SensorModel::vswrMinLimit, &SensorModel::vswrMinAlarm, &SensorModel::vswr},
    {6, 7, 16, &SensorModel::vswrMaxLimit, &SensorModel::vswrMaxAlarm, &SensorModel::vswr},
    {8, 9, 14, &SensorModel::forwardMinLimit, &SensorModel::forwardMinAlarm,
     &SensorModel::forwardPower},
    {10, 11, 14, &SensorModel::forwardMaxLimit, &SensorModel::forwardMaxAlarm,
     &SensorModel::forwardPower},
};

// Channel kinds 4..7: limit column, alarm column, reading column.
struct ChannelKind {
    unsigned limit, alarm, reading;
};
// Indexed by kind - 4: kind 6 binds columns 10, 11 and 19 of the channel row.
const ChannelKind kChannel[] = {{6, 7, 21}, {8, 9, 21}, {10, 11, 19}, {12, 13, 19}};

// Gives the column's own name, enterprise.320.1.c, with no row index appended; the channel number
// travels as the value of column 1.
std::vector<std::uint32_t> column(unsigned c) { return enterprise({320, 1, c}); }

}  // namespace

bool AlarmTrapSender::build(std::uint32_t kind, std::uint32_t channel, Notification& out) const {
    // Sensor-wide kinds need channel 0 and kinds 4..8 need a channel, while kind 9 takes any. A
    // refusal in these checks leaves out untouched.
    if (kind >= kKinds) return false;
    if (kind <= 3 && channel != 0) return false;
    if (kind >= 4 && kind <= 8 && channel == 0) return false;
    out.oid = enterprise({0, kind + 1});
    out.bindings.clear();
    if (kind == 9) return true;  // the test notification carries nothing

    const SensorModel& m = *sensorModel;
    out.bindings.push_back({enterprise({300, 1, 0}), m.sensorName});
    if (kind <= 3) {
        const TotalsKind& k = kTotals[kind];
        out.bindings.push_back({enterprise({300, k.limit, 0}), m.*k.limitField});
        out.bindings.push_back({enterprise({300, k.alarm, 0}), alarmOf(m.*k.alarmField)});
        out.bindings.push_back({enterprise({300, k.reading, 0}), m.*k.readingField});
        return true;
    }

    DigChanTblRow row;
    // Returning false here leaves out partly filled with the oid and the name binding; send
    // discards it.
    if (!m.channelRows.get(channel, row)) return false;  // a channel removed a moment ago
    out.bindings.push_back({column(1), static_cast<std::int32_t>(channel)});
    out.bindings.push_back({column(2), row.name});
    if (kind <= 7) {
        const ChannelKind& k = kChannel[kind - 4];
        out.bindings.push_back({column(k.limit), row.column(k.limit)});
        out.bindings.push_back({column(k.alarm), alarmOf(row.column(k.alarm))});
        out.bindings.push_back({column(k.reading), row.column(k.reading)});
        return true;
    }
    // Kind 8 binds columns 17, 16 and 18 to 21. A type outside 1..3 is sent as 1, so a stored 5
    // goes out as 1.
    const std::int32_t type = row.column(16);
    out.bindings.push_back({column(17), row.column(17)});
    out.bindings.push_back({column(16), type >= 1 && type <= 3 ? type : 1});
    out.bindings.push_back({column(18), alarmOf(row.column(18))});
    out.bindings.push_back({column(19), row.column(19)});
    out.bindings.push_back({column(20), row.column(20)});
    out.bindings.push_back({column(21), row.column(21)});
    return true;
}

void AlarmTrapSender::send(std::uint32_t kind, std::uint32_t channel) {
    Notification n;
    {
        // build reads the model and its channel table, so it runs under modelMutex; the lock is
        // released before posting.
        std::lock_guard<std::mutex> lock(sensorModel->modelMutex);
        if (!build(kind, channel, n)) return;
    }
    // Only a built notification is posted; it is moved into the task and sent later on the SNMP
    // thread.
    snmpQueue().post([n = std::move(n)] { sendNotification(n); });
}

void sendNotification(const Notification& n) {
    // sysUpTime.0 and snmpTrapOID.0 lead the variable list, the order an SNMPv2 notification
    // needs.
    static const oid sysUpTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
    static const oid trapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};  // snmpTrapOID.0
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_TRAP2);
    if (pdu == nullptr) return;
    const u_long uptime = netsnmp_get_agent_uptime();
    snmp_pdu_add_variable(pdu, sysUpTime, OID_LENGTH(sysUpTime), ASN_TIMETICKS, &uptime,
                          sizeof uptime);
    // The uint32 arcs are copied into Net-SNMP's oid type, whose width may differ.
    const std::vector<oid> notification(n.oid.begin(), n.oid.end());
    snmp_pdu_add_variable(pdu, trapOid, OID_LENGTH(trapOid), ASN_OBJECT_ID, notification.data(),
                          notification.size() * sizeof(oid));
    for (const TrapBinding& b : n.bindings) {
        const std::vector<oid> name(b.oid.begin(), b.oid.end());
        if (const auto* s = std::get_if<std::string>(&b.value)) {
            snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_OCTET_STR, s->data(),
                                  s->size());
        } else {
            // Widened to long and passed with sizeof(long), the form in which Net-SNMP takes an
            // ASN_INTEGER value.
            const long v = std::get<std::int32_t>(b.value);
            snmp_pdu_add_variable(pdu, name.data(), name.size(), ASN_INTEGER, &v, sizeof v);
        }
    }
    // Straight to the notification targets (and the notification log), as
    // send_v2trap would hand it on, but without the snmpTrapEnterprise.0 that
    // send_v2trap appends to the standard notifications such as coldStart.
    snmp_call_callbacks(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_SEND_TRAP2, pdu);
    snmp_free_pdu(pdu);
}
