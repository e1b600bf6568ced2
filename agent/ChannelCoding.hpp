#pragma once
// Conversions between the service's channel records and the rows of the
// channel table. Pure functions, shared by the list synchronisation, the set
// requests and their tests.

#include "DigChanTbl.hpp"
#include "config/Records.hpp"
#include "SensorModel.hpp"

#include <cstddef>
#include <vector>

namespace channelcoding {

inline constexpr std::size_t kSlots = 16;

ChannelRecord zeroRecord();
bool enabled(const ChannelRecord& record);
// Number of records before the first disabled one (at most 16): the rows.
std::size_t leadingRun(const std::vector<ChannelRecord>& records);

// The row shown for a record, numbered `index`; readings keep the new-row
// defaults.
DigChanTblRow rowFromRecord(const ChannelRecord& record, std::uint32_t index);

// Writes one column's value (SNMP coding, already checked) into the record's
// field: value - 1 for the coded enumerations, tenths and hundredths back to
// units. Every other field keeps the record's own value.
void applyColumn(ChannelRecord& record, unsigned column, const ScalarValue& value);

// A channel added through the table's add object, the `count`-th channel.
ChannelRecord newChannelRecord(std::size_t count);

// Shows records the service has just taken (our own commit) in the rows at
// once, so that the next request is checked against them; the service's
// answer to the commit is recognised and not applied twice. Takes modelMutex.
void showCommitted(SensorModel& model, const std::vector<ChannelRecord>& records);

}  // namespace channelcoding
