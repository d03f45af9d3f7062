#include "model/RecordsModel.h"

#include <algorithm>

#include "model/Filters.h"
#include "model/RecordTable.h"
#include "toolkit/util/NumText.h"

namespace orvath {

using vellkit::CellValue;

std::vector<std::pair<double, double>> seriesPoints(const std::vector<OrderedEntry>& records, std::size_t xCell,
                                                    std::size_t yCell, const std::set<RecordKey>& hidden) {
  std::vector<std::pair<double, double>> points;
  points.reserve(records.size());
  for (const OrderedEntry& r : records) {
    if (xCell >= r.entry.size() || yCell >= r.entry.size()) continue;
    if (!hidden.empty() && hidden.count(r.uniqueKey)) continue;
    const auto x = vellkit::numtext::parseReal(r.entry[xCell]);
    if (!x) continue;
    const auto y = vellkit::numtext::parseReal(r.entry[yCell]);
    if (!y) continue;
    points.emplace_back(*x, *y);
  }
  return points;
}

RecordsChange RecordsModel::reload(OrvathDatabase& db, RecordSort sort) {
  auto [records, shown] = db.GetMeasurementMatrix();
  columns_ = std::move(shown);
  const std::vector<std::string> names = visibleNames(columns_);
  labels_.assign(1, "");
  labels_.insert(labels_.end(), names.begin(), names.end());
  info_ = db.GetColumnInfoTuples();
  filters_ = db.getFilters();
  editable_.clear();
  for (std::int64_t c : db.GetEditableColumns()) editable_.push_back(static_cast<int>(c));
  const std::vector<RecordKey> hidden = db.GetHiddenTimes();
  hidden_ = std::set<RecordKey>(hidden.begin(), hidden.end());
  marksChanged_ = false;
  pending_.reset();
  formats_.clear();

  if (filters_.empty()) {
    records_ = std::move(records);
  } else {
    records_.clear();
    const auto kept = filters::ApplyFiltersToList(names, records, filters_);
    records_.reserve(kept.size());
    for (const auto& [entry, index] : kept) records_.push_back(std::move(records[index]));
  }
  sort_ = sort;
  sortRecords();
  storedOrder_ = sort_.column < 1;
  canonical_ = true;
  numeric_ = numericColumns(names, records_);
  findDateCell();
  loaded_ = true;
  return RecordsChange::All;
}

void RecordsModel::clear() { *this = RecordsModel(); }

void RecordsModel::findDateCell() {
  dateCell_.reset();
  const auto at = std::find(labels_.begin(), labels_.end(), "Date Time");
  // Cell i of a record is grid column i + 1 (column 0 holds the mark).
  if (at != labels_.end()) dateCell_ = static_cast<std::size_t>(at - labels_.begin()) - 1;
}

std::optional<int> RecordsModel::positionOf(const std::string& name) const {
  for (const ColMapEntry& c : columns_)
    if (c.name == name) return static_cast<int>(c.col_order);
  return std::nullopt;
}

std::optional<std::int64_t> RecordsModel::idOf(const std::string& name) const {
  for (const ColMapEntry& c : columns_)
    if (c.name == name) return c.col_id;
  return std::nullopt;
}

void RecordsModel::sortRecords() {
  if (sort_.column < 1 || sort_.column >= static_cast<int>(labels_.size())) return;
  sortEntries(records_, static_cast<std::size_t>(sort_.column - 1), sort_.descending);
}

RecordsChange RecordsModel::setSort(RecordSort sort) {
  // A stable sort of records already in the order of that column keeps them as
  // they are: only a new column or direction moves rows.
  if (sort == sort_) return RecordsChange::None;
  // From the stored order the sort gives what a sort of the records read again
  // gives; from another column's order, equal cells keep that column's order.
  canonical_ = storedOrder_;
  sort_ = sort;
  pending_.reset();
  sortRecords();
  storedOrder_ = storedOrder_ && sort_.column < 1;
  return RecordsChange::Rows;
}

bool RecordsModel::isKeyColumn(int column) const {
  if (column < 1 || column >= static_cast<int>(labels_.size())) return false;
  const std::string& name = labels_[static_cast<std::size_t>(column)];
  return name == "Date Time" || name == "Device";
}

bool RecordsModel::cellIsNumeric(std::size_t cell) const {
  if (cell + 1 >= labels_.size() || labels_[cell + 1] == "Device") return false;
  return isNumericCell(records_, cell);
}

RecordsChange RecordsModel::applyEdit(std::size_t row, int column, const std::string& value) {
  pending_.reset();
  if (row >= records_.size() || column < 1) return RecordsChange::None;
  const std::size_t cell = static_cast<std::size_t>(column - 1);
  OrderedEntry& record = records_[row];
  if (cell >= record.entry.size()) return RecordsChange::None;
  record.entry[cell] = value;
  RecordsChange change = RecordsChange::Cells;

  const std::vector<std::string> names(labels_.begin() + 1, labels_.end());
  if (!filters_.empty() && !filters::CheckFilter(names, record, filters_)) {
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(row));
    change = change | RecordsChange::Rows;
  } else if (!canonical_) {
    // Records read again after an edit come in the stored order and are sorted
    // on the grid's column from there: equal cells then keep the stored order.
    std::stable_sort(records_.begin(), records_.end(),
                     [](const OrderedEntry& a, const OrderedEntry& b) { return a.row_id < b.row_id; });
    sortRecords();
    canonical_ = true;
    storedOrder_ = sort_.column < 1;
    change = change | RecordsChange::Rows;
  } else if (sort_.column == column) {
    // The record takes its place among the others as a sort of the records read
    // again would give it: after every record whose cell sorts before it (in the
    // sort's direction) and, among equal cells, in the stored order.
    OrderedEntry moved = std::move(record);
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(row));
    const std::string& mine = moved.entry[cell];
    const bool down = sort_.descending;
    auto cellOf = [cell](const OrderedEntry& e) -> const std::string& {
      static const std::string kNoCell;
      return cell < e.entry.size() ? e.entry[cell] : kNoCell;
    };
    auto before = [&](const OrderedEntry& other) {
      const std::string& theirs = cellOf(other);
      if (down ? sortCellLess(mine, theirs) : sortCellLess(theirs, mine)) return true;
      if (down ? sortCellLess(theirs, mine) : sortCellLess(mine, theirs)) return false;
      return other.row_id < moved.row_id;
    };
    const auto at = std::partition_point(records_.begin(), records_.end(), before);
    records_.insert(at, std::move(moved));
    change = change | RecordsChange::Rows;
  }

  // Only the edited column can have become, or stopped being, a number column.
  const std::size_t position = cell + 1;
  const bool was = std::find(numeric_.begin(), numeric_.end(), position) != numeric_.end();
  const bool now = cellIsNumeric(cell);
  if (was != now) {
    if (now)
      numeric_.insert(std::upper_bound(numeric_.begin(), numeric_.end(), position), position);
    else
      numeric_.erase(std::find(numeric_.begin(), numeric_.end(), position));
  }
  if (touches(change, RecordsChange::Rows) && records_.empty()) numeric_.clear();
  return change;
}

std::vector<std::pair<double, double>> RecordsModel::series(const std::string& xName, const std::string& yName) const {
  const auto x = positionOf(xName), y = positionOf(yName);
  if (!x || !y || *x < 1 || *y < 1) return {};
  return seriesPoints(records_, static_cast<std::size_t>(*x - 1), static_cast<std::size_t>(*y - 1), hidden_);
}

CellValue RecordsModel::cell(std::size_t row, std::size_t index) const {
  if (pending_ && pending_->row == row && pending_->index == index) return pending_->value;
  const OrderedEntry& record = records_[row];
  if (index == 0) return std::string(hidden_.count(record.uniqueKey) ? vellkit::heavyX : vellkit::emptyBox);
  if (index - 1 >= record.entry.size()) return std::string();
  const std::string& text = record.entry[index - 1];
  if (dateCell_ && *dateCell_ == index - 1) return dateCellText(text);
  if (index < formats_.size() && formats_[index].number) return formatTableCell(text, formats_[index]);
  return text;
}

void RecordsModel::setCell(std::size_t row, std::size_t index, CellValue value) {
  if (row >= records_.size()) return;
  if (index == 0) {
    const RecordKey& key = records_[row].uniqueKey;
    const auto* mark = std::get_if<std::string>(&value);
    if (mark && *mark == vellkit::heavyX)
      hidden_.insert(key);
    else
      hidden_.erase(key);
    marksChanged_ = true;
    return;
  }
  pending_ = Pending{row, index, std::move(value)};
}

}  // namespace orvath
