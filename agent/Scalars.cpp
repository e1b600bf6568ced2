// The 27 scalars of the enterprise group, each a Net-SNMP scalar handler
// that reads the sensor model on every GET and hands an accepted SET to it.

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Coding.hpp"
#include "Mib.hpp"
#include "MibTables.hpp"
#include "SensorModel.hpp"
#include "SetRequest.hpp"

namespace {

enum class Kind { Integer, Text };
enum class Access { ReadOnly, ReadWrite, NotAccessible };

// One scalar: its OID below the enterprise root, ending in the 0 instance, its access, its value
// kind and, when ranged is set, its inclusive bounds.
struct ScalarDef {
    const char* name;
    SubOid oid;
    Access access;
    Kind kind;
    // Integer range, compared as unsigned 32-bit numbers.
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    bool ranged = false;
};

// Read-only and unranged, so checkValue checks only the type.
ScalarDef ro(const char* name, SubOid oid, Kind kind) {
    return {name, std::move(oid), Access::ReadOnly, kind};
}
// Read-write integer with inclusive bounds; e.g. LeafResetAlarms accepts only 2 and LeafChannelAdd
// only 1.
ScalarDef rwInt(const char* name, SubOid oid, std::uint32_t low, std::uint32_t high) {
    return {name, std::move(oid), Access::ReadWrite, Kind::Integer, low, high, true};
}

// Built once on first call and never changed afterwards; the Registered records keep pointers to
// these entries, so the vector must not be altered after registration.
const std::vector<ScalarDef>& scalars() {
    static const std::vector<ScalarDef> defs = {
        ro("LeafFirmwareVersion", {522, 0}, Kind::Text),
        {"LeafName", {300, 1, 0}, Access::ReadWrite, Kind::Text},
        ro("LeafModel", {300, 2, 0}, Kind::Text),
        ro("LeafSerial", {300, 3, 0}, Kind::Text),
        ro("LeafUpTime", {300, 27, 0}, Kind::Integer),
        rwInt("LeafMinVswrLimit", {300, 4, 0}, 100, 10000),
        ro("LeafMinVswrAlarm", {300, 5, 0}, Kind::Integer),
        rwInt("LeafMaxVswrLimit", {300, 6, 0}, 100, 10000),
        ro("LeafMaxVswrAlarm", {300, 7, 0}, Kind::Integer),
        rwInt("LeafMinPowerLimit", {300, 8, 0}, 0, 100000),
        ro("LeafMinPowerAlarm", {300, 9, 0}, Kind::Integer),
        rwInt("LeafMaxPowerLimit", {300, 10, 0}, 0, 100000),
        ro("LeafMaxPowerAlarm", {300, 11, 0}, Kind::Integer),
        ro("LeafForwardPower", {300, 14, 0}, Kind::Integer),
        ro("LeafReflectedPower", {300, 15, 0}, Kind::Integer),
        ro("LeafVswr", {300, 16, 0}, Kind::Integer),
        rwInt("LeafAlarmEnable", {300, 17, 0}, 1, 2),
        rwInt("LeafAlarmMode", {300, 18, 0}, 1, 2),
        rwInt("LeafResetAlarms", {300, 19, 0}, 2, 2),
        rwInt("LeafAlarmDelay", {300, 20, 0}, 0, 10000),
        rwInt("LeafTrapsEnable", {300, 21, 0}, 1, 2),
        ro("LeafCalDate", {300, 31, 0}, Kind::Text),
        ro("LeafAppVersion", {300, 32, 0}, Kind::Text),
        ro("LeafTemperature", {300, 30, 0}, Kind::Integer),
        rwInt("LeafMinSignalThreshold", {300, 33, 0}, 5, 1000000),
        // Not accessible: never reachable from outside, so not registered.
        {"LeafAlarmEnable16PTT", {300, 22, 0}, Access::NotAccessible, Kind::Integer, 1, 5, true},
        rwInt("LeafChannelAdd", {321, 0}, 1, 1),
    };
    return defs;
}

// Upper bound on a text SET in raw bytes, checked before sanitizing.
constexpr std::size_t kMaxName = 20;

// Per-handler data, hung on the handler's myvoid and freed through its data_free; def points into
// the static list above.
struct Registered {
    const ScalarDef* def;
    SensorModel* model;
};

// Checks a proposed value's type and range; an SNMP error status, 0 when
// accepted. The limit pairs and the channel count are checked with the whole
// request (agentset::checkWhole).
int checkValue(const ScalarDef& def, const netsnmp_variable_list* var) {
    if (def.kind == Kind::Text) {
        if (var->type != ASN_OCTET_STR) return SNMP_ERR_WRONGTYPE;
        const auto* bytes = var->val.string;
        const std::size_t len = var->val_len;
        // An empty value or one longer than 20 bytes is refused before sanitizing; one that
        // sanitizes to nothing is refused next.
        if (len < 1 || len > kMaxName) return SNMP_ERR_WRONGVALUE;
        const std::string clean =
            agentcoding::sanitizeText(bytes, static_cast<std::uint32_t>(len));
        // The service's bus strings must be UTF-8.
        if (clean.empty() || !agentcoding::isValidUtf8(clean)) return SNMP_ERR_WRONGVALUE;
        return SNMP_ERR_NOERROR;
    }
    // An integer must arrive as a whole long with a value present; anything else is a wrong type,
    // whatever its range.
    if (var->type != ASN_INTEGER || var->val_len != sizeof(long) || var->val.integer == nullptr) {
        return SNMP_ERR_WRONGTYPE;
    }
    // The long is cut to 32 bits and read unsigned, so -1 becomes 4294967295 and fails every range
    // in the list, none of whose highs reach it.
    const auto u = static_cast<std::uint32_t>(static_cast<std::int32_t>(*var->val.integer));
    if (def.ranged && (u < def.low || u > def.high)) return SNMP_ERR_WRONGVALUE;
    return SNMP_ERR_NOERROR;
}

// The property write of an accepted value, with how the model shows it.
agentset::PropertyWrite propertyWrite(const SubOid& oid, const netsnmp_variable_list* var) {
    // An OID with no case below leaves property empty.
    agentset::PropertyWrite w;
    // LeafName is the only writable text scalar, so any string is written as SensorName.
    if (var->type == ASN_OCTET_STR) {
        const std::string clean = agentcoding::sanitizeText(
            var->val.string, static_cast<std::uint32_t>(var->val_len));
        w.property = "SensorName";
        w.value = clean;
        w.show = [clean](SensorModel& m) { m.sensorName = clean; };
        return w;
    }
    const auto v = static_cast<std::int32_t>(*var->val.integer);
    // Scaled objects go over the bus as real numbers while the model keeps the integer, e.g.
    // LeafMinVswrLimit 150 writes VSWRMin 1.5 and shows 150.
    const auto real = [&](const char* name, double scale, std::int32_t SensorModel::*field) {
        w.property = name;
        w.value = v / scale;
        w.show = [v, field](SensorModel& m) { m.*field = v; };
    };
    // Two-valued objects: the coded value c is written as c - 1.
    const auto coded = [&](const char* name, std::int32_t c, std::int32_t SensorModel::*field) {
        // E.g. AlarmEnable 1 writes 0 and 2 writes 1; the range check has already limited v to
        // those two values.
        w.property = name;
        w.value = static_cast<std::uint8_t>(c - 1);
        w.show = [c, field](SensorModel& m) { m.*field = c; };
    };
    // The second arc picks the object; LeafChannelAdd and LeafResetAlarms never get here, since
    // reserve handles them first.
    switch (oid[1]) {
        case 4: real("VSWRMin", 100.0, &SensorModel::vswrMinLimit); break;
        case 6: real("VSWRMax", 100.0, &SensorModel::vswrMaxLimit); break;
        case 8: real("ForwardMin", 10.0, &SensorModel::forwardMinLimit); break;
        case 10: real("ForwardMax", 10.0, &SensorModel::forwardMaxLimit); break;
        case 17: coded("AlarmEnable", v == 1 ? 1 : 2, &SensorModel::alarmEnable); break;
        case 18: coded("AlarmMode", v == 1 ? 1 : 2, &SensorModel::alarmMode); break;
        case 21: coded("SNMPTrapsEnable", v == 2 ? 2 : 1, &SensorModel::trapsEnable); break;
        case 33: real("MinSignalThreshold", 100.0, &SensorModel::minSignalThreshold); break;
        case 20:
            w.property = "AlarmDelay";
            // AlarmDelay goes over the bus unscaled, as an unsigned number.
            w.value = static_cast<std::uint32_t>(v);
            w.show = [v](SensorModel& m) { m.alarmDelay = static_cast<std::uint32_t>(v); };
            break;
        default: break;
    }
    return w;
}

// RESERVE1 of one binding: the value, then its place in the request's plan.
int reserve(const ScalarDef& def, agentset::PduSet& set, netsnmp_request_info* request) {
    // Runs once per binding of the request during RESERVE1, through reserveEach.
    const netsnmp_variable_list* var = request->requestvb;
    const int status = checkValue(def, var);
    if (status != SNMP_ERR_NOERROR) return status;
    // The binding returned here ties this varbind to the plan the whole request shares.
    const agentset::Binding binding = agentset::note(set, request);
    agentset::SetPlan& plan = agentset::planOf(set);
    // Every LeafChannelAdd binding is queued as an add, and only the first is kept as
    // channelBinding.
    if (def.oid == SubOid{321, 0}) {
        plan.adds.push_back(binding);
        if (plan.channelBinding == agentset::kNoBinding) plan.channelBinding = binding;
    } else if (def.oid == SubOid{300, 19, 0}) {
        // Repeated LeafResetAlarms bindings overwrite one another, so only the last is kept.
        plan.resetBinding = binding;
    } else {
        agentset::PropertyWrite w = propertyWrite(def.oid, var);
        w.binding = binding;
        if (def.kind == Kind::Integer) {
            // Integer writes are also noted as limits, so the whole-request check in RESERVE2 can
            // compare the limit pairs.
            agentset::noteLimit(set, def.oid, static_cast<std::int32_t>(*var->val.integer), binding);
        }
        plan.properties.push_back(std::move(w));
    }
    return SNMP_ERR_NOERROR;
}

int handleScalar(netsnmp_mib_handler* handler, netsnmp_handler_registration* reginfo,
                 netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
    // Each registration carries its own Registered, so this one function serves every scalar.
    const auto* reg = static_cast<const Registered*>(handler->myvoid);
    const ScalarDef& def = *reg->def;
    SensorModel& model = *reg->model;
    switch (reqinfo->mode) {
        case MODE_GET:
            for (netsnmp_request_info* request = requests; request; request = request->next) {
                if (request->processed) continue;
                // The alternative set here tells getScalarValue which kind is asked for. When it
                // returns false, the zero or empty default is answered.
                ScalarValue value = def.kind == Kind::Text ? ScalarValue(std::string())
                                                           : ScalarValue(std::int32_t{0});
                model.getScalarValue(def.oid, value);
                netsnmp_variable_list* var = request->requestvb;
                if (const auto* text = std::get_if<std::string>(&value)) {
                    snmp_set_var_typed_value(var, ASN_OCTET_STR, text->data(), text->size());
                } else {
                    const long v = std::get<std::int32_t>(value);
                    // ASN_INTEGER values are handed over as a long, hence the widening.
                    snmp_set_var_typed_value(var, ASN_INTEGER, &v, sizeof v);
                }
            }
            break;
        case MODE_SET_RESERVE1:
            // Each binding is checked and noted into the set kept for this PDU.
            agentset::reserveEach(model, reqinfo, requests,
                                  [&](agentset::PduSet& set, netsnmp_request_info* request) {
                                      return reserve(def, set, request);
                                  });
            break;
        case MODE_SET_RESERVE2:
            // The request is judged as a whole here, for the limit pairs and the channel count.
            agentset::checkWhole(agentset::pduSet(reqinfo), model, reqinfo);
            break;
        case MODE_SET_ACTION:
            // The work of ACTION is handed to the set writer with the handler and request context.
            agentset::delegate(agentset::pduSet(reqinfo), handler, reginfo, reqinfo, requests);
            break;
        default:
            // COMMIT, FREE, UNDO: the writer has done (or put back) all of it.
            break;
    }
    return SNMP_ERR_NOERROR;
}

}  // namespace

void registerScalars(SensorModel& model) {
    // The first scalar's name stands for the whole group, so a second call ends the process.
    claimSingleInstance(scalars().front().name);
    for (const auto& def : scalars()) {
        // Only LeafAlarmEnable16PTT is skipped here.
        if (def.access == Access::NotAccessible) continue;
        std::vector<oid> full(kEnterpriseRoot, kEnterpriseRoot + kEnterpriseRootLength);
        // E.g. {300, 1, 0} first gives the root followed by 300.1.0; the pop_back below leaves the
        // root followed by 300.1.
        full.insert(full.end(), def.oid.begin(), def.oid.end());
        // The scalar helper adds the ".0" instance itself.
        full.pop_back();
        auto* handler = netsnmp_create_handler(def.name, handleScalar);
        // The Registered is freed by data_free when the library frees the handler.
        handler->myvoid = new Registered{&def, &model};
        handler->data_free = [](void* p) { delete static_cast<Registered*>(p); };
        auto* reg = netsnmp_handler_registration_create(
            def.name, handler, full.data(), full.size(),
            def.access == Access::ReadWrite ? HANDLER_CAN_RWRITE : HANDLER_CAN_RONLY);
        // A failed registration is logged, and the loop goes on with the other scalars.
        if (netsnmp_register_scalar(reg) != MIB_REGISTERED_OK) {
            snmp_log(LOG_ERR, "registerScalars: %s not registered\n", def.name);
        }
    }
}
