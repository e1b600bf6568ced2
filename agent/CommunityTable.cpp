// snmpCommunityEntry (1.3.6.1.6.3.18.1.1.1), served read-only from a
// CommunityTbl. The index is IMPLIED: the index text's octets are the
// instance's last sub-identifiers, without a length.

#include "CommunityTable.hpp"

#include "CommunityTbl.hpp"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

namespace {

// The snmpCommunityEntry OID; an instance is this prefix, then the column, then the index text's
// octets.
const std::vector<oid> kEntry{1, 3, 6, 1, 6, 3, 18, 1, 1, 1};
constexpr unsigned kFirstColumn = 2;  // column 1, the index, is not-accessible
constexpr unsigned kLastColumn = 8;

using Value = std::variant<std::string, long>;

Value cellOf(const CommunityTblRow& row, unsigned column) {
    switch (column) {
    case 2: return row.name;
    case 3: return row.securityName;
    case 4: return row.contextEngineId;
    case 5: return row.contextName;
    case 6: return row.transportTag;
    case 7: return static_cast<long>(row.storageType);
    // Column 8 (status) and any column outside 2..7 fall through to the status.
    default: return static_cast<long>(row.status);
    }
}

struct Cell {
    std::vector<oid> name;
    Value value;
};

// Every cell in OID order: column by column, rows in index order.
std::vector<Cell> cells(const CommunityTbl& table) {
    std::vector<Cell> out;
    for (unsigned c = kFirstColumn; c <= kLastColumn; ++c) {
        for (const auto& row : table.rows()) {
            std::vector<oid> name = kEntry;
            name.push_back(c);
            // Each octet of the index becomes one sub-identifier (0..255), and no length octet
            // comes first.
            for (unsigned char ch : row.index) name.push_back(ch);
            out.push_back({name, cellOf(row, c)});
        }
    }
    // The loop above yields cells column by column in row order, but the rows' index texts need
    // not be in OID order. The sort puts rows "cw" and "cr", appended in that order, as cr before
    // cw within each column; a shorter index also sorts before a longer one that begins with it.
    std::sort(out.begin(), out.end(), [](const Cell& a, const Cell& b) {
        return snmp_oid_compare(a.name.data(), a.name.size(), b.name.data(), b.name.size()) < 0;
    });
    return out;
}

void setValue(netsnmp_variable_list* var, const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) {
        snmp_set_var_typed_value(var, ASN_OCTET_STR, s->data(), s->size());
    } else {
        const long n = std::get<long>(v);
        snmp_set_var_typed_value(var, ASN_INTEGER, &n, sizeof n);
    }
}

int handler(netsnmp_mib_handler*, netsnmp_handler_registration* reginfo,
            netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
    const auto& table = *static_cast<const CommunityTbl*>(reginfo->my_reg_void);
    const std::vector<Cell> all = cells(table);
    for (netsnmp_request_info* r = requests; r; r = r->next) {
        if (r->processed) continue;
        netsnmp_variable_list* var = r->requestvb;
        switch (reqinfo->mode) {
        case MODE_GET: {
            // Get needs an exact match of the whole name; anything else is noSuchInstance.
            const auto at = std::find_if(all.begin(), all.end(), [&](const Cell& cell) {
                return snmp_oid_compare(cell.name.data(), cell.name.size(), var->name,
                                        var->name_length) == 0;
            });
            if (at == all.end()) {
                netsnmp_set_request_error(reqinfo, r, SNMP_NOSUCHINSTANCE);
            } else {
                setValue(var, at->value);
            }
            break;
        }
        case MODE_GETNEXT: {
            // Because the cells are sorted, the first cell after the name is the lexicographic
            // next instance.
            const auto at = std::find_if(all.begin(), all.end(), [&](const Cell& cell) {
                return snmp_oid_compare(cell.name.data(), cell.name.size(), var->name,
                                        var->name_length) > 0;
            });
            // Nothing after the name here: the agent goes on with the next subtree.
            if (at != all.end()) {
                snmp_set_var_objid(var, at->name.data(), at->name.size());
                setValue(var, at->value);
            }
            break;
        }
        default:  // registered read-only: no set reaches here
            break;
        }
    }
    return SNMP_ERR_NOERROR;
}

}  // namespace

void registerCommunityTable(const CommunityTbl& rows) {
    netsnmp_handler_registration* reg = netsnmp_create_handler_registration(
        "snmpCommunityEntry", handler, kEntry.data(), kEntry.size(), HANDLER_CAN_RONLY);
    // my_reg_void is a non-const pointer; the handler reads the table only through a const
    // reference.
    reg->my_reg_void = const_cast<CommunityTbl*>(&rows);
    netsnmp_register_handler(reg);
}
