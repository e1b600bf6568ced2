#pragma once
// snmpCommunityTable (1.3.6.1.6.3.18.1.1), read-only: Net-SNMP has no module
// for it, the communities live in its com2sec list.

class CommunityTbl;

// After init_agent, on the SNMP thread; `rows` outlives the registration.
void registerCommunityTable(const CommunityTbl& rows);
