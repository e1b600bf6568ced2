#pragma once
// Conversions between the service's channel records and the rows of the
// channel table. Pure functions, shared by the list synchronisation and its
// tests.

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
// The settings a row carries; `number` names the service slot the row was
// made from (0: a new channel without one).
ChannelEntry entryFromRow(const DigChanTblRow& row, std::uint8_t number);

// The 16 records to write for `entries` (the rows in order) over the
// service's last records: each entry goes into its position, and a field the
// entry shows unchanged keeps the service's own value of the slot it came
// from, so what the rows cannot show (alarm modes hca1..all, precision beyond
// the coding) survives. Slots of the old leading run left over after removals
// become zero records; slots after it (channels after a gap) are kept.
std::vector<ChannelRecord> recordsForCommit(const std::vector<ChannelRecord>& service,
                                            const std::vector<ChannelEntry>& entries);

// The settings of a channel added through the table's add object.
ChannelEntry newChannelEntry(std::size_t count);

}  // namespace channelcoding
