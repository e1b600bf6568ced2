#pragma once
// The agent's channel rows behind the table digitalChannelEntry, 1-based.
// No lock of its own: the owner (SensorModel) guards it with modelMutex.
// The MIB table is served straight from these rows, so a row here is a row
// of the table.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct DigChanTblRow {
    std::uint32_t index = 1;
    std::string name;
    // Columns 3 to 24, in column order (values[c - 3] is column c).
    std::array<std::int32_t, 22> values{1, 1, 0, 100, 1, 100, 1, 0, 1, 0, 1,
                                        0, 1, 1, 0, 1, 0, 0, 100, 0, 0, 100};
    std::string maxHoldTime;     // column 25
    std::uint8_t removeFlag = 0;  // column 26

    std::int32_t column(unsigned c) const { return values.at(c - 3); }
    void setColumn(unsigned c, std::int32_t v) { values.at(c - 3) = v; }
};

class DigChanTbl {
public:
    void clear() { rows_.clear(); }
    std::size_t count() const { return rows_.size(); }
    DigChanTblRow rowAt(std::size_t i) const;
    bool get(std::size_t i, DigChanTblRow& out) const;
    bool put(std::size_t i, const DigChanTblRow& row);
    bool erase(std::size_t i);
    bool append(std::size_t position, const DigChanTblRow& row);  // only at count() + 1

private:
    std::vector<DigChanTblRow> rows_;
};
