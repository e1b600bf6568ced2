/*
 * A 1-based view over a vector of channel rows. Every accessor checks that i lies in 1..count()
 * and reports false outside it, while rowAt instead hands back a default row. Rows are added only
 * by append at count() + 1, so the numbering has no gaps, and erase closes a gap by moving later
 * rows down one position.
 */
#include "DigChanTbl.hpp"

DigChanTblRow DigChanTbl::rowAt(std::size_t i) const {
    DigChanTblRow row;
    get(i, row);
    return row;
}

bool DigChanTbl::get(std::size_t i, DigChanTblRow& out) const {
    if (i < 1 || i > rows_.size()) return false;
    out = rows_[i - 1];
    return true;
}

bool DigChanTbl::put(std::size_t i, const DigChanTblRow& row) {
    if (i < 1 || i > rows_.size()) return false;
    rows_[i - 1] = row;
    return true;
}

bool DigChanTbl::erase(std::size_t i) {
    if (i < 1 || i > rows_.size()) return false;
    // Erasing row 2 of 4 moves the old rows 3 and 4 to positions 2 and 3; their stored index
    // fields are left as they were.
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i - 1));
    return true;
}

bool DigChanTbl::append(std::size_t position, const DigChanTblRow& row) {
    // Rows are numbered without gaps: only the next number is accepted.
    if (position != rows_.size() + 1) return false;
    rows_.push_back(row);
    return true;
}
