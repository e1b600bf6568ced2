#pragma once
// The rows behind snmpCommunityTable (SNMP-COMMUNITY-MIB, RFC 3584): which
// community maps to which security name. Rebuilt by
// SensorModel::configureAccess and read by the table's handler, both on the
// SNMP thread, so it has no lock.

#include <cstdint>
#include <string>
#include <vector>

struct CommunityTblRow {
    std::string index;         // snmpCommunityIndex ("cr", "cw", "ct")
    std::string name;          // snmpCommunityName, in no view
    std::string securityName;  // the name the agent maps the community to
    std::string contextEngineId;
    std::string contextName;
    std::string transportTag;
    std::int32_t storageType = 3;  // nonVolatile
    std::int32_t status = 1;       // active
};

class CommunityTbl {
public:
    void clear() { rows_.clear(); }
    void append(const CommunityTblRow& row) { rows_.push_back(row); }
    const std::vector<CommunityTblRow>& rows() const { return rows_; }

private:
    std::vector<CommunityTblRow> rows_;
};
