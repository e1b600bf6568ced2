// snmpTargetIpEntry (N.330.1), served straight from SensorModel::targetAddresses.
// A set request writes the service's whole address list once, built from
// the service's list as it is at that moment (SetRequest.hpp).

#include "Mib.hpp"
#include "MibTables.hpp"
#include "SensorModel.hpp"
#include "SetRequest.hpp"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <arpa/inet.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

// Length of the table's entry prefix; an instance adds a column arc and a row arc, so a valid
// instance name is exactly two arcs longer.
constexpr std::size_t kPrefixLength = kEnterpriseRootLength + 2;  // N.330.1
// The only column answered or written; parseInstance also lets column 1 through, and each caller
// then rejects it.
constexpr unsigned kAddressColumn = 2;

std::vector<oid> tableOid() {
    std::vector<oid> o(kEnterpriseRoot, kEnterpriseRoot + kEnterpriseRootLength);
    o.push_back(330);
    o.push_back(1);
    return o;
}

bool parseInstance(const netsnmp_variable_list* var, const std::vector<oid>& prefix,
                   unsigned& column, std::size_t& row) {
    if (var->name_length != kPrefixLength + 2) return false;
    // The prefix must match N.330.1, the column must be 1 or 2 and the row 1 to 65535: N.330.1.2.3
    // gives column 2 and row 3, while N.330.1.2.0 is refused.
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
    // Fifteen characters fit the longest dotted form, 255.255.255.255.
    if (length > 15) return false;
    for (std::size_t i = 0; i < length; ++i) {
        // Printable bytes only, so no embedded zero byte can cut the text short when inet_pton
        // reads it as a C string.
        if (bytes[i] < 0x20 || bytes[i] > 0x7E) return false;
    }
    const std::string text(reinterpret_cast<const char*>(bytes), length);
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

void setText(netsnmp_variable_list* var, const std::string& s) {
    snmp_set_var_typed_value(var, ASN_OCTET_STR, s.data(), s.size());
}

void answerGet(SensorModel& model, const std::vector<oid>& prefix,
               netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
    std::vector<std::string> addresses;
    {
        // Copied under modelMutex, so every binding of the request sees one list and the lock is
        // not held while answering.
        std::lock_guard<std::mutex> lock(model.modelMutex);
        addresses = model.targetAddresses.all();
    }
    for (netsnmp_request_info* r = requests; r; r = r->next) {
        if (r->processed) continue;
        unsigned column = 0;
        std::size_t row = 0;
        if (!parseInstance(r->requestvb, prefix, column, row) || column != kAddressColumn) {
            // A name under column 2 that fails parsing is noSuchInstance, as is a row past the
            // list; anything else, such as N.330.1.1.1, is noSuchObject.
            const bool known = r->requestvb->name_length > kPrefixLength &&
                               r->requestvb->name[kPrefixLength] == kAddressColumn;
            netsnmp_set_request_error(reqinfo, r, known ? SNMP_NOSUCHINSTANCE : SNMP_NOSUCHOBJECT);
        } else if (row > addresses.size()) {
            netsnmp_set_request_error(reqinfo, r, SNMP_NOSUCHINSTANCE);
        } else {
            // parseInstance guarantees row >= 1, so row - 1 indexes the copy.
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
        // Takes the first row whose name N.330.1.2.i sorts after the requested name: N.330.1
        // yields N.330.1.2.1, and N.330.1.2.1 yields N.330.1.2.2; with no row after it, the
        // binding is left unchanged.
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
                 std::size_t rows, std::size_t& row) {
    unsigned column = 0;
    // The checks run from the name to the type, then the value and last the row, so the first
    // failing one decides the status; rows past the current count are refused, so the list cannot
    // grow through this table.
    if (!parseInstance(var, prefix, column, row)) return SNMP_ERR_NOCREATION;
    if (column != kAddressColumn) return SNMP_ERR_NOTWRITABLE;
    if (var->type != ASN_OCTET_STR) return SNMP_ERR_WRONGTYPE;
    if (!addressAccepted(var->val.string, var->val_len)) return SNMP_ERR_WRONGVALUE;
    if (row < 1 || row > rows) return SNMP_ERR_NOSUCHNAME;
    return SNMP_ERR_NOERROR;
}

// RESERVE1: accepted addresses join the request's plan, which writes the
// service's list once.
void reserve(SensorModel& model, const std::vector<oid>& prefix,
             netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
    std::size_t rows = 0;
    {
        std::lock_guard<std::mutex> lock(model.modelMutex);
        // The row count is read once, so all bindings of the PDU are checked against the same list
        // length.
        rows = model.targetAddresses.count();
    }
    agentset::reserveEach(model, reqinfo, requests, [&](agentset::PduSet& set, netsnmp_request_info* r) {
        std::size_t row = 0;
        const int status = checkBinding(r->requestvb, prefix, rows, row);
        if (status != SNMP_ERR_NOERROR) return status;
        agentset::SetPlan& plan = agentset::planOf(set);
        const agentset::Binding binding = agentset::note(set, r);
        // The plan keeps the first accepted address binding of the PDU, and each binding stores
        // its address under its own row.
        if (plan.addressBinding == agentset::kNoBinding) plan.addressBinding = binding;
        plan.addresses[row] = std::string(reinterpret_cast<const char*>(r->requestvb->val.string),
                                          r->requestvb->val_len);
        return SNMP_ERR_NOERROR;
    });
}

int handler(netsnmp_mib_handler* handler, netsnmp_handler_registration* reginfo,
            netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
    auto* model = static_cast<SensorModel*>(reginfo->my_reg_void);
    // Built once and reused by every call.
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
    case MODE_SET_RESERVE2:
        // After every binding has been reserved, the PDU's plan is checked as a whole.
        agentset::checkWhole(agentset::pduSet(reqinfo), *model, reqinfo);
        break;
    case MODE_SET_ACTION:
        agentset::delegate(agentset::pduSet(reqinfo), handler, reginfo, reqinfo, requests);
        break;
    default:  // COMMIT, UNDO, FREE: the writer has done (or put back) all of it
        break;
    }
    // Errors are marked on the individual requests, so the handler itself always reports success.
    return SNMP_ERR_NOERROR;
}

}  // namespace

void registerTargetIpTable(SensorModel& model) {
    claimSingleInstance("snmpTargetIpEntry");
    const std::vector<oid> o = tableOid();
    netsnmp_handler_registration* reg = netsnmp_create_handler_registration(
        "snmpTargetIpEntry", handler, o.data(), o.size(), HANDLER_CAN_RWRITE);
    // The handler finds the model through this pointer, so the model must outlive the
    // registration.
    reg->my_reg_void = &model;
    netsnmp_register_handler(reg);
}
