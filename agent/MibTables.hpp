#pragma once
// The agent's own MIB tables (digitalChannelEntry, snmpTargetIpEntry) exist
// once per process, and each can print its rows as a diagnostic.

#include <string>

class DigChanTbl;
class TargetIpTbl;

// Records the table `name`; a second one is a fault of the program: prints
// "\nERROR - More than one <name> instance created." and ends it with status 1.
void claimSingleInstance(const std::string& name);

// Diagnostics, not used in normal operation: the table's OID, its row count
// and every cell of every row (position, OID, syntax code, value), on
// standard output.
void dumpChannelTable(const DigChanTbl& rows);   // digitalChannelEntry
void dumpTargetIpTable(const TargetIpTbl& rows);  // snmpTargetIpEntry
