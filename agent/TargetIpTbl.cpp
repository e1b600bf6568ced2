/*
 * Index-checked access to the 1-based address list; positions outside 1 to count() fail or give an
 * empty string.
 */
#include "TargetIpTbl.hpp"

bool TargetIpTbl::get(std::size_t i, std::string& out) const {
    if (!isValid(i)) return false;
    out = addresses_[i - 1];
    return true;
}

bool TargetIpTbl::put(std::size_t i, const std::string& address) {
    if (!isValid(i)) return false;
    addresses_[i - 1] = address;
    return true;
}

std::string TargetIpTbl::addressAt(std::size_t i) const {
    return isValid(i) ? addresses_[i - 1] : std::string();
}

bool TargetIpTbl::append(std::size_t position, const std::string& address) {
    // With three addresses, only position 4 is accepted.
    if (position != addresses_.size() + 1) return false;
    addresses_.push_back(address);
    return true;
}
