// The channel rows and the service's property `Channel` kept in step.

#include "AgentDbus.hpp"
#include "AgentLog.hpp"
#include "ChannelCoding.hpp"
#include "Coding.hpp"
#include "SensorModel.hpp"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cmath>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace channelcoding {

namespace {

// Record fields in D-Bus order.
enum Field {
    kEnabled,
    kPttSelect,
    kPtt,
    kBandwidth,
    kAlarmEnable,
    kMaxHoldEnabled,
    kFrequency,
    kForwardMin,
    kForwardMax,
    kVswrMin,
    kVswrMax,
    kMaxHoldThreshold,
    kName
};

// Toward zero, after dropping the binary representation's noise: 2.3 * 100
// is 229.99999999999997 and must show as 230, 12.39 * 10 still shows as 123.
std::int32_t scaled(double value, double factor) {
    const double product = value * factor;
    if (!std::isfinite(product)) return agentcoding::truncatedSigned(product);
    return agentcoding::truncatedSigned(std::round(product * 1e6) / 1e6);
}

}  // namespace

ChannelRecord zeroRecord() {
    return ChannelRecord{std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0},
                         std::uint8_t{0}, std::uint8_t{0}, std::uint32_t{0}, 0.0, 0.0, 0.0,
                         0.0, 0.0, std::string()};
}

bool enabled(const ChannelRecord& record) { return record.get<kEnabled>() != 0; }

std::size_t leadingRun(const std::vector<ChannelRecord>& records) {
    std::size_t n = 0;
    while (n < records.size() && n < kSlots && enabled(records[n])) ++n;
    return n;
}

DigChanTblRow rowFromRecord(const ChannelRecord& r, std::uint32_t index) {
    DigChanTblRow row;
    row.index = index;
    row.name = r.get<kName>();
    row.setColumn(3, r.get<kAlarmEnable>() == 1 ? 2 : 1);
    row.setColumn(4, r.get<kMaxHoldEnabled>() == 1 ? 2 : 1);
    row.setColumn(5, scaled(r.get<kMaxHoldThreshold>(), 10.0));
    row.setColumn(6, scaled(r.get<kVswrMin>(), 100.0));
    row.setColumn(8, scaled(r.get<kVswrMax>(), 100.0));
    row.setColumn(10, scaled(r.get<kForwardMin>(), 10.0));
    row.setColumn(12, scaled(r.get<kForwardMax>(), 10.0));
    row.setColumn(14, static_cast<std::int32_t>(r.get<kFrequency>()));
    const unsigned bandwidth = r.get<kBandwidth>();
    row.setColumn(15, bandwidth == 1 || bandwidth == 2 ? static_cast<std::int32_t>(bandwidth) + 1 : 1);
    const unsigned ptt = r.get<kPtt>();
    row.setColumn(16, ptt == 1 || ptt == 2 ? static_cast<std::int32_t>(ptt) + 1 : 1);
    row.setColumn(17, r.get<kPttSelect>());
    return row;
}

ChannelEntry entryFromRow(const DigChanTblRow& row, std::uint8_t number) {
    ChannelEntry e;
    e.number = number;
    e.name = row.name;
    e.alarmEnable = static_cast<std::uint8_t>(row.column(3));
    e.maxHoldEnable = static_cast<std::uint8_t>(row.column(4));
    e.maxHoldThreshold = row.column(5);
    e.vswrMinLimit = row.column(6);
    e.vswrMaxLimit = row.column(8);
    e.forwardMinLimit = row.column(10);
    e.forwardMaxLimit = row.column(12);
    e.frequency = static_cast<std::uint32_t>(row.column(14));
    e.bandwidth = static_cast<std::uint8_t>(row.column(15));
    e.pttType = static_cast<std::uint8_t>(row.column(16));
    e.pttLine = static_cast<std::uint8_t>(row.column(17));
    return e;
}

namespace {

ChannelRecord recordFromEntry(const ChannelEntry& e) {
    return ChannelRecord{std::uint8_t{1},
                         e.pttLine,
                         static_cast<std::uint8_t>(e.pttType - 1),
                         static_cast<std::uint8_t>(e.bandwidth - 1),
                         static_cast<std::uint8_t>(e.alarmEnable - 1),
                         static_cast<std::uint8_t>(e.maxHoldEnable - 1),
                         e.frequency,
                         e.forwardMinLimit / 10.0,
                         e.forwardMaxLimit / 10.0,
                         e.vswrMinLimit / 100.0,
                         e.vswrMaxLimit / 100.0,
                         e.maxHoldThreshold / 10.0,
                         e.name};
}

// The entry's record, keeping the base's value wherever the entry shows what
// the base shows.
ChannelRecord merge(const ChannelRecord& base, const ChannelEntry& e) {
    const ChannelEntry shown = entryFromRow(rowFromRecord(base, 0), 0);
    const ChannelRecord fresh = recordFromEntry(e);
    ChannelRecord out = base;
    out.get<kEnabled>() = 1;
    if (e.pttLine != shown.pttLine) out.get<kPttSelect>() = fresh.get<kPttSelect>();
    if (e.pttType != shown.pttType) out.get<kPtt>() = fresh.get<kPtt>();
    if (e.bandwidth != shown.bandwidth) out.get<kBandwidth>() = fresh.get<kBandwidth>();
    if (e.alarmEnable != shown.alarmEnable) out.get<kAlarmEnable>() = fresh.get<kAlarmEnable>();
    if (e.maxHoldEnable != shown.maxHoldEnable)
        out.get<kMaxHoldEnabled>() = fresh.get<kMaxHoldEnabled>();
    if (e.frequency != shown.frequency) out.get<kFrequency>() = fresh.get<kFrequency>();
    if (e.forwardMinLimit != shown.forwardMinLimit)
        out.get<kForwardMin>() = fresh.get<kForwardMin>();
    if (e.forwardMaxLimit != shown.forwardMaxLimit)
        out.get<kForwardMax>() = fresh.get<kForwardMax>();
    if (e.vswrMinLimit != shown.vswrMinLimit) out.get<kVswrMin>() = fresh.get<kVswrMin>();
    if (e.vswrMaxLimit != shown.vswrMaxLimit) out.get<kVswrMax>() = fresh.get<kVswrMax>();
    if (e.maxHoldThreshold != shown.maxHoldThreshold)
        out.get<kMaxHoldThreshold>() = fresh.get<kMaxHoldThreshold>();
    if (e.name != shown.name) out.get<kName>() = fresh.get<kName>();
    return out;
}

}  // namespace

std::vector<ChannelRecord> recordsForCommit(const std::vector<ChannelRecord>& service,
                                            const std::vector<ChannelEntry>& entries) {
    std::vector<ChannelRecord> out = service;
    while (out.size() < kSlots) out.push_back(zeroRecord());
    const std::size_t run = leadingRun(service);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ChannelEntry& e = entries[i];
        const bool hasBase = e.number >= 1 && e.number <= run;
        const ChannelRecord record =
            hasBase ? merge(service[e.number - 1], e) : recordFromEntry(e);
        if (i < out.size()) {
            out[i] = record;
        } else {
            out.push_back(record);
        }
    }
    for (std::size_t i = entries.size(); i < run; ++i) out[i] = zeroRecord();
    return out;
}

ChannelEntry newChannelEntry(std::size_t count) {
    ChannelEntry e;
    e.number = 0;
    e.name = "Channel " + std::to_string(count);
    e.alarmEnable = 1;
    e.maxHoldEnable = 1;
    e.maxHoldThreshold = 1000;
    e.vswrMinLimit = 100;
    e.vswrMaxLimit = 5000;
    e.forwardMinLimit = 0;
    e.forwardMaxLimit = 5000;
    e.frequency = 100000000;
    e.bandwidth = 1;
    e.pttType = 1;
    e.pttLine = 1;
    return e;
}

}  // namespace channelcoding

using namespace channelcoding;

namespace {

// Caller holds modelMutex.
void applyRecords(SensorModel& model, const std::vector<ChannelRecord>& records) {
    model.serviceChannels = records;
    model.channelRows.clear();
    const std::size_t run = leadingRun(records);
    for (std::size_t i = 1; i <= run; ++i) {
        model.channelRows.append(i, rowFromRecord(records[i - 1], static_cast<std::uint32_t>(i)));
    }
}

// Once per kind of failure: a manager retrying against a stopped service
// must not fill the log.
void logCommitFailure(const std::string& kind, const std::string& text) {
    static std::set<std::string> seen;  // SNMP thread only
    if (!seen.insert(kind).second) return;
    agentlog::write(LOG_ERR, "channel list not written to the service (" + kind + "): " + text +
                                 " (further failures of this kind are not logged)");
}

std::vector<ChannelEntry> entriesOf(const DigChanTbl& rows) {
    std::vector<ChannelEntry> entries;
    for (std::size_t i = 1; i <= rows.count(); ++i) {
        const DigChanTblRow row = rows.rowAt(i);
        entries.push_back(entryFromRow(row, static_cast<std::uint8_t>(row.index)));
    }
    return entries;
}

}  // namespace

void SensorModel::rebuildChannelTable(const std::vector<ChannelRecord>& records) {
    std::lock_guard<std::mutex> lock(modelMutex);
    // The service answers each of our commits with the records it kept. Those
    // are shown already; an answer to an older commit must not bring back the
    // rows from before a newer one.
    if (!channelEchoes.empty()) {
        if (records == channelEchoes.front()) {
            channelEchoes.pop_front();
            return;
        }
        channelEchoes.clear();
    }
    applyRecords(*this, records);
}

std::vector<ChannelEntry> SensorModel::collectChannels() {
    std::lock_guard<std::mutex> lock(modelMutex);
    return entriesOf(channelRows);
}

int SensorModel::sendChannels(const std::vector<ChannelEntry>& entries) {
    std::vector<ChannelRecord> records;
    {
        std::lock_guard<std::mutex> lock(modelMutex);
        records = recordsForCommit(serviceChannels, entries);
    }
    try {
        managerProperties->setChannelList(records);
    } catch (const sdbus::Error& e) {
        logCommitFailure(e.getName(), e.what());
        return SNMP_ERR_COMMITFAILED;
    } catch (const std::exception& e) {
        logCommitFailure("other", e.what());
        return SNMP_ERR_COMMITFAILED;
    }
    // Show the commit at once, so that the next request builds on it even
    // before the service's answer arrives.
    std::lock_guard<std::mutex> lock(modelMutex);
    channelEchoes.push_back(records);
    applyRecords(*this, records);
    return SNMP_ERR_NOERROR;
}

int SensorModel::commitChannels() { return sendChannels(collectChannels()); }

int SensorModel::addChannel() {
    std::vector<ChannelEntry> entries;
    {
        std::lock_guard<std::mutex> lock(modelMutex);
        if (channelRows.count() >= kSlots) return SNMP_ERR_RESOURCEUNAVAILABLE;
        entries = entriesOf(channelRows);
    }
    entries.push_back(newChannelEntry(entries.size() + 1));
    return sendChannels(entries);
}

bool SensorModel::canAddChannel() {
    std::lock_guard<std::mutex> lock(modelMutex);
    return channelRows.count() < kSlots;
}
