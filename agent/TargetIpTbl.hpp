#pragma once
// The trap-target addresses behind the table snmpTargetIpEntry, 1-based.
// No lock of its own: the owner (SensorModel) guards it with modelMutex.

#include <cstddef>
#include <string>
#include <vector>

class TargetIpTbl {
public:
    void clear() { addresses_.clear(); }
    std::size_t count() const { return addresses_.size(); }
    bool isValid(std::size_t i) const { return i >= 1 && i <= addresses_.size(); }
    bool get(std::size_t i, std::string& out) const;
    bool put(std::size_t i, const std::string& address);
    std::string addressAt(std::size_t i) const;
    bool append(std::size_t position, const std::string& address);  // only at count() + 1
    const std::vector<std::string>& all() const { return addresses_; }

private:
    std::vector<std::string> addresses_;
};
