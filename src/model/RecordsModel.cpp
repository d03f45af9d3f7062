#include "model/RecordsModel.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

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

namespace {

/// The store's primary numeric axis; "Date Time" when none is primary.
std::string primaryAxis(OrvathDatabase& db) {
  try {
    return db.getPrimaryAxis();
  } catch (const std::exception&) {
    return "Date Time";
  }
}

}  // namespace

RecordsChange RecordsModel::reload(OrvathDatabase& db, RecordSort sort, const std::function<void()>& turn) {
  // Read into a model of its own: the grid and the chart may paint from this one
  // while `turn` runs the window's events.
  RecordsModel next = readAhead();
  next.read(db, sort, turn);
  return takeRead(std::move(next));
}

RecordsModel RecordsModel::readAhead() const {
  // The pick of y axes carries over into the read.
  RecordsModel next;
  next.axisPick_ = axisPick_;
  next.axesFromNames_ = axesFromNames_;
  next.axesFromPrincipal_ = axesFromPrincipal_;
  return next;
}

RecordsChange RecordsModel::takeRead(RecordsModel next) {
  // The kept series carry over, so that the same points keep their object.
  next.series_ = std::move(series_);
  next.staleSeries();
  next.revision_ = revision_ + 1;
  *this = std::move(next);
  return RecordsChange::All;
}

void RecordsModel::read(OrvathDatabase& db, RecordSort sort, const std::function<void()>& turn) {
  // The records that do not pass the filters are left out as they are read.
  filters_ = db.getFilters();
  auto [records, shown] = db.GetMeasurementMatrix(turn, filters_);
  columns_ = std::move(shown);
  const std::vector<std::string> names = visibleNames(columns_);
  labels_.assign(1, "");
  labels_.insert(labels_.end(), names.begin(), names.end());
  info_ = db.GetColumnInfoTuples();
  editable_.clear();
  for (std::int64_t c : db.GetEditableColumns()) editable_.push_back(static_cast<int>(c));
  const std::vector<RecordKey> hidden = db.GetHiddenTimes();
  hidden_ = std::set<RecordKey>(hidden.begin(), hidden.end());
  marksChanged_ = false;
  pending_.reset();
  formats_.clear();

  records_ = std::move(records);
  // Each record's slot is its place in the read: the numbers and marks by slot
  // follow the records through sorts and edits.
  for (std::size_t i = 0; i < records_.size(); ++i) records_[i].slot = i;
  numeric_ = numericColumns(names, records_, &numbers_, turn);
  principal_ = primaryAxis(db);
  deriveAxes();
  markHiddenSlots();
  sort_ = sort;
  sortRecords();
  storedOrder_ = sort_.column < 1;
  canonical_ = true;
  findDateCell();
  loaded_ = true;
}

void RecordsModel::clear() {
  // The count goes on, so that no later state takes the count of an earlier one.
  const std::uint64_t revision = revision_;
  *this = RecordsModel();
  revision_ = revision + 1;
}

void RecordsModel::markHiddenSlots() {
  hiddenSlots_.assign(records_.size(), 0);
  if (hidden_.empty()) return;
  for (const OrderedEntry& r : records_) hiddenSlots_[r.slot] = hidden_.count(r.uniqueKey) ? 1 : 0;
}

void RecordsModel::staleSeries() {
  // A series nobody asked for since the last change and nobody holds now is
  // dropped; one still held (the chart's drawn series) stays, so that the same
  // points built again are that object however many changes came between.
  std::erase_if(series_, [](const KeptSeries& s) { return !s.current && s.points.use_count() <= 1; });
  for (KeptSeries& s : series_) s.current = false;
}

void RecordsModel::patchSeries(std::size_t row, std::size_t cell, std::optional<double> before) {
  const std::size_t slot = records_[row].slot;
  auto parsed = [&](std::size_t c) { return c < numbers_.size() && !numbers_[c].empty(); };
  auto onChart = [&](std::size_t s, double x, double y) { return !hiddenSlots_[s] && !std::isnan(x) && !std::isnan(y); };
  for (KeptSeries& s : series_) {
    if (s.xCell != cell && s.yCell != cell) continue;
    // A series built from the cell texts (a column without numbers, before or
    // now) is built again.
    if (!s.current || !s.points || !before || !parsed(s.xCell) || !parsed(s.yCell)) {
      s.current = false;
      continue;
    }
    const std::vector<double>& xs = numbers_[s.xCell];
    const std::vector<double>& ys = numbers_[s.yCell];
    const std::pair<double, double> was{s.xCell == cell ? *before : xs[slot], s.yCell == cell ? *before : ys[slot]};
    const std::pair<double, double> now{xs[slot], ys[slot]};
    const bool wasIn = onChart(slot, was.first, was.second), nowIn = onChart(slot, now.first, now.second);
    if (wasIn == nowIn && (!nowIn || was == now)) continue;
    // The record's point comes after those of the records before it, whose
    // numbers the edit left as they were.
    std::size_t at = 0;
    for (std::size_t r = 0; r < row; ++r) {
      const std::size_t other = records_[r].slot;
      at += onChart(other, xs[other], ys[other]);
    }
    SeriesPoints points = *s.points;
    if (at > points.size() || (wasIn && at == points.size())) {
      s.current = false;  // not the series of the records before the edit: built again
      continue;
    }
    if (wasIn && nowIn)
      points[at] = now;
    else if (wasIn)
      points.erase(points.begin() + static_cast<std::ptrdiff_t>(at));
    else
      points.insert(points.begin() + static_cast<std::ptrdiff_t>(at), now);
    s.points = std::make_shared<const SeriesPoints>(std::move(points));
  }
}
void RecordsModel::findDateCell() {
  dateCell_.reset();
  const auto at = std::find(labels_.begin(), labels_.end(), "Date Time");
  // Cell i of a record is grid column i + 1 (column 0 holds the mark).
  if (at != labels_.end()) dateCell_ = static_cast<std::size_t>(at - labels_.begin()) - 1;
}

std::vector<ColMapEntry> RecordsModel::columnsByPosition() const {
  std::vector<ColMapEntry> ordered = columns_;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const ColMapEntry& a, const ColMapEntry& b) { return a.col_order < b.col_order; });
  return ordered;
}

std::optional<int> RecordsModel::positionOf(const std::string& name) const {
  for (const ColMapEntry& c : columns_)
    if (c.name == name) return static_cast<int>(c.col_order);
  return std::nullopt;
}

std::optional<std::size_t> RecordsModel::cellOfLabel(const std::string& label) const {
  if (label.empty()) return 0;
  const auto position = positionOf(label);
  if (!position || *position < 0) return std::nullopt;
  return static_cast<std::size_t>(*position);
}

std::optional<std::int64_t> RecordsModel::columnIdOfLabel(const std::string& label) const {
  if (label.empty()) return 0;
  return idOf(label);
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
  ++revision_;
  staleSeries();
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

std::optional<std::vector<double>> RecordsModel::cellNumbers(std::size_t cell) const {
  if (cell + 1 >= labels_.size() || labels_[cell + 1] == "Device") return std::nullopt;
  const auto shown = numericCellValues(records_, cell);
  if (!shown) return std::nullopt;
  std::vector<double> bySlot(hiddenSlots_.size(), std::numeric_limits<double>::quiet_NaN());
  for (std::size_t i = 0; i < records_.size(); ++i) bySlot[records_[i].slot] = (*shown)[i];
  return bySlot;
}

RecordsChange RecordsModel::applyEdit(std::size_t row, int column, const std::string& value) {
  pending_.reset();
  if (row >= records_.size() || column < 1) return RecordsChange::None;
  const std::size_t cell = static_cast<std::size_t>(column - 1);
  OrderedEntry& record = records_[row];
  if (cell >= record.entry.size()) return RecordsChange::None;
  std::optional<double> numberBefore;
  if (cell < numbers_.size() && !numbers_[cell].empty()) numberBefore = numbers_[cell][record.slot];
  ++revision_;
  record.entry[cell] = value;
  RecordsChange change = RecordsChange::Cells;

  const std::vector<std::string> names(labels_.begin() + 1, labels_.end());
  std::optional<OrderedEntry> gone;
  if (!filters_.empty() && !filters::CheckFilter(names, record, filters_)) {
    gone = std::move(record);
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

  // The edited column's numbers are read again from its cells; a record that
  // left the shown records can change any column it had a cell in.
  rescanNumbers(cell);
  if (gone) numbersAfterLeaving(*gone, cell);
  if (records_.empty()) numeric_.clear();
  if (touches(change, RecordsChange::Rows))
    staleSeries();
  else
    patchSeries(row, cell, numberBefore);
  deriveAxes();
  return change;
}

void RecordsModel::rescanNumbers(std::size_t cell) {
  const std::size_t position = cell + 1;
  const auto at = std::lower_bound(numeric_.begin(), numeric_.end(), position);
  const bool was = at != numeric_.end() && *at == position;
  std::optional<std::vector<double>> numbers = cellNumbers(cell);
  const bool now = numbers.has_value();
  if (cell < numbers_.size()) numbers_[cell] = numbers ? std::move(*numbers) : std::vector<double>();
  if (was && !now) numeric_.erase(at);
  if (!was && now) numeric_.insert(at, position);
}

void RecordsModel::numbersAfterLeaving(const OrderedEntry& gone, std::size_t edited) {
  for (std::size_t cell = 0; cell < gone.entry.size() && cell < numbers_.size(); ++cell) {
    if (cell == edited) continue;  // read again already
    const std::string& text = gone.entry[cell];
    if (isBlankCell(text)) continue;  // an empty cell decides nothing
    const bool number = vellkit::numtext::parseReal(text).has_value();
    const bool numeric = std::binary_search(numeric_.begin(), numeric_.end(), cell + 1);
    if (numeric && number) {
      // Still numeric while another shown record has a number there; the numbers
      // by slot stay those of the records still shown.
      const std::vector<double>& bySlot = numbers_[cell];
      const bool left = bySlot.size() >= hiddenSlots_.size() &&
                        std::any_of(records_.begin(), records_.end(),
                                    [&](const OrderedEntry& r) { return !std::isnan(bySlot[r.slot]); });
      if (!left) rescanNumbers(cell);
    } else if (!numeric && !number) {
      // Its text may have been the column's last one.
      rescanNumbers(cell);
    }
  }
}

void RecordsModel::deriveAxes() {
  numericNames_.clear();
  for (std::size_t p : numeric_)
    if (p < labels_.size()) numericNames_.push_back(labels_[p]);
  if (numericNames_ != axesFromNames_ || principal_ != axesFromPrincipal_) axisPick_.reset();
  axesFromNames_ = numericNames_;
  axesFromPrincipal_ = principal_;
  chartAxes_.clear();
  for (const std::string& name : numericNames_) {
    if (name == principal_ || name == "Date Time") continue;
    if (axisPick_ && std::find(axisPick_->begin(), axisPick_->end(), name) == axisPick_->end()) continue;
    chartAxes_.push_back(name);
  }
}

std::vector<std::string> RecordsModel::dependentChoices() const {
  std::vector<std::string> choices;
  for (const std::string& name : numericNames_)
    if (name != "Date Time") choices.push_back(name);
  return choices;
}

void RecordsModel::readAxes(OrvathDatabase& db) {
  principal_ = primaryAxis(db);
  axisPick_.reset();
  deriveAxes();
}

void RecordsModel::dropAxisPick() {
  axisPick_.reset();
  deriveAxes();
}

void RecordsModel::chooseAxes(std::vector<std::string> names) {
  axisPick_ = std::move(names);
  deriveAxes();
}

std::vector<std::pair<double, double>> RecordsModel::series(const std::string& xName, const std::string& yName) const {
  const auto points = sharedSeries(xName, yName);
  return points ? *points : SeriesPoints();
}

std::shared_ptr<const SeriesPoints> RecordsModel::sharedSeries(const std::string& xName,
                                                               const std::string& yName) const {
  const auto x = positionOf(xName), y = positionOf(yName);
  if (!x || !y || *x < 1 || *y < 1) return nullptr;
  const auto xCell = static_cast<std::size_t>(*x - 1), yCell = static_cast<std::size_t>(*y - 1);
  auto kept = std::find_if(series_.begin(), series_.end(),
                           [&](const KeptSeries& s) { return s.xCell == xCell && s.yCell == yCell; });
  if (kept != series_.end() && kept->current) return kept->points;
  SeriesPoints points = buildSeries(xCell, yCell);
  if (kept == series_.end()) {
    series_.push_back({xCell, yCell, nullptr, false});
    kept = series_.end() - 1;
  }
  if (!kept->points || *kept->points != points) kept->points = std::make_shared<const SeriesPoints>(std::move(points));
  kept->current = true;
  return kept->points;
}

SeriesPoints RecordsModel::buildSeries(std::size_t xCell, std::size_t yCell) const {
  const bool parsed = xCell < numbers_.size() && yCell < numbers_.size() && !numbers_[xCell].empty() &&
                      !numbers_[yCell].empty();
  // A column that is not numeric keeps no numbers: its cells that read as numbers
  // are read from their texts.
  if (!parsed) return seriesPoints(records_, xCell, yCell, hidden_);
  const std::vector<double>& xs = numbers_[xCell];
  const std::vector<double>& ys = numbers_[yCell];
  SeriesPoints points;
  points.reserve(records_.size());
  for (const OrderedEntry& r : records_) {
    if (hiddenSlots_[r.slot]) continue;
    const double x = xs[r.slot], y = ys[r.slot];
    if (std::isnan(x) || std::isnan(y)) continue;
    points.emplace_back(x, y);
  }
  return points;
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
  ++revision_;
  if (index == 0) {
    const RecordKey& key = records_[row].uniqueKey;
    const auto* mark = std::get_if<std::string>(&value);
    const bool hide = mark && *mark == vellkit::heavyX;
    if (hide)
      hidden_.insert(key);
    else
      hidden_.erase(key);
    hiddenSlots_[records_[row].slot] = hide ? 1 : 0;
    marksChanged_ = true;
    staleSeries();
    return;
  }
  pending_ = Pending{row, index, std::move(value)};
}

}  // namespace orvath
