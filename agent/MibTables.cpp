/*
 * Enforces one instance per named table and prints the channel and trap-target tables as
 * diagnostics. Each dump turns the table's 1-based rows into DumpRows of DumpCells, which hold a
 * full OID, an ASN syntax code and the value as text. It then hands them to printTable, which
 * writes a fixed-format listing to standard output and flushes it.
 */
#include "MibTables.hpp"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <vector>

#include "DigChanTbl.hpp"
#include "Mib.hpp"
#include "TargetIpTbl.hpp"

namespace {

struct DumpCell {
    std::vector<oid> name;
    unsigned char syntax;
    std::string value;
};

struct DumpRow {
    std::string index;
    std::vector<DumpCell> cells;
};

// Full OID under the enterprise root, e.g. below({320, 1}) gives 1.3.6.1.4.1.32473.1.7.320.1.
std::vector<oid> below(std::initializer_list<oid> tail) {
    std::vector<oid> o(kEnterpriseRoot, kEnterpriseRoot + kEnterpriseRootLength);
    o.insert(o.end(), tail);
    return o;
}

// Joins the arcs with dots and no leading dot; an empty name gives an empty string.
std::string dotted(const std::vector<oid>& name) {
    std::string text;
    for (oid arc : name) text += (text.empty() ? "" : ".") + std::to_string(arc);
    return text;
}

DumpCell integerCell(std::vector<oid> name, long value) {
    return {std::move(name), ASN_INTEGER, std::to_string(value)};
}

DumpCell textCell(std::vector<oid> name, const std::string& value) {
    return {std::move(name), ASN_OCTET_STR, value};
}

void printTable(const char* table, const std::vector<oid>& name, const std::vector<DumpRow>& rows) {
    std::printf("\n\n_____________________________________________\n");
    std::printf("Dump %s contents:\n", table);
    std::printf("OID = %s\n", dotted(name).c_str());
    std::printf("Number of rows = %d\n", static_cast<int>(rows.size()));
    std::printf("   Index  Number of columns\n");
    for (const auto& row : rows) {
        std::printf("    [%s]:  %d\n", row.index.c_str(), static_cast<int>(row.cells.size()));
        std::printf("        Index  oid  syntax  value\n");
        for (std::size_t i = 0; i < row.cells.size(); ++i) {
            const DumpCell& cell = row.cells[i];
            // The syntax prints as two hex digits, so ASN_INTEGER shows as 02 and ASN_OCTET_STR as
            // 04.
            std::printf("        [%d]: %s  %02lX  %s\n", static_cast<int>(i), dotted(cell.name).c_str(),
                        static_cast<unsigned long>(cell.syntax), cell.value.c_str());
        }
    }
    std::fflush(stdout);
}

}  // namespace

// The set of names lasts for the process, and the mutex lets any thread claim; insert().second is
// false only for a name already claimed.
void claimSingleInstance(const std::string& name) {
    static std::mutex mutex;
    static std::set<std::string> claimed;
    std::lock_guard<std::mutex> lock(mutex);
    if (!claimed.insert(name).second) {
        std::cout << "\nERROR - More than one " << name << " instance created." << std::endl;
        // The D-Bus proxies' threads run by now: no static destructors.
        std::_Exit(1);
    }
}

void dumpChannelTable(const DigChanTbl& table) {
    std::vector<DumpRow> rows;
    // Rows are 1-based: positions 1 to count() go to rowAt, and the same position is the last arc
    // of each cell's OID.
    for (std::size_t i = 1; i <= table.count(); ++i) {
        const DigChanTblRow r = table.rowAt(i);
        const auto cell = [&](oid column) { return below({320, 1, column, static_cast<oid>(i)}); };
        DumpRow row{std::to_string(i), {}};
        row.cells.push_back(integerCell(cell(1), static_cast<long>(r.index)));
        row.cells.push_back(textCell(cell(2), r.name));
        // Columns 3 to 24 are integers read through column(). Column 25 is the max-hold time text,
        // 26 the remove flag, and 27 repeats column 3's value, giving 27 cells per row.
        for (unsigned c = 3; c <= 24; ++c) row.cells.push_back(integerCell(cell(c), r.column(c)));
        row.cells.push_back(textCell(cell(25), r.maxHoldTime));
        row.cells.push_back(integerCell(cell(26), r.removeFlag));
        row.cells.push_back(integerCell(cell(27), r.column(3)));
        rows.push_back(std::move(row));
    }
    printTable("digitalChannelEntry", below({320, 1}), rows);
}

void dumpTargetIpTable(const TargetIpTbl& table) {
    std::vector<DumpRow> rows;
    for (std::size_t i = 1; i <= table.count(); ++i) {
        DumpRow row{std::to_string(i), {}};
        // Column 1 is the row's position itself, column 2 the address text at that position.
        row.cells.push_back(integerCell(below({330, 1, 1, static_cast<oid>(i)}), static_cast<long>(i)));
        row.cells.push_back(textCell(below({330, 1, 2, static_cast<oid>(i)}), table.addressAt(i)));
        rows.push_back(std::move(row));
    }
    printTable("snmpTargetIpEntry", below({330, 1}), rows);
}
