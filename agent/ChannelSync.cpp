// The channel rows and the service's property `Channel` kept in step.

#include "ChannelCoding.hpp"
#include "Coding.hpp"
#include "SensorModel.hpp"

#include <cmath>
#include <mutex>
#include <string>

namespace channelcoding {

namespace {

// Record fields in D-Bus order.
enum Field {
    // The enumerators are used as the template argument of ChannelRecord::get, so their order must
    // match the record's element order, which is the order of the initialisers in zeroRecord and
    // newChannelRecord (six bytes, the frequency, five doubles, the name).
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
    // An infinite or NaN product skips the rounding; truncatedSigned turns NaN into 0 and an
    // infinity into the nearest Integer32 limit.
    if (!std::isfinite(product)) return agentcoding::truncatedSigned(product);
    // Rounding to six decimals removes only errors below 5e-7, and truncation then goes toward
    // zero: -2.55 * 10 gives -25.5 and shows as -25.
    return agentcoding::truncatedSigned(std::round(product * 1e6) / 1e6);
}

}  // namespace

// kEnabled is 0 too, so enabled() is false for this record and leadingRun stops at it.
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
    // Only a stored 1 shows as 2 (on); 0 and any other byte show as 1.
    row.setColumn(3, r.get<kAlarmEnable>() == 1 ? 2 : 1);
    row.setColumn(4, r.get<kMaxHoldEnabled>() == 1 ? 2 : 1);
    // The limits are shown as whole tenths or hundredths: a VSWR minimum of 1.5 shows as 150 and a
    // forward maximum of 500.0 as 5000.
    row.setColumn(5, scaled(r.get<kMaxHoldThreshold>(), 10.0));
    row.setColumn(6, scaled(r.get<kVswrMin>(), 100.0));
    row.setColumn(8, scaled(r.get<kVswrMax>(), 100.0));
    row.setColumn(10, scaled(r.get<kForwardMin>(), 10.0));
    row.setColumn(12, scaled(r.get<kForwardMax>(), 10.0));
    row.setColumn(14, static_cast<std::int32_t>(r.get<kFrequency>()));
    const unsigned bandwidth = r.get<kBandwidth>();
    // The stored codes 0, 1 and 2 show as 1, 2 and 3; any other byte shows as 1, the same as 0.
    // The same holds for the PTT column below.
    row.setColumn(15, bandwidth == 1 || bandwidth == 2 ? static_cast<std::int32_t>(bandwidth) + 1 : 1);
    const unsigned ptt = r.get<kPtt>();
    row.setColumn(16, ptt == 1 || ptt == 2 ? static_cast<std::int32_t>(ptt) + 1 : 1);
    row.setColumn(17, r.get<kPttSelect>());
    return row;
}

// Precondition: the variant must hold a string for column 2 and an int32 for every other column,
// as checkBinding guarantees; a mismatch makes std::get throw.
void applyColumn(ChannelRecord& record, unsigned column, const ScalarValue& value) {
    if (column == 2) {
        record.get<kName>() = std::get<std::string>(value);
        return;
    }
    const std::int32_t v = std::get<std::int32_t>(value);
    const auto byte = [](std::int32_t x) { return static_cast<std::uint8_t>(x); };
    switch (column) {
    case 3: record.get<kAlarmEnable>() = byte(v - 1); break;
    // Only 2 sets the flag, so for the checked range 1..2 this gives the same result as v - 1 in
    // the column above.
    case 4: record.get<kMaxHoldEnabled>() = v == 2 ? 1 : 0; break;
    case 5: record.get<kMaxHoldThreshold>() = v / 10.0; break;
    case 6: record.get<kVswrMin>() = v / 100.0; break;
    case 8: record.get<kVswrMax>() = v / 100.0; break;
    case 10: record.get<kForwardMin>() = v / 10.0; break;
    case 12: record.get<kForwardMax>() = v / 10.0; break;
    case 14: record.get<kFrequency>() = static_cast<std::uint32_t>(v); break;
    case 15: record.get<kBandwidth>() = byte(v - 1); break;
    case 16: record.get<kPtt>() = byte(v - 1); break;
    // Column 26 (removal) and any column without a record field leave the record unchanged.
    default: break;
    }
}

// Enabled, so leadingRun counts it. Its row shows column 14 as 100000000, column 12 as 5000,
// column 6 as 100, column 8 as 5000 and column 5 as 1000, all inside the ranges a set accepts. A
// count of 3 gives the name "Channel 3".
ChannelRecord newChannelRecord(std::size_t count) {
    return ChannelRecord{std::uint8_t{1},  std::uint8_t{1}, std::uint8_t{0}, std::uint8_t{0},
                         std::uint8_t{0},  std::uint8_t{0}, std::uint32_t{100000000},
                         0.0,              500.0,           1.0,             50.0,
                         100.0,            "Channel " + std::to_string(count)};
}

}  // namespace channelcoding

using namespace channelcoding;

namespace {

// Caller holds modelMutex.
void applyRecords(SensorModel& model, const std::vector<ChannelRecord>& records) {
    // After the clear, append accepts exactly position count() + 1, so appending 1..run in order
    // always succeeds.
    model.channelRows.clear();
    const std::size_t run = leadingRun(records);
    for (std::size_t i = 1; i <= run; ++i) {
        model.channelRows.append(i, rowFromRecord(records[i - 1], static_cast<std::uint32_t>(i)));
    }
}

}  // namespace

void SensorModel::rebuildChannelTable(const std::vector<ChannelRecord>& records) {
    std::lock_guard<std::mutex> lock(modelMutex);
    // The service answers each of our commits with the records it kept. Those
    // are shown already; an answer to an older commit must not bring back the
    // rows from before a newer one.
    if (!channelEchoes.empty()) {
        // After commits A and then B the queue holds [A, B]: the answer A matches the front and is
        // dropped, then B likewise. Any other record list clears the queue and is applied.
        if (records == channelEchoes.front()) {
            channelEchoes.pop_front();
            return;
        }
        channelEchoes.clear();
    }
    applyRecords(*this, records);
}

void channelcoding::showCommitted(SensorModel& model, const std::vector<ChannelRecord>& records) {
    std::lock_guard<std::mutex> lock(model.modelMutex);
    // The echo is queued under the same lock that applies the rows, so an answer to this commit
    // that arrives later finds it at the back of the queue.
    model.channelEchoes.push_back(records);
    applyRecords(model, records);
}
