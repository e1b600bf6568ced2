// snmpTargetIpEntry (N.330.1), served straight from SensorModel::targetAddresses.
// A set request writes the whole address list once, at COMMIT.

#include "Mib.hpp"
#include "MibTables.hpp"
#include "SensorModel.hpp"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <arpa/inet.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kPrefixLength = kEnterpriseRootLength + 2;  // N.330.1
constexpr unsigned kAddressColumn = 2;
constexpr const char* kEditKey = "snmpTargetIpEntry:edit";

std::vector<oid> tableOid() {
    std::vector<oid> o(kEnterpriseRoot, kEnterpriseRoot + kEnterpriseRootLength);
    o.push_back(330);
    o.push_back(1);
    return o;
}

bool parseInstance(const netsnmp_variable_list* var, const std::vector<oid>& prefix,
                   unsigned& column, std::size_t& row) {
    if (var->name_length != kPrefixLength + 2) return false;
    if (snmp_oid_compare(var->name, kPrefixLength, prefix.data(), kPrefixLength) != 0) return false;
    if (var->name[kPrefixLength] < 1 || var->name[kPrefixLength] > 2) return false;
    if (var->name[kPrefixLength + 1] < 1 || var->name[kPrefixLength + 1] > 0xFFFF) return false;
    column = static_cast<unsigned>(var->name[kPrefixLength]);
    row = static_cast<std::size_t>(var->name[kPrefixLength + 1]);
    return true;
}

// Empty, or a dotted IPv4 address of printable characters.
bool addressAccepted(const u_char* bytes, std::size_t length) {
    if (length == 0) return true;
    if (length > 15) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (bytes[i] < 0x20 || bytes[i] > 0x7E) return false;
    }
    const std::string text(reinterpret_cast<const char*>(bytes), length);
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

using Edit = std::map<std::size_t, std::string>;  // row -> new address
void freeEdit(void* p) { delete static_cast<Edit*>(p); }

void setText(netsnmp_variable_list* var, const std::string& s) {
    snmp_set_var_typed_value(var, ASN_OCTET_STR, s.data(), s.size());
}

void answerGet(SensorModel& model, const std::vector<oid>& prefix,
               netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
    std::vector<std::string> addresses;
    {
        std::lock_guard<std::mutex> lock(model.modelMutex);
        addresses = model.targetAddresses.all();
    }
    for (netsnmp_request_info* r = requests; r; r = r->next) {
        if (r->processed) continue;
        unsigned column = 0;
        std::size_t row = 0;
        if (!parseInstance(r->requestvb, prefix, column, row) || column != kAddressColumn) {
            const bool known = r->requestvb->name_length > kPrefixLength &&
                               r->requestvb->name[kPrefixLength] == kAddressColumn;
            netsnmp_set_request_error(reqinfo, r, known ? SNMP_NOSUCHINSTANCE : SNMP_NOSUCHOBJECT);
        } else if (row > addresses.size()) {
            netsnmp_set_request_error(reqinfo, r, SNMP_NOSUCHINSTANCE);
        } else {
            setText(r->requestvb, addresses[row - 1]);
        }
    }
}

void answerGetNext(SensorModel& model, const std::vector<oid>& prefix,
                   netsnmp_request_info* requests) {
    std::vector<std::string> addresses;
    {
        std::lock_guard<std::mutex> lock(model.modelMutex);
        addresses = model.targetAddresses.all();
    }
    std::vector<oid> candidate = prefix;
    candidate.push_back(kAddressColumn);
    candidate.push_back(0);
    for (netsnmp_request_info* r = requests; r; r = r->next) {
        if (r->processed) continue;
        for (std::size_t i = 1; i <= addresses.size(); ++i) {
            candidate.back() = i;
            if (snmp_oid_compare(candidate.data(), candidate.size(), r->requestvb->name,
                                 r->requestvb->name_length) > 0) {
                snmp_set_var_objid(r->requestvb, candidate.data(), candidate.size());
                setText(r->requestvb, addresses[i - 1]);
                break;
            }
        }
    }
}

int checkBinding(const netsnmp_variable_list* var, const std::vector<oid>& prefix,
                 std::size_t rows, bool setsEnabled, Edit& edit) {
    unsigned column = 0;
    std::size_t row = 0;
    if (!parseInstance(var, prefix, column, row)) return SNMP_ERR_NOCREATION;
    if (column != kAddressColumn) return SNMP_ERR_NOTWRITABLE;
    if (var->type != ASN_OCTET_STR) return SNMP_ERR_WRONGTYPE;
    if (!addressAccepted(var->val.string, var->val_len)) return SNMP_ERR_WRONGVALUE;
    if (!setsEnabled) return SNMP_ERR_NOTWRITABLE;
    if (row < 1 || row > rows) return SNMP_ERR_NOSUCHNAME;
    edit[row] = std::string(reinterpret_cast<const char*>(var->val.string), var->val_len);
    return SNMP_ERR_NOERROR;
}

void reserve(SensorModel& model, const std::vector<oid>& prefix,
             netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
    std::size_t rows = 0;
    bool setsEnabled = false;
    {
        std::lock_guard<std::mutex> lock(model.modelMutex);
        rows = model.targetAddresses.count();
        setsEnabled = model.setsEnable == 2;
    }
    auto* edit = new Edit;
    netsnmp_agent_add_list_data(reqinfo, netsnmp_create_data_list(kEditKey, edit, freeEdit));
    for (netsnmp_request_info* r = requests; r; r = r->next) {
        if (r->processed) continue;
        const int status = checkBinding(r->requestvb, prefix, rows, setsEnabled, *edit);
        if (status != SNMP_ERR_NOERROR) {
            netsnmp_set_request_error(reqinfo, r, status);
            return;
        }
    }
}

void commit(SensorModel& model, netsnmp_agent_request_info* reqinfo,
            netsnmp_request_info* requests) {
    const auto* edit = static_cast<Edit*>(netsnmp_agent_get_list_data(reqinfo, kEditKey));
    if (edit == nullptr || edit->empty()) return;
    std::vector<std::string> before;
    {
        std::lock_guard<std::mutex> lock(model.modelMutex);
        before = model.targetAddresses.all();
        for (const auto& [row, address] : *edit) model.targetAddresses.put(row, address);
    }
    // One write of the whole list, which now holds every row of the request.
    const auto& last = *edit->rbegin();
    const int status = model.setManagerAddresses(static_cast<std::uint32_t>(last.first), last.second);
    if (status == SNMP_ERR_NOERROR) return;
    {
        std::lock_guard<std::mutex> lock(model.modelMutex);
        if (model.targetAddresses.count() == before.size()) {
            for (std::size_t i = 1; i <= before.size(); ++i) model.targetAddresses.put(i, before[i - 1]);
        }
    }
    netsnmp_set_request_error(reqinfo, requests, status);
}

int handler(netsnmp_mib_handler*, netsnmp_handler_registration* reginfo,
            netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
    auto* model = static_cast<SensorModel*>(reginfo->my_reg_void);
    static const std::vector<oid> prefix = tableOid();
    switch (reqinfo->mode) {
    case MODE_GET:
        answerGet(*model, prefix, reqinfo, requests);
        break;
    case MODE_GETNEXT:
        answerGetNext(*model, prefix, requests);
        break;
    case MODE_SET_RESERVE1:
        reserve(*model, prefix, reqinfo, requests);
        break;
    case MODE_SET_COMMIT:
        commit(*model, reqinfo, requests);
        break;
    default:
        break;
    }
    return SNMP_ERR_NOERROR;
}

}  // namespace

void registerTargetIpTable(SensorModel& model) {
    claimSingleInstance("snmpTargetIpEntry");
    const std::vector<oid> o = tableOid();
    netsnmp_handler_registration* reg = netsnmp_create_handler_registration(
        "snmpTargetIpEntry", handler, o.data(), o.size(), HANDLER_CAN_RWRITE);
    reg->my_reg_void = &model;
    netsnmp_register_handler(reg);
}
