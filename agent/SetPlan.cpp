#include "SetPlan.hpp"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "ChannelCoding.hpp"

namespace agentset {

std::optional<std::vector<ChannelRecord>> channelRecordsFor(
    const std::vector<ChannelRecord>& current, const SetPlan& plan) {
    using namespace channelcoding;
    const std::size_t run = leadingRun(current);
    for (const auto& [row, changes] : plan.columns) {
        if (row < 1 || row > run) return std::nullopt;
    }
    for (const std::size_t row : plan.removals) {
        if (row < 1 || row > run) return std::nullopt;
    }
    std::vector<ChannelRecord> kept;
    for (std::size_t row = 1; row <= run; ++row) {
        if (plan.removals.count(row)) continue;
        ChannelRecord record = current[row - 1];
        const auto changes = plan.columns.find(row);
        if (changes != plan.columns.end()) {
            for (const auto& [column, value] : changes->second) applyColumn(record, column, value);
        }
        kept.push_back(std::move(record));
    }
    for (std::size_t i = 0; i < plan.adds.size(); ++i) kept.push_back(newChannelRecord(kept.size() + 1));
    if (kept.size() > kSlots) return std::nullopt;

    std::vector<ChannelRecord> out = current;
    while (out.size() < kSlots) out.push_back(zeroRecord());
    for (std::size_t i = 0; i < kept.size(); ++i) out[i] = kept[i];
    // Slots the packed run left behind; channels after the old run's gap stay.
    for (std::size_t i = kept.size(); i < run; ++i) out[i] = zeroRecord();
    return out;
}

std::vector<std::string> addressesFor(std::vector<std::string> current,
                                      const std::map<std::size_t, std::string>& rows) {
    constexpr std::size_t kRows = 5;
    if (current.size() < kRows) current.resize(kRows);
    for (const auto& [row, address] : rows) {
        if (row >= 1 && row <= current.size()) current[row - 1] = address;
    }
    return current;
}

namespace {

using Result = ServiceAccess::Result;

struct Step {
    std::string property;  // empty: the alarm reset
    sdbus::Variant value;
    sdbus::Variant previous;
    Binding binding = kNoBinding;
};

SetOutcome failed(int status, Binding binding) {
    SetOutcome o;
    o.status = status;
    o.binding = binding;
    return o;
}

// Puts back the given writes, last first; true when the service took every one.
bool putBack(ServiceAccess& service, const std::vector<Step>& written) {
    bool all = true;
    for (auto it = written.rbegin(); it != written.rend(); ++it) {
        if (it->property.empty()) continue;  // an alarm reset cannot be taken back
        all = service.set(it->property, it->previous) == Result::Done && all;
    }
    return all;
}

}  // namespace

void commitPlan(const SetPlan& plan, ServiceAccess& service, const std::function<bool()>& mayStart,
                const std::function<void(const SetOutcome&)>& answer) {
    if (!service.answering()) return answer(failed(SNMP_ERR_COMMITFAILED, kNoBinding));
    // Read: what each write will put back, and the lists the request edits.
    std::vector<Step> steps;
    std::map<std::string, sdbus::Variant> read;
    auto readOnce = [&](const std::string& property, Binding binding) -> bool {
        if (read.count(property)) return true;
        sdbus::Variant value;
        if (!mayStart() || service.get(property, value) != Result::Done) {
            answer(failed(SNMP_ERR_COMMITFAILED, binding));
            return false;
        }
        read.emplace(property, value);
        return true;
    };
    for (const auto& w : plan.properties) {
        if (!readOnce(w.property, w.binding)) return;
        const sdbus::Variant value = std::visit([](const auto& v) { return sdbus::Variant(v); }, w.value);
        steps.push_back({w.property, value, read.at(w.property), w.binding});
    }
    SetOutcome success;
    if (plan.touchesChannels()) {
        if (!readOnce("Channel", plan.channelBinding)) return;
        std::optional<std::vector<ChannelRecord>> records;
        try {
            records = channelRecordsFor(read.at("Channel").get<std::vector<ChannelRecord>>(), plan);
        } catch (const sdbus::Error&) {
            // An unexpected type: nothing to build on.
        }
        if (!records) return answer(failed(SNMP_ERR_COMMITFAILED, plan.channelBinding));
        steps.push_back({"Channel", sdbus::Variant(*records), read.at("Channel"), plan.channelBinding});
        success.channels = std::move(records);
    }
    if (!plan.addresses.empty()) {
        if (!readOnce("SNMPManagerAddress", plan.addressBinding)) return;
        std::vector<std::string> list;
        try {
            list = addressesFor(read.at("SNMPManagerAddress").get<std::vector<std::string>>(),
                                plan.addresses);
        } catch (const sdbus::Error&) {
            return answer(failed(SNMP_ERR_COMMITFAILED, plan.addressBinding));
        }
        steps.push_back({"SNMPManagerAddress", sdbus::Variant(list), read.at("SNMPManagerAddress"),
                         plan.addressBinding});
        success.addresses = std::move(list);
    }
    // The reset cannot be taken back: it goes last, after every write held.
    if (plan.resetBinding != kNoBinding) steps.push_back({"", {}, {}, plan.resetBinding});

    // Write.
    std::vector<Step> written;
    for (const Step& step : steps) {
        Result result = Result::Refused;  // not sent: no time left
        if (mayStart()) {
            result = step.property.empty() ? service.resetAlarm()
                                           : service.set(step.property, step.value);
        }
        if (result == Result::Done) {
            written.push_back(step);
            continue;
        }
        if (result == Result::NoAnswer) {
            // The service may have carried the write out (or may yet):
            // whatever the put-backs find, nobody can tell what holds, so
            // the manager hears undoFailed at once and reads back. The undo
            // queues behind the write.
            answer(failed(SNMP_ERR_UNDOFAILED, step.binding));
            written.push_back(step);
            putBack(service, written);
            return;
        }
        const bool undone = putBack(service, written);
        return answer(failed(undone ? SNMP_ERR_COMMITFAILED : SNMP_ERR_UNDOFAILED, step.binding));
    }
    answer(success);
}

}  // namespace agentset
