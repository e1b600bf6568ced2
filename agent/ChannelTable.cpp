// digitalChannelEntry (N.320.1), served straight from SensorModel::channelRows.
//
// A set request joins the PDU's transaction (SetRequest.hpp): the rows it
// names (removals included) are the rows as the request saw them, so several
// removals remove the rows named, and nothing is written unless every binding
// was accepted.

#include "ChannelCoding.hpp"
#include "Coding.hpp"
#include "Mib.hpp"
#include "MibTables.hpp"
#include "SensorModel.hpp"
#include "SetRequest.hpp"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace {

constexpr unsigned kColumns = 27;
// The registered prefix (enterprise root, 320, 1); an instance adds exactly a column and a row
// number after it.
constexpr std::size_t kPrefixLength = kEnterpriseRootLength + 2;  // N.320.1

std::vector<oid> tableOid() {
    std::vector<oid> o(kEnterpriseRoot, kEnterpriseRoot + kEnterpriseRootLength);
    o.push_back(320);
    o.push_back(1);
    return o;
}

// Column 1, the index, and column 17 are never served.
bool readable(unsigned c) { return c >= 2 && c <= 26 && c != 17; }

bool writable(unsigned c) {
    switch (c) {
    case 2: case 3: case 4: case 5: case 6: case 8: case 10: case 12: case 14: case 15:
    case 16: case 26:
        return true;
    default:
        return false;
    }
}

// The value a row shows in column c.
ScalarValue cellOf(const DigChanTblRow& row, unsigned c) {
    switch (c) {
    case 2: return row.name;
    case 25: return row.maxHoldTime;
    case 26: return static_cast<std::int32_t>(row.removeFlag);
    case 27: return row.column(3);
    default: return row.column(c);
    }
}

// (column, row) of an instance OID N.320.1.c.i, or false.
bool parseInstance(const oid* name, std::size_t length, const std::vector<oid>& prefix,
                   unsigned& column, std::size_t& row) {
    // Parsing accepts rows 1..16 even when fewer rows exist; callers check the row against the
    // current count.
    if (length != kPrefixLength + 2) return false;
    if (snmp_oid_compare(name, kPrefixLength, prefix.data(), kPrefixLength) != 0) return false;
    if (name[kPrefixLength] < 1 || name[kPrefixLength] > kColumns) return false;
    if (name[kPrefixLength + 1] < 1 || name[kPrefixLength + 1] > channelcoding::kSlots) return false;
    column = static_cast<unsigned>(name[kPrefixLength]);
    row = static_cast<std::size_t>(name[kPrefixLength + 1]);
    return true;
}

void setValue(netsnmp_variable_list* var, const ScalarValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) {
        snmp_set_var_typed_value(var, ASN_OCTET_STR, s->data(), s->size());
    } else {
        const long n = std::get<std::int32_t>(v);
        snmp_set_var_typed_value(var, ASN_INTEGER, &n, sizeof n);
    }
}

// Range checks compare as unsigned, so a negative Integer32 is refused.
bool inRange(std::int32_t v, std::uint32_t low, std::uint32_t high) {
    // A value of -1 becomes 4294967295, which is above every upper bound used here.
    const auto u = static_cast<std::uint32_t>(v);
    return u >= low && u <= high;
}

bool integerAccepted(unsigned c, std::int32_t v) {
    switch (c) {
    case 3: case 4: return inRange(v, 1, 2);
    case 5: case 10: case 12: return inRange(v, 0, 100000);
    case 6: case 8: return inRange(v, 100, 10000);
    case 14: return inRange(v, 100000000, 1000000000);
    case 15: case 16: return inRange(v, 1, 3);
    // The remove column accepts only 1; writing 1 asks for the row's removal.
    case 26: return v == 1;
    default: return false;
    }
}

// Checks one binding against the rows the request sees; on success gives
// its cell and value (a name cleaned). Returns an SNMP error status.
int checkBinding(const netsnmp_variable_list* var, const std::vector<oid>& prefix, std::size_t rows,
                 unsigned& column, std::size_t& row, ScalarValue& value) {
    // The checks run in a fixed order: a bad instance gives noCreation, a read-only column
    // notWritable, then type and value. A missing row is checked last, so a bad value for a row
    // that does not exist reports wrongValue.
    if (!parseInstance(var->name, var->name_length, prefix, column, row)) {
        return SNMP_ERR_NOCREATION;
    }
    if (!writable(column)) return SNMP_ERR_NOTWRITABLE;
    if (column == 2) {
        if (var->type != ASN_OCTET_STR) return SNMP_ERR_WRONGTYPE;
        // The length is checked before cleaning, so a name of only blanks passes this check but
        // comes out empty and is refused below.
        if (var->val_len < 1 || var->val_len > 20) return SNMP_ERR_WRONGVALUE;
        const std::string name =
            agentcoding::sanitizeText(var->val.string, static_cast<std::uint32_t>(var->val_len));
        // The service's D-Bus strings must be UTF-8.
        if (name.empty() || !agentcoding::isValidUtf8(name)) return SNMP_ERR_WRONGVALUE;
        value = name;
    } else {
        if (var->type != ASN_INTEGER || var->val_len != sizeof(long)) return SNMP_ERR_WRONGTYPE;
        const long raw = *var->val.integer;
        if (raw < INT32_MIN || raw > INT32_MAX) return SNMP_ERR_WRONGVALUE;
        const auto v = static_cast<std::int32_t>(raw);
        if (!integerAccepted(column, v)) return SNMP_ERR_WRONGVALUE;
        value = v;
    }
    // Rows are only changed, never created: for 3 rows an instance with row 4 gets noCreation.
    if (row > rows) return SNMP_ERR_NOCREATION;
    return SNMP_ERR_NOERROR;
}

// RESERVE1: each binding against the rows the request sees; accepted ones
// join the request's plan. Limit pairs and the channel count are checked
// with the whole request in RESERVE2.
void reserve(SensorModel& model, const std::vector<oid>& prefix,
             netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
    // The row count is read once under the lock and the lock is released, so every binding of this
    // pass is checked against the same count.
    std::size_t rows = 0;
    {
        std::lock_guard<std::mutex> lock(model.modelMutex);
        rows = model.channelRows.count();
    }
    agentset::reserveEach(model, reqinfo, requests, [&](agentset::PduSet& set, netsnmp_request_info* r) {
        unsigned column = 0;
        std::size_t row = 0;
        ScalarValue value;
        const int status = checkBinding(r->requestvb, prefix, rows, column, row, value);
        if (status != SNMP_ERR_NOERROR) return status;
        agentset::SetPlan& plan = agentset::planOf(set);
        const agentset::Binding binding = agentset::note(set, r);
        // Only this table's first accepted binding in the PDU is recorded as channelBinding.
        if (plan.channelBinding == agentset::kNoBinding) plan.channelBinding = binding;
        if (column == 26) {
            // Removals are collected as a set, so naming the same row twice removes it once.
            plan.removals.insert(row);
        } else {
            // A later binding for the same cell replaces the value of an earlier one in the plan.
            plan.columns[row][column] = value;
            agentset::noteCell(set, row, column, binding);
        }
        return SNMP_ERR_NOERROR;
    });
}

void answerGet(SensorModel& model, const std::vector<oid>& prefix,
               netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
    struct Wanted {
        netsnmp_request_info* request;
        unsigned column;
        std::size_t row;
        bool found = false;
        ScalarValue value;
    };
    std::vector<Wanted> wanted;
    for (netsnmp_request_info* r = requests; r; r = r->next) {
        if (r->processed) continue;
        unsigned column = 0;
        std::size_t row = 0;
        if (!parseInstance(r->requestvb->name, r->requestvb->name_length, prefix, column, row) ||
            !readable(column)) {
            // A name whose column is readable is answered with noSuchInstance, any other with
            // noSuchObject: for example, column 2 with row 99 gives noSuchInstance, column 17
            // gives noSuchObject.
            const bool known = r->requestvb->name_length > kPrefixLength &&
                               readable(static_cast<unsigned>(r->requestvb->name[kPrefixLength]));
            netsnmp_set_request_error(reqinfo, r, known ? SNMP_NOSUCHINSTANCE : SNMP_NOSUCHOBJECT);
            continue;
        }
        wanted.push_back({r, column, row, false, ScalarValue{}});
    }
    {
        // The lock is held only while the cells are copied; the variables are filled in after it
        // is released.
        std::lock_guard<std::mutex> lock(model.modelMutex);
        for (auto& w : wanted) {
            DigChanTblRow row;
            if (model.channelRows.get(w.row, row)) {
                w.found = true;
                w.value = cellOf(row, w.column);
            }
        }
    }
    for (auto& w : wanted) {
        if (w.found) {
            setValue(w.request->requestvb, w.value);
        } else {
            netsnmp_set_request_error(reqinfo, w.request, SNMP_NOSUCHINSTANCE);
        }
    }
}

void answerGetNext(SensorModel& model, const std::vector<oid>& prefix,
                   netsnmp_request_info* requests) {
    std::vector<DigChanTblRow> rows;
    {
        // The rows are copied under the lock so the search below runs without it.
        std::lock_guard<std::mutex> lock(model.modelMutex);
        for (std::size_t i = 1; i <= model.channelRows.count(); ++i) {
            rows.push_back(model.channelRows.rowAt(i));
        }
    }
    std::vector<oid> candidate = prefix;
    candidate.resize(kPrefixLength + 2);
    for (netsnmp_request_info* r = requests; r; r = r->next) {
        if (r->processed) continue;
        const netsnmp_variable_list* var = r->requestvb;
        bool found = false;
        // Column by column, row by row: the first instance after the name.
        for (unsigned c = 2; c <= kColumns && !found && !rows.empty(); ++c) {
            if (!readable(c)) continue;
            candidate[kPrefixLength] = c;
            // If even the column's last row is not after the name, the whole column is skipped.
            // With 3 rows and the name at column 3, row 2, column 2 is skipped because 2.3 comes
            // before 3.2; column 3 then yields row 3.
            candidate[kPrefixLength + 1] = rows.size();
            if (snmp_oid_compare(candidate.data(), candidate.size(), var->name,
                                 var->name_length) <= 0) {
                continue;
            }
            // The first row whose instance sorts after the name is the answer; a request for the
            // bare prefix N.320.1 gets column 2, row 1.
            for (std::size_t i = 1; i <= rows.size(); ++i) {
                candidate[kPrefixLength + 1] = i;
                if (snmp_oid_compare(candidate.data(), candidate.size(), var->name,
                                     var->name_length) > 0) {
                    snmp_set_var_objid(r->requestvb, candidate.data(), candidate.size());
                    setValue(r->requestvb, cellOf(rows[i - 1], c));
                    found = true;
                    break;
                }
            }
        }
        // Nothing after the name here: the agent goes on with the next subtree.
    }
}

int handler(netsnmp_mib_handler* handler, netsnmp_handler_registration* reginfo,
            netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
    // The model pointer is the one stored by registerChannelTable, so the model must outlive the
    // registration.
    auto* model = static_cast<SensorModel*>(reginfo->my_reg_void);
    // The prefix is built once, on first use, and shared by every call.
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
        agentset::checkWhole(agentset::pduSet(reqinfo), *model, reqinfo);
        break;
    case MODE_SET_ACTION:
        agentset::delegate(agentset::pduSet(reqinfo), handler, reginfo, reqinfo, requests);
        break;
    default:  // COMMIT, UNDO, FREE: the writer has done (or put back) all of it
        break;
    }
    // Errors are set on the individual requests, so the handler itself always reports success.
    return SNMP_ERR_NOERROR;
}

}  // namespace

void registerChannelTable(SensorModel& model) {
    claimSingleInstance("digitalChannelEntry");
    const std::vector<oid> o = tableOid();
    netsnmp_handler_registration* reg = netsnmp_create_handler_registration(
        "digitalChannelEntry", handler, o.data(), o.size(), HANDLER_CAN_RWRITE);
    // The model is shared by reference only; it is not copied into the registration.
    reg->my_reg_void = &model;
    netsnmp_register_handler(reg);
}
