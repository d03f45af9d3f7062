#include "model/OrvathDatabase.h"

#include <sqlite3.h>


#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "model/Filters.h"
#include "model/MeasurementRecord.h"
#include "model/MeasurementUnitsOrvath.h"
#include "model/RecordTable.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"
#include "toolkit/security/Users.h"
#include "toolkit/locale/VellSecond.h"

namespace orvath {

using vellkit::cellToText;
using vellkit::CellNull;
using vellkit::print;
using vellkit::printItems;
using vellkit::VellError;

namespace {

constexpr const char* kDateTime = "Date Time";
constexpr const char* kDevice = "Device";
constexpr const char* kDeviceUser = "DEVICE USER";

// A nested transaction step, begun, undone (without touching changes made before
// it began) or kept.
void beginStep(vellkit::DBGeneric& store) {
  store.beginChange();
  store.conn().exec("SAVEPOINT orvath_step");
}
void undoStep(SQLite::Database& db) {
  // Some failures (a full disk, I/O) end the whole transaction in SQLite
  // already; then there is no step left to roll back and nothing to report.
  db.tryExec("ROLLBACK TO orvath_step");
  db.tryExec("RELEASE orvath_step");
}
void keepStep(SQLite::Database& db) { db.exec("RELEASE orvath_step"); }

/// A nested transaction step: everything done while it lives is undone unless
/// release() is reached, without touching changes made before it began.
class Savepoint {
 public:
  explicit Savepoint(vellkit::DBGeneric& store) : db_(store.conn()) { beginStep(store); }
  ~Savepoint() {
    if (!released_) undoStep(db_);
  }
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  void release() {
    keepStep(db_);
    released_ = true;
  }

 private:
  SQLite::Database& db_;
  bool released_ = false;
};

void rebind(SQLite::Statement& st) {
  st.reset();
  st.clearBindings();
}

/// Rows a long read passes between two reports of its progress.
constexpr std::size_t kReadsBetweenReports = 1024;

/// Whether a value bound to a text column is held as the text cellToText gives
/// (an integer or a text; a real may be written otherwise).
bool heldAsItsText(const CellValue& v) {
  return std::holds_alternative<std::int64_t>(v) || std::holds_alternative<std::string>(v);
}

std::int64_t columnInt(const SQLite::Column& c) {
  return vellkit::cellAsInteger(vellkit::readCell(c)).value_or(0);
}

std::string recordText(const EntryDict& record) {
  std::string out = "{";
  for (const auto& [k, v] : record) {
    if (out.size() > 1) out += ", ";
    out += "'" + k + "': " + (vellkit::isText(v) ? "'" + cellToText(v) + "'" : cellToText(v));
  }
  return out + "}";
}

CellValue optionalText(const std::optional<std::string>& s) {
  if (s) return *s;
  return CellNull{};
}

}  // namespace

OrvathDatabase::OrvathDatabase(const std::string& filename, bool createNew,
                               const std::string& sql_fname)
    : OrvathDatabase(std::make_unique<vellkit::DBGeneric>(filename, createNew, sql_fname)) {}

OrvathDatabase::OrvathDatabase(std::unique_ptr<vellkit::DBGeneric> store) : store_(std::move(store)) {
  if (!store_) throw VellError("The record store was given no database");
  if (!store_->isOpen()) store_->open();
  store_->failedSettingsInserts = 0;
}

OrvathDatabase::~OrvathDatabase() = default;

// ---- Column catalogue -----------------------------------------------------------

std::vector<ColMapEntry> OrvathDatabase::readColMap(const char* where, const char* order) {
  SQLite::Statement st(conn(), fmt::format("SELECT name, col_order, col_id FROM coldata WHERE {} ORDER BY {}",
                                           where, order));
  std::vector<ColMapEntry> out;
  while (st.executeStep())
    out.push_back({st.getColumn(0).getString(), columnInt(st.getColumn(1)), columnInt(st.getColumn(2))});
  return out;
}

std::vector<ColMapEntry> OrvathDatabase::GetColMap() {
  auto cols = readColMap("col_order >= 0", "col_id");
  if (!cols.empty()) return cols;
  auto hidden = readColMap("col_order < 0", "-col_order, col_id");
  if (hidden.empty()) {
    CreateColumns();
  } else {
    // Every column is hidden. Creating the defaults again would clash with their
    // stored names, so the stored default columns are shown again instead (all
    // hidden columns when none of them is a default one), at 1..n in the order
    // of their former positions; their ids, and the cells and audit rows that
    // point to them, stay.
    std::vector<ColMapEntry> toShow;
    for (const auto& c : hidden)
      if (defaultColumn(c.name)) toShow.push_back(c);
    if (toShow.empty()) toShow = hidden;
    store_->beginChange();
    SQLite::Statement up(conn(), "UPDATE coldata SET col_order = ? WHERE col_id = ?");
    std::int64_t p = 0;
    for (const auto& c : toShow) {
      rebind(up);
      up.bind(1, ++p);
      up.bind(2, c.col_id);
      up.exec();
    }
  }
  commit();
  return readColMap("col_order >= 0", "col_id");
}

std::vector<ColMapEntry> OrvathDatabase::GetOrderedColMap() {
  auto cols = GetColMap();
  std::stable_sort(cols.begin(), cols.end(),
                   [](const ColMapEntry& a, const ColMapEntry& b) { return a.col_order < b.col_order; });
  return cols;
}

void OrvathDatabase::CreateColumns() {
  for (const auto& row : columnInfo())
    InsertCol(-1, row.label, row.type, row.cellFmt, row.size, row.format, 0);
}

std::int64_t OrvathDatabase::visibleCount() {
  SQLite::Statement st(conn(), "SELECT COUNT(*) FROM coldata WHERE col_order > 0");
  st.executeStep();
  return st.getColumn(0).getInt64();
}

void OrvathDatabase::shiftPositions(std::int64_t from, std::int64_t delta) {
  store_->beginChange();
  SQLite::Statement st(conn(), "UPDATE coldata SET col_order = col_order + ? WHERE col_order >= ?");
  st.bind(1, delta);
  st.bind(2, from);
  st.exec();
}

std::int64_t OrvathDatabase::InsertCol(std::int64_t pos, const std::string& header,
                                       const std::string& headerType,
                                       const std::optional<std::string>& cellFmt, double size,
                                       const std::optional<std::string>& precformat,
                                       std::int64_t mutable_) {
  if (getColumnId(header) != -1) throw VellError(fmt::format("A column named {} already exists", header));
  const std::int64_t visible = visibleCount();
  if (pos == -1) {
    pos = 1;
    if (header == "Water Potential") {
      if (auto wa = GetColumn("Water Activity")) {
        pos = std::abs(vellkit::cellAsInteger(*wa->find("col_order")).value_or(0)) + 1;
      }
    } else {
      SQLite::Statement st(conn(), "SELECT MAX(col_order) FROM coldata");
      if (st.executeStep() && !st.getColumn(0).isNull()) pos = st.getColumn(0).getInt64() + 1;
    }
  }
  // Visible positions stay 1..n: a position past the end means the end.
  pos = std::clamp<std::int64_t>(pos, 1, visible + 1);

  std::string type = headerType;
  CellValue fmtCell = optionalText(cellFmt);
  CellValue formatCell = optionalText(precformat);
  double width = size;
  std::int64_t canEdit = mutable_;
  if (auto def = defaultColumn(header)) {
    type = def->type;
    fmtCell = optionalText(def->cellFmt);
    width = def->size;
    formatCell = optionalText(def->format);
    if (header != "Annotation") canEdit = 0;
  }

  Savepoint step(*store_);
  shiftPositions(pos, 1);
  SQLite::Statement st(conn(),
                       "INSERT INTO coldata (name, type, cellFmt, size, format, col_order, can_edit) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?)");
  st.bind(1, header);
  st.bind(2, type);
  vellkit::bindCell(st, 3, fmtCell);
  st.bind(4, width);
  vellkit::bindCell(st, 5, formatCell);
  st.bind(6, pos);
  st.bind(7, canEdit);
  st.exec();
  const std::int64_t id = conn().getLastInsertRowid();
  step.release();
  return id;
}

std::int64_t OrvathDatabase::AddCol(const std::string& header, const std::string& headerType,
                                    const std::optional<std::string>& cellFmt, double size,
                                    const std::optional<std::string>& precformat) {
  return InsertCol(-1, header, headerType, cellFmt, size, precformat, 1);
}

std::int64_t OrvathDatabase::InsertColumn(std::int64_t pos, const std::string& col_name) {
  printItems({"Insert Column:", col_name, "at", std::to_string(pos)});
  return InsertCol(pos, col_name);
}

std::optional<std::string> OrvathDatabase::HideColumn(std::int64_t col_id) {
  SQLite::Statement st(conn(), "SELECT name, col_order FROM coldata WHERE col_id = ?");
  st.bind(1, col_id);
  if (!st.executeStep()) return std::nullopt;
  const std::string name = st.getColumn(0).getString();
  const std::int64_t p = columnInt(st.getColumn(1));
  if (p <= 0) return std::nullopt;
  Savepoint step(*store_);
  SQLite::Statement up(conn(), "UPDATE coldata SET col_order = ? WHERE col_id = ?");
  up.bind(1, -p);
  up.bind(2, col_id);
  up.exec();
  shiftPositions(p + 1, -1);
  step.release();
  return name;
}

void OrvathDatabase::HideColumnByName(const std::string& col_name) {
  const auto id = getColumnId(col_name);
  if (id != -1) HideColumn(id);
}

std::optional<std::string> OrvathDatabase::ShowColumn(std::int64_t col_id) {
  SQLite::Statement st(conn(), "SELECT name, col_order FROM coldata WHERE col_id = ?");
  st.bind(1, col_id);
  if (!st.executeStep()) return std::nullopt;
  const std::string name = st.getColumn(0).getString();
  const std::int64_t order = columnInt(st.getColumn(1));
  if (order >= 0) return std::nullopt;
  // Its former position, unless fewer columns are visible now than then: a gap
  // before it would break the grid's position-to-column mapping.
  const std::int64_t p = std::min(-order, visibleCount() + 1);
  Savepoint step(*store_);
  shiftPositions(p, 1);
  SQLite::Statement up(conn(), "UPDATE coldata SET col_order = ? WHERE col_id = ?");
  up.bind(1, p);
  up.bind(2, col_id);
  up.exec();
  step.release();
  return name;
}

void OrvathDatabase::ShowColumnByName(const std::string& col_name) {
  const auto id = getColumnId(col_name);
  if (id != -1) ShowColumn(id);
}

void OrvathDatabase::MoveColId(std::int64_t frm, std::int64_t to) {
  const std::int64_t n = visibleCount();
  for (std::int64_t p : {frm, to})
    if (p < 1 || p > n) throw VellError(fmt::format("There is no column at position {}", p));
  Savepoint step(*store_);
  auto setOrder = [&](std::int64_t from, std::int64_t value) {
    SQLite::Statement up(conn(), "UPDATE coldata SET col_order = ? WHERE col_order = ?");
    up.bind(1, value);
    up.bind(2, from);
    up.exec();
  };
  setOrder(frm, -9999);
  shiftPositions(frm + 1, -1);
  shiftPositions(to, 1);
  setOrder(-9999, to);
  step.release();
}

void OrvathDatabase::DeleteColumn(const std::string& column_name) {
  SQLite::Statement st(conn(), "SELECT col_id, col_order FROM coldata WHERE name = ?");
  st.bind(1, column_name);
  if (!st.executeStep()) throw VellError(fmt::format("Column {} Not Found", column_name));
  const std::int64_t id = columnInt(st.getColumn(0));
  const std::int64_t p = columnInt(st.getColumn(1));
  Savepoint step(*store_);
  SQLite::Statement del(conn(), "DELETE FROM coldata WHERE col_id = ?");
  del.bind(1, id);
  del.exec();
  if (p > 0) shiftPositions(p + 1, -1);
  SQLite::Statement cells(conn(), "DELETE FROM entries WHERE col_id = ?");
  cells.bind(1, id);
  cells.exec();
  step.release();
}

std::int64_t OrvathDatabase::deleteColumnWithAudit(const std::string& column_name, const std::string& extra) {
  const std::int64_t id = getColumnId(column_name);
  if (id == -1) throw VellError(fmt::format("Column {} Not Found", column_name));
  Savepoint step(*store_);
  const std::int64_t now = vellkit::vellsecond::getVellSec();
  const std::string user = vellkit::users::GetUserName();
  std::vector<EditRow> rows;
  {
    SQLite::Statement cells(conn(), "SELECT row_id, value FROM entries WHERE col_id = ? ORDER BY row_id");
    cells.bind(1, id);
    while (cells.executeStep()) {
      std::string old = cellToText(vellkit::readCell(cells.getColumn(1)));
      if (old.empty()) continue;
      rows.push_back({now, columnInt(cells.getColumn(0)), id, std::move(old), std::string(), user, extra});
    }
  }
  for (const EditRow& row : rows) InsertEdit(row);
  DeleteColumn(column_name);
  step.release();
  return static_cast<std::int64_t>(rows.size());
}

void OrvathDatabase::renameCustom(const std::string& old_name, const std::string& new_name) {
  if (old_name != new_name && getColumnId(new_name) != -1)
    throw VellError(fmt::format("A column named {} already exists", new_name));
  Savepoint step(*store_);
  for (const char* sql : {"UPDATE coldata SET name = ? WHERE name = ?", "UPDATE filter SET name = ? WHERE name = ?"}) {
    SQLite::Statement st(conn(), sql);
    st.bind(1, new_name);
    st.bind(2, old_name);
    st.exec();
  }
  step.release();
}

void OrvathDatabase::updateColumnWidth(std::int64_t colOrder, double xlsWidth) {
  store_->beginChange();
  SQLite::Statement st(conn(), "UPDATE coldata SET size = ? WHERE col_order = ?");
  st.bind(1, xlsWidth);
  st.bind(2, colOrder);
  st.exec();
}

std::vector<std::int64_t> OrvathDatabase::GetEditableColumns() {
  SQLite::Statement st(conn(), "SELECT col_order FROM coldata WHERE can_edit > 0 ORDER BY col_order");
  std::vector<std::int64_t> out;
  while (st.executeStep()) out.push_back(columnInt(st.getColumn(0)));
  return out;
}

std::int64_t OrvathDatabase::GetDateColOrder() {
  SQLite::Statement st(conn(), "SELECT col_order FROM coldata WHERE type = 'date' ORDER BY col_id LIMIT 1");
  return st.executeStep() ? columnInt(st.getColumn(0)) : -1;
}

std::vector<ColumnInfoTuple> OrvathDatabase::GetColumnInfoTuples() {
  SQLite::Statement st(conn(),
                       "SELECT name, type, cellFmt, size, format FROM coldata WHERE col_order >= 0 "
                       "ORDER BY col_order");
  std::vector<ColumnInfoTuple> out;
  while (st.executeStep())
    out.push_back({st.getColumn(0).getString(), vellkit::readCell(st.getColumn(1)),
                   vellkit::readCell(st.getColumn(2)), vellkit::readCell(st.getColumn(3)),
                   vellkit::readCell(st.getColumn(4))});
  return out;
}

EntryDict OrvathDatabase::readCatalogueRow(const std::string& where, const CellValue& key) {
  const auto& cols = store_->getColLabels("coldata");
  std::string list;
  for (const auto& c : cols) list += (list.empty() ? "" : ", ") + vellkit::quoteIdentifier(c);
  SQLite::Statement st(conn(), fmt::format("SELECT {} FROM coldata WHERE {} = ?", list, where));
  vellkit::bindCell(st, 1, key);
  EntryDict row;
  if (st.executeStep())
    for (int i = 0; i < static_cast<int>(cols.size()); ++i) row.set(cols[i], vellkit::readCell(st.getColumn(i)));
  return row;
}

std::optional<EntryDict> OrvathDatabase::GetColumn(const std::string& col_label) {
  auto row = readCatalogueRow("name", col_label);
  if (row.empty()) return std::nullopt;
  return row;
}

std::pair<std::optional<EntryDict>, std::vector<CellValue>> OrvathDatabase::GetColumnWithEntries(
    const std::string& col_label) {
  auto row = GetColumn(col_label);
  std::vector<CellValue> values;
  if (!row) return {std::nullopt, values};
  SQLite::Statement st(conn(), "SELECT value FROM entries WHERE col_id = ? ORDER BY row_id");
  vellkit::bindCell(st, 1, *row->find("col_id"));
  while (st.executeStep()) values.push_back(vellkit::readCell(st.getColumn(0)));
  return {row, values};
}

std::vector<EntryDict> OrvathDatabase::HiddenColumns() {
  std::vector<EntryDict> out;
  for (const auto& c : readColMap("col_order < 0", "col_id")) out.push_back(readCatalogueRow("col_id", c.col_id));
  return out;
}

std::int64_t OrvathDatabase::getColumnId(const std::string& label) {
  SQLite::Statement st(conn(), "SELECT col_id FROM coldata WHERE name = ?");
  st.bind(1, label);
  return st.executeStep() ? columnInt(st.getColumn(0)) : -1;
}

std::map<std::string, std::int64_t> OrvathDatabase::GetFieldMap() {
  SQLite::Statement st(conn(), "SELECT name, col_id FROM coldata");
  std::map<std::string, std::int64_t> out;
  while (st.executeStep()) out[st.getColumn(0).getString()] = columnInt(st.getColumn(1));
  return out;
}

void OrvathDatabase::fixOldDatabase() {
  SQLite::Statement st(conn(), "SELECT COUNT(*) FROM coldata WHERE col_order = 0");
  st.executeStep();
  if (st.getColumn(0).getInt64() == 0) return;
  print("Fixing Database to be 1 based index instead of 0 based");
  // A hidden column holds the negative of its position, so it moves the other
  // way; adding 1 to it would make -1 a 0 and the file look 0-based again.
  store_->beginChange();
  conn().exec(
      "UPDATE coldata SET col_order = CASE WHEN col_order >= 0 THEN col_order + 1 "
      "ELSE col_order - 1 END");
  commit();
}

std::int64_t OrvathDatabase::addColumnLabel(const std::string& label) {
  const auto id = getColumnId(label);
  if (id == -1) return -1;
  store_->insert("customfield", EntryDict{{"name", label}, {"type", std::string("text")}, {"id", id}});
  return id;
}

// ---- Records --------------------------------------------------------------------

namespace {

/// Builds records from cells in any order, most of them record by record (the
/// cells of one row id next to each other): each record's texts in the display
/// order of `ordered`, "" where it has no cell, the records by ascending row id; a
/// record without a "Date Time" or "Device" text is left out. A cell given twice
/// keeps its last value.
///
/// The records are built in the vector that finish() hands over, their key in
/// place: a store's records are the largest thing the program holds, and every
/// copy of them between vectors would touch as many fresh pages again.
class RecordAssembler {
 public:
  RecordAssembler(const std::vector<ColMapEntry>& ordered, std::int64_t timeId, std::int64_t deviceId,
                  std::int64_t modelId)
      : width_(ordered.size()), timeId_(timeId), deviceId_(deviceId), modelId_(modelId) {
    for (std::size_t i = 0; i < ordered.size(); ++i) {
      const std::int64_t id = ordered[i].col_id;
      if (id >= 0 && id < kDenseIds) {
        if (dense_.size() <= static_cast<std::size_t>(id)) dense_.resize(static_cast<std::size_t>(id) + 1, kNoSlot);
        dense_[static_cast<std::size_t>(id)] = i;
      } else {
        sparse_.emplace(id, i);
      }
    }
  }

  /// Room for `records` records, so that the vector does not move them as it grows.
  void reserve(std::size_t records) { building_.reserve(records); }

  /// Only the records that `keep` passes are handed over. While the cells come
  /// record by record, a record that fails it, or has no key, is dropped once the
  /// cells of the next one begin, and that one takes its place and its memory.
  void keepOnly(std::function<bool(const OrderedEntry&)> keep) { keep_ = std::move(keep); }
  /// The row ids of the records dropped already for which a cell came later:
  /// those records are left out of what is handed over, and must be given again
  /// whole, without dropping.
  const std::vector<std::int64_t>& lostRows() const { return lost_; }

  void add(std::int64_t row, std::int64_t col, std::string text) {
    if (building_.empty() || row != building_[current_].row_id) findRecord(row);
    OrderedEntry& r = building_[current_];
    if (col == timeId_) r.uniqueKey.first = text;
    if (col == deviceId_) r.uniqueKey.second = text;
    // The store keeps a model name as the meter sent it (its audit rows say what
    // came in); every reader of the records gets the name a user reads.
    if (col == modelId_) text = shownModelName(text);
    if (const std::size_t at = slotOf(col); at != kNoSlot) r.entry[at] = std::move(text);
  }

  std::vector<OrderedEntry> finish() {
    if (!ascending_)
      std::stable_sort(building_.begin(), building_.end(),
                       [](const OrderedEntry& a, const OrderedEntry& b) { return a.row_id < b.row_id; });
    // The records that have both key texts close up in place, in their order;
    // those not settled as the cells came, or changed since, are checked here.
    const std::size_t settled = ascending_ && !changedSettled_ ? settled_ : 0;
    std::sort(lost_.begin(), lost_.end());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < building_.size(); ++i) {
      OrderedEntry& r = building_[i];
      if (std::binary_search(lost_.begin(), lost_.end(), r.row_id)) continue;
      if (r.uniqueKey.first.empty() || r.uniqueKey.second.empty()) continue;
      const auto sec = vellkit::numtext::parseInt(r.uniqueKey.first);
      if (!sec)
        throw VellError(
            fmt::format("The Date Time {} of record {} is not a whole number", r.uniqueKey.first, r.row_id));
      r.vellsec = *sec;
      if (keep_ && i >= settled && !keep_(r)) continue;
      if (kept != i) building_[kept] = std::move(r);
      ++kept;
    }
    building_.erase(building_.begin() + static_cast<std::ptrdiff_t>(kept), building_.end());
    rows_.clear();
    return std::move(building_);
  }

 private:
  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
  /// Column ids from 0 below this find their slot in a flat table.
  static constexpr std::int64_t kDenseIds = 4096;

  std::size_t slotOf(std::int64_t col) const {
    if (col >= 0 && col < static_cast<std::int64_t>(dense_.size())) return dense_[static_cast<std::size_t>(col)];
    if (col >= 0 && col < kDenseIds) return kNoSlot;
    const auto it = sparse_.find(col);
    return it == sparse_.end() ? kNoSlot : it->second;
  }

  /// Makes the record of `row` the current one, a new one when it has none yet.
  /// While the records come by ascending row id they are found by a binary
  /// search; after the first that does not, by a table of their row ids.
  void findRecord(std::int64_t row) {
    const bool after = ascending_ && (building_.empty() || row > building_.back().row_id);
    if (!after) {
      if (ascending_) {
        const auto it = std::lower_bound(building_.begin(), building_.end(), row,
                                         [](const OrderedEntry& b, std::int64_t r) { return b.row_id < r; });
        if (it != building_.end() && it->row_id == row) {
          current_ = static_cast<std::size_t>(it - building_.begin());
          if (current_ < settled_) changedSettled_ = true;
          return;
        }
        ascending_ = false;
        for (std::size_t i = 0; i < building_.size(); ++i) rows_.emplace(building_[i].row_id, i);
      } else if (const auto it = rows_.find(row); it != rows_.end()) {
        current_ = it->second;
        return;
      }
      if (std::binary_search(dropped_.begin(), dropped_.end(), row)) lost_.push_back(row);
    } else if (keep_ && !building_.empty()) {
      // The record before is complete: it stays, or the new one takes its place.
      OrderedEntry& last = building_.back();
      if (!settles(last)) {
        dropped_.push_back(last.row_id);
        last.row_id = row;
        for (std::string& cell : last.entry) cell.clear();
        last.uniqueKey.first.clear();
        last.uniqueKey.second.clear();
        current_ = building_.size() - 1;
        return;
      }
      settled_ = building_.size();
    }
    current_ = building_.size();
    if (!ascending_) rows_.emplace(row, current_);
    OrderedEntry& r = building_.emplace_back();
    r.row_id = row;
    r.entry.resize(width_);
  }

  /// Whether a complete record stays: it has a key and passes `keep_`. One whose
  /// "Date Time" is no whole number stays, for finish() to refuse.
  bool settles(const OrderedEntry& r) const {
    if (r.uniqueKey.first.empty() || r.uniqueKey.second.empty()) return false;
    return !vellkit::numtext::parseInt(r.uniqueKey.first) || keep_(r);
  }

  std::size_t width_;
  std::int64_t timeId_, deviceId_, modelId_;
  std::function<bool(const OrderedEntry&)> keep_;
  std::vector<std::int64_t> dropped_;  // row ids of the records dropped, ascending
  std::size_t settled_ = 0;            // records before this one have stayed after a check
  bool changedSettled_ = false;        // a cell came for one of them after its check
  std::vector<std::int64_t> lost_;     // row ids of dropped records whose cells came later
  std::vector<std::size_t> dense_;                         // col id -> slot, or kNoSlot
  std::unordered_map<std::int64_t, std::size_t> sparse_;  // other col ids -> slot
  std::vector<OrderedEntry> building_;
  std::unordered_map<std::int64_t, std::size_t> rows_;  // row id -> index, once not ascending
  std::size_t current_ = 0;
  bool ascending_ = true;
};

/// The most records the read of a store makes room for ahead: a span of row ids
/// left wide by deleted records grows the room past that as records come.
constexpr std::uint64_t kMostRecordsReserved = 1u << 20;

/// The assembler of records in the display order of `colMap`, keyed by the ids
/// that `fields` gives "Date Time" and "Device" (-1: none).
RecordAssembler assemblerFor(std::vector<ColMapEntry> colMap, const std::map<std::string, std::int64_t>& fields) {
  std::stable_sort(colMap.begin(), colMap.end(),
                   [](const ColMapEntry& a, const ColMapEntry& b) { return a.col_order < b.col_order; });
  auto idOf = [&](const char* name) -> std::int64_t {
    auto it = fields.find(name);
    return it == fields.end() ? -1 : it->second;
  };
  return RecordAssembler(colMap, idOf(kDateTime), idOf(kDevice), idOf(field::Model));
}

}  // namespace

std::pair<std::vector<OrderedEntry>, std::vector<ColMapEntry>> OrvathDatabase::GetMeasurementMatrix(
    const std::function<void()>& turn, const std::vector<FilterRow>& filters) {
  SQLite::Statement count(conn(), "SELECT COUNT(*) FROM coldata");
  count.executeStep();
  if (count.getColumn(0).getInt64() == 0) return {};
  auto colMap = GetColMap();
  std::vector<ColMapEntry> shown;
  for (const auto& c : colMap)
    if (c.col_order > 0) shown.push_back(c);
  std::function<bool(const OrderedEntry&)> passes;
  if (!filters.empty()) passes = filters::filterCheck(visibleNames(shown), filters);
  const std::map<std::string, std::int64_t> fields = GetFieldMap();
  // Room for a record per row id of the stored span (both ends read from the key
  // index): pages of room that no record takes are never touched.
  std::size_t room = 0;
  {
    // Each end in a query of its own: SQLite reads one end of the index for a
    // lone MIN or MAX, and every row for the two together.
    SQLite::Statement span(conn(), "SELECT (SELECT MIN(row_id) FROM entries), (SELECT MAX(row_id) FROM entries)");
    if (span.executeStep() && !span.getColumn(0).isNull()) {
      const auto width = static_cast<std::uint64_t>(span.getColumn(1).getInt64()) -
                         static_cast<std::uint64_t>(span.getColumn(0).getInt64());
      room = static_cast<std::size_t>(std::min<std::uint64_t>(width, kMostRecordsReserved - 1) + 1);
    }
  }
  // The cells go straight from the query into their records, in one pass in the
  // table's own order: each page is read once, where an order by row id would walk
  // the key index and look every cell up in the table. The cells come record by
  // record but for those added to a record later, which find it by its row id.
  RecordAssembler records = assemblerFor(colMap, fields);
  records.reserve(room);
  if (passes) records.keepOnly(passes);
  sqlite3* handle = conn().getHandle();
  std::uint32_t cells = 0;
  const auto readCells = [&](sqlite3_stmt* raw, RecordAssembler& into) {
    // The statement is stepped through SQLite's own calls: a cell costs its text.
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
      if (turn && ++cells % 256 == 0) turn();
      std::string text;
      switch (sqlite3_column_type(raw, 2)) {
        case SQLITE_INTEGER:
          text = cellToText(CellValue(std::int64_t{sqlite3_column_int64(raw, 2)}));
          break;
        case SQLITE_FLOAT:
          text = cellToText(CellValue(sqlite3_column_double(raw, 2)));
          break;
        case SQLITE_NULL:
          break;
        default:  // TEXT, and the bytes of a BLOB
          text.assign(reinterpret_cast<const char*>(sqlite3_column_text(raw, 2)),
                      static_cast<std::size_t>(sqlite3_column_bytes(raw, 2)));
      }
      into.add(sqlite3_column_int64(raw, 0), sqlite3_column_int64(raw, 1), std::move(text));
    }
    if (rc != SQLITE_DONE) throw SQLite::Exception(handle, rc);
  };
  const auto prepare = [&](const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(handle, sql, -1, &raw, nullptr) != SQLITE_OK)
      throw SQLite::Exception(handle, sqlite3_errcode(handle));
    return std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>(raw, sqlite3_finalize);
  };
  readCells(prepare("SELECT row_id, col_id, value FROM entries").get(), records);
  std::vector<std::int64_t> lost = records.lostRows();
  std::vector<OrderedEntry> kept = records.finish();
  if (lost.empty()) return {std::move(kept), std::move(shown)};
  // Cells came for records dropped already (their cells lie apart in the table):
  // those records are read again whole, each by its row id through the key
  // index, filtered, and merged into the others by row id.
  std::sort(lost.begin(), lost.end());
  lost.erase(std::unique(lost.begin(), lost.end()), lost.end());
  RecordAssembler again = assemblerFor(colMap, fields);
  const auto byRow = prepare("SELECT row_id, col_id, value FROM entries WHERE row_id = ?");
  for (const std::int64_t row : lost) {
    sqlite3_reset(byRow.get());
    sqlite3_bind_int64(byRow.get(), 1, row);
    readCells(byRow.get(), again);
  }
  std::vector<OrderedEntry> back = again.finish();
  std::erase_if(back, [&](const OrderedEntry& r) { return !passes(r); });
  const auto before = static_cast<std::ptrdiff_t>(kept.size());
  kept.insert(kept.end(), std::make_move_iterator(back.begin()), std::make_move_iterator(back.end()));
  std::inplace_merge(kept.begin(), kept.begin() + before, kept.end(),
                     [](const OrderedEntry& a, const OrderedEntry& b) { return a.row_id < b.row_id; });
  return {std::move(kept), std::move(shown)};
}

std::vector<OrderedEntry> OrvathDatabase::ProccessEntries(const std::vector<CellRow>& entries,
                                                          std::optional<std::vector<ColMapEntry>> colMap) {
  RecordAssembler records = assemblerFor(colMap ? std::move(*colMap) : GetColMap(), GetFieldMap());
  for (const CellRow& c : entries) records.add(c.row_id, c.col_id, cellToText(c.value));
  return records.finish();
}

// ---- Import and audit rows --------------------------------------------------------

std::int64_t OrvathDatabase::GetNextRowID() {
  SQLite::Statement st(conn(), "SELECT MAX(row_id) FROM entries");
  if (!st.executeStep() || st.getColumn(0).isNull()) return 0;
  return st.getColumn(0).getInt64() + 1;
}

std::int64_t OrvathDatabase::insertEntries(const std::vector<EntryDict>& entriesList,
                                           const std::function<void(std::size_t done)>& progress) {
  Savepoint step(*store_);
  const auto refused = insertEntriesNoSavepoint(entriesList, nullptr, nullptr, progress);
  step.release();
  return refused;
}

// Writes records with one cell and one audit row per field: the keys already
// stored are read once, the statements prepared once.
class OrvathDatabase::EntryWriter {
 public:
  /// `progress` hears of the store's keys being read now and then (with 0 done):
  /// a full store's keys take a while.
  EntryWriter(OrvathDatabase& db, std::map<RecordKey, std::int64_t>* stored, std::set<RecordKey>* known,
              const std::function<void(std::size_t done)>& progress = {})
      : db_(db),
        stored_(stored),
        known_(known),
        fieldMap_(db.GetFieldMap()),
        cell_(db.conn(), "INSERT OR REPLACE INTO entries (row_id, col_id, value) VALUES (?, ?, ?)"),
        edit_(db.conn(),
              "INSERT INTO edits (timestamp, row_id, col_id, old_val, new_val, edit_by, extra) "
              "VALUES (?, ?, ?, ?, ?, ?, ?)") {
    db.uniqueEntries.clear();
    if (fieldMap_.count(kDateTime) && fieldMap_.count(kDevice)) {
      SQLite::Statement keys(db.conn(),
                             "SELECT t.value, d.value FROM entries t JOIN entries d ON t.row_id = d.row_id "
                             "WHERE t.col_id = ? AND d.col_id = ?");
      keys.bind(1, fieldMap_[kDateTime]);
      keys.bind(2, fieldMap_[kDevice]);
      for (std::size_t n = 1; keys.executeStep(); ++n) {
        db.uniqueEntries.emplace(cellToText(vellkit::readCell(keys.getColumn(0))),
                                 cellToText(vellkit::readCell(keys.getColumn(1))));
        if (progress && n % kReadsBetweenReports == 0) progress(0);
      }
    }
    batchTime_ = vellkit::vellsecond::getVellSec();
    user_ = vellkit::users::GetUserName();
    nextRow_ = db.GetNextRowID();
  }

  /// Stores the record; false when it is refused.
  bool write(const EntryDict& record) {
    const CellValue* device = record.find(kDevice);
    if (!device) throw VellError("A record without a Device cannot be stored: " + recordText(record));
    const std::string deviceText = cellToText(*device);
    if (deviceText.empty()) {
      refuse("Device ID is required to store a record:", record);
      return false;
    }
    const CellValue* time = record.find(kDateTime);
    RecordKey key{time ? cellToText(*time) : std::string(), deviceText};
    if (db_.uniqueEntries.count(key)) {
      if (known_) known_->insert(key);
      refuse("Date Time and Device are not unique:", record);
      return false;
    }
    db_.uniqueEntries.insert(key);
    const std::int64_t row = nextRow_++;
    // The key as the cells hold it: a number or a text is held as its text.
    if (stored_ && heldAsItsText(*device) && time && heldAsItsText(*time)) stored_->emplace(key, row);
    const std::string extra = "DeviceSN:" + deviceText;
    for (const auto& [name, value] : record) {
      auto it = fieldMap_.find(name);
      if (it == fieldMap_.end()) it = fieldMap_.emplace(name, db_.AddCol(name)).first;
      rebind(cell_);
      cell_.bind(1, row);
      cell_.bind(2, it->second);
      vellkit::bindCell(cell_, 3, value);
      cell_.exec();
      rebind(edit_);
      edit_.bind(1, batchTime_);
      edit_.bind(2, row);
      edit_.bind(3, it->second);
      edit_.bind(4, kImportMarker);
      vellkit::bindCell(edit_, 5, value);
      edit_.bind(6, user_);
      edit_.bind(7, extra);
      edit_.exec();
    }
    return true;
  }
  std::int64_t refused() const { return refused_; }
  /// Logs a refusal only once the records are kept (logLater), so that a batch
  /// undone logs none of them.
  void logLater() { later_.emplace(); }
  void logRefusals() {
    if (later_)
      for (const auto& [why, record] : *later_) printItems({why, record});
    later_.reset();
  }

 private:
  void refuse(const char* why, const EntryDict& record) {
    ++refused_;
    if (later_)
      later_->emplace_back(why, recordText(record));
    else
      printItems({why, recordText(record)});
  }

  OrvathDatabase& db_;
  std::map<RecordKey, std::int64_t>* stored_;
  std::set<RecordKey>* known_;
  std::map<std::string, std::int64_t> fieldMap_;
  SQLite::Statement cell_, edit_;
  std::int64_t batchTime_ = 0;
  std::string user_;
  std::int64_t nextRow_ = 0;
  std::int64_t refused_ = 0;
  std::optional<std::vector<std::pair<const char*, std::string>>> later_;
};

std::int64_t OrvathDatabase::insertEntriesNoSavepoint(const std::vector<EntryDict>& entriesList,
                                                       std::map<RecordKey, std::int64_t>* stored,
                                                       std::set<RecordKey>* known,
                                                       const std::function<void(std::size_t done)>& progress) {
  EntryWriter writer(*this, stored, known, progress);
  std::size_t done = 0;
  for (const auto& record : entriesList) {
    if (progress) progress(done++);
    writer.write(record);
  }
  return writer.refused();
}

struct OrvathDatabase::EntryInserter::Step {
  explicit Step(OrvathDatabase& db) : began(!db.store_->inTransaction()), conn(db.conn()) { beginStep(*db.store_); }
  bool began;  // the step began the transaction too
  SQLite::Database& conn;
  std::optional<EntryWriter> writer;
};

OrvathDatabase::EntryInserter::EntryInserter(OrvathDatabase& db) : step_(std::make_unique<Step>(db)) {
  try {
    step_->writer.emplace(db, nullptr, nullptr);
    step_->writer->logLater();
  } catch (...) {
    undo();
    throw;
  }
}

OrvathDatabase::EntryInserter::~EntryInserter() { undo(); }

void OrvathDatabase::EntryInserter::undo() {
  if (!step_) return;
  step_->writer.reset();
  undoStep(step_->conn);
  if (step_->began) step_->conn.tryExec("ROLLBACK");
  step_.reset();
}

bool OrvathDatabase::EntryInserter::insert(const EntryDict& record) { return step_->writer->write(record); }

std::int64_t OrvathDatabase::EntryInserter::refused() const { return step_->writer->refused(); }

void OrvathDatabase::EntryInserter::keep() {
  keepStep(step_->conn);
  step_->writer->logRefusals();
  step_.reset();
}

void OrvathDatabase::InsertEntry(const EntryDict& entryDict) { insertEntries({entryDict}); }

void OrvathDatabase::InsertOrUpdateEntryRowCol(std::int64_t row_id, std::int64_t col_order,
                                               const CellValue& value) {
  SQLite::Statement find(conn(), "SELECT col_id FROM coldata WHERE col_order = ?");
  find.bind(1, col_order);
  if (!find.executeStep()) throw VellError(fmt::format("Column {} Not Found", col_order));
  const std::int64_t col_id = columnInt(find.getColumn(0));
  store_->beginChange();
  SQLite::Statement up(conn(), "UPDATE entries SET value = ? WHERE row_id = ? AND col_id = ?");
  vellkit::bindCell(up, 1, value);
  up.bind(2, row_id);
  up.bind(3, col_id);
  if (up.exec() > 0) return;
  SQLite::Statement ins(conn(), "INSERT INTO entries (row_id, col_id, value) VALUES (?, ?, ?)");
  ins.bind(1, row_id);
  ins.bind(2, col_id);
  vellkit::bindCell(ins, 3, value);
  ins.exec();
}

EditRow OrvathDatabase::editCell(std::int64_t row_id, std::int64_t col_order, const CellValue& value) {
  SQLite::Statement find(conn(), "SELECT col_id FROM coldata WHERE col_order = ?");
  find.bind(1, col_order);
  if (!find.executeStep()) throw VellError(fmt::format("Column {} Not Found", col_order));
  const std::int64_t col_id = columnInt(find.getColumn(0));
  SQLite::Statement old(conn(), "SELECT value FROM entries WHERE row_id = ? AND col_id = ?");
  old.bind(1, row_id);
  old.bind(2, col_id);
  const std::string oldText = old.executeStep() ? cellToText(vellkit::readCell(old.getColumn(0))) : std::string();

  EditRow row{vellkit::vellsecond::getVellSec(), row_id, col_id, oldText, value, vellkit::users::GetUserName(), CellNull{}};
  Savepoint step(*store_);
  InsertOrUpdateEntryRowCol(row_id, col_order, value);
  InsertEdit(row);
  step.release();
  return row;
}

void OrvathDatabase::InsertEdit(const EditRow& e) {
  store_->beginChange();
  SQLite::Statement st(conn(),
                       "INSERT INTO edits (timestamp, row_id, col_id, old_val, new_val, edit_by, extra) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?)");
  st.bind(1, e.timestamp);
  st.bind(2, e.row_id);
  st.bind(3, e.col_id);
  vellkit::bindCell(st, 4, e.old_val);
  vellkit::bindCell(st, 5, e.new_val);
  vellkit::bindCell(st, 6, e.edit_by);
  vellkit::bindCell(st, 7, e.extra);
  st.exec();
}

std::vector<EditRow> OrvathDatabase::GetCellEdits(std::int64_t row_id, std::int64_t col_id) {
  SQLite::Statement st(conn(),
                       "SELECT timestamp, row_id, col_id, old_val, new_val, edit_by, extra FROM edits "
                       "WHERE row_id = ? AND col_id = ? ORDER BY timestamp, rowid");
  st.bind(1, row_id);
  st.bind(2, col_id);
  std::vector<EditRow> out;
  while (st.executeStep())
    out.push_back({columnInt(st.getColumn(0)), columnInt(st.getColumn(1)), columnInt(st.getColumn(2)),
                   vellkit::readCell(st.getColumn(3)), vellkit::readCell(st.getColumn(4)),
                   vellkit::readCell(st.getColumn(5)), vellkit::readCell(st.getColumn(6))});
  return out;
}

std::vector<std::vector<EditRow>> OrvathDatabase::GetCellEditsOf(
    const std::vector<std::pair<std::int64_t, std::int64_t>>& cells, std::size_t batch) {
  batch = std::max<std::size_t>(batch, 1);
  std::vector<std::vector<EditRow>> out(cells.size());
  // (row id, column id) -> places in `cells` (a cell may be asked for twice).
  struct CellHash {
    std::size_t operator()(const std::pair<std::int64_t, std::int64_t>& c) const {
      return std::hash<std::int64_t>()(c.first * 1'000'003 + c.second);
    }
  };
  std::unordered_map<std::pair<std::int64_t, std::int64_t>, std::vector<std::size_t>, CellHash> wanted;
  wanted.reserve(cells.size());
  std::vector<std::int64_t> rowIds;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    wanted[cells[i]].push_back(i);
    rowIds.push_back(cells[i].first);
  }
  std::sort(rowIds.begin(), rowIds.end());
  rowIds.erase(std::unique(rowIds.begin(), rowIds.end()), rowIds.end());

  // The row ids travel as one bound JSON array, so a batch is one statement
  // whatever its size. Rows come in the order they were written; a stable sort by
  // time then gives each cell GetCellEdits' order (time, then written order).
  SQLite::Statement st(conn(),
                       "SELECT timestamp, row_id, col_id, old_val, new_val, edit_by, extra FROM edits "
                       "WHERE row_id IN (SELECT value FROM json_each(?)) ORDER BY rowid");
  for (std::size_t from = 0; from < rowIds.size(); from += batch) {
    const std::size_t to = std::min(rowIds.size(), from + batch);
    std::string ids = "[";
    for (std::size_t i = from; i < to; ++i) {
      if (i > from) ids += ',';
      ids += std::to_string(rowIds[i]);
    }
    ids += ']';
    rebind(st);
    st.bind(1, ids);
    while (st.executeStep()) {
      const std::int64_t row = columnInt(st.getColumn(1)), col = columnInt(st.getColumn(2));
      auto it = wanted.find({row, col});
      if (it == wanted.end()) continue;
      EditRow e{columnInt(st.getColumn(0)), row, col, vellkit::readCell(st.getColumn(3)),
                vellkit::readCell(st.getColumn(4)), vellkit::readCell(st.getColumn(5)),
                vellkit::readCell(st.getColumn(6))};
      for (std::size_t k = 1; k < it->second.size(); ++k) out[it->second[k]].push_back(e);
      out[it->second.front()].push_back(std::move(e));
    }
  }
  for (auto& rows : out)
    std::stable_sort(rows.begin(), rows.end(),
                     [](const EditRow& a, const EditRow& b) { return a.timestamp < b.timestamp; });
  return out;
}

void OrvathDatabase::addExtraImportedData(ExtraImportedData& extra) {
  Savepoint step(*store_);
  ExtraImportedData work = extra;  // the caller's events stay as given on a failure
  addExtraNoSavepoint(work);
  step.release();
  extra = std::move(work);
}

void OrvathDatabase::addExtraNoSavepoint(ExtraImportedData& extra, const std::map<RecordKey, std::int64_t>* stored,
                                         const std::function<void(std::size_t done, std::size_t total)>& progress) {
  const auto fields = GetFieldMap();
  auto idOf = [&](const char* name) {
    auto it = fields.find(name);
    if (it == fields.end()) throw VellError(fmt::format("Column {} Not Found", name));
    return it->second;
  };
  const std::int64_t timeId = idOf(kDateTime);
  const std::int64_t awId = idOf("Water Activity");
  const std::int64_t deviceId = idOf(kDevice);
  const std::int64_t modelId = idOf("Model");

  // Calibrations go to the water activity, models to the model, in this order.
  struct Event {
    DeviceEvent* item;
    std::int64_t colId;
    std::optional<std::int64_t> row{};
    bool timeFound = false;
  };
  std::vector<Event> events;
  events.reserve(extra.cal_times.size() + extra.model_data.size());
  for (auto& item : extra.cal_times) events.push_back({&item, awId});
  for (auto& item : extra.model_data) events.push_back({&item, modelId});
  const std::size_t total = events.size();
  auto tick = [&](std::size_t done) {
    if (progress) progress(done, total);
  };

  // An event's record is the record with its time (the cell's text) and, where
  // several records have that time, the first of them with its device. One
  // stored by this download is known; the others are looked for in one pass
  // over the store's times, never in one read per event.
  std::unordered_map<std::string, std::vector<std::int64_t>> rowsOfTime;
  for (Event& e : events) {
    if (stored) {
      auto it = stored->find({e.item->timestamp, e.item->device_id});
      if (it != stored->end()) {
        e.row = it->second;
        e.timeFound = true;
        continue;
      }
    }
    rowsOfTime.try_emplace(e.item->timestamp);
  }
  if (!rowsOfTime.empty()) {
    SQLite::Statement times(conn(), "SELECT row_id, value FROM entries WHERE col_id = ?");
    times.bind(1, timeId);
    for (std::size_t n = 1; times.executeStep(); ++n) {
      if (n % kReadsBetweenReports == 0) tick(0);
      const SQLite::Column value = times.getColumn(1);
      if (value.getType() != SQLITE_TEXT) continue;  // a text column holds numbers as text
      auto it = rowsOfTime.find(value.getString());
      if (it != rowsOfTime.end()) it->second.push_back(times.getColumn(0).getInt64());
    }
    SQLite::Statement dev(conn(), "SELECT value FROM entries WHERE row_id = ? AND col_id = ?");
    for (auto& [time, rows] : rowsOfTime) std::sort(rows.begin(), rows.end());
    for (Event& e : events) {
      if (e.row) continue;
      const std::vector<std::int64_t>& matches = rowsOfTime.at(e.item->timestamp);
      if (matches.empty()) continue;
      e.timeFound = true;
      if (matches.size() == 1) {
        e.row = matches.front();
        continue;
      }
      for (auto candidate : matches) {
        rebind(dev);
        dev.bind(1, candidate);
        dev.bind(2, deviceId);
        if (dev.executeStep() && cellToText(vellkit::readCell(dev.getColumn(0))) == e.item->device_id) {
          e.row = candidate;
          break;
        }
      }
    }
  }

  SQLite::Statement edit(conn(),
                         "INSERT INTO edits (timestamp, row_id, col_id, old_val, new_val, edit_by, extra) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?)");
  for (std::size_t i = 0; i < events.size(); ++i) {
    tick(i);
    DeviceEvent& item = *events[i].item;
    if (!events[i].timeFound)
      throw VellError(fmt::format("Unable To Find timestamp {} in column_id {}", item.timestamp, timeId));
    if (!events[i].row)
      throw VellError(fmt::format("Unable To Find timestamp {} of device {} in column_id {}", item.timestamp,
                                  item.device_id, timeId));
    const std::int64_t row = *events[i].row;
    const auto when = vellkit::cellAsInteger(item.timestamp);
    if (!when) throw VellError(fmt::format("The event time {} is not a whole number", item.timestamp));
    printItems({"RESULT ID:", std::to_string(row)});
    store_->beginChange();
    rebind(edit);
    edit.bind(1, *when - 1);
    edit.bind(2, row);
    edit.bind(3, events[i].colId);
    edit.bind(4, item.old_val);
    edit.bind(5, item.new_val);
    edit.bind(6, item.edit_by);
    edit.bind(7, item.extra);
    edit.exec();
    item.timestamp = std::to_string(*when - 1);
    item.device_id.clear();
  }
  tick(total);
}

namespace {

/// The key an event's record has in the store: its time as the stored whole
/// number's text, and its device.
RecordKey eventKey(const DeviceEvent& item) {
  const auto when = vellkit::cellAsInteger(item.timestamp);
  return {when ? std::to_string(*when) : item.timestamp, item.device_id};
}

/// Leaves out the events of records this download refused as already stored:
/// those were written with their record the first time. The events of records
/// stored now stay, and so does an event whose record is nowhere, which then
/// fails the download.
void dropEventsOfKnown(std::vector<DeviceEvent>& items, const std::map<RecordKey, std::int64_t>& stored,
                       const std::set<RecordKey>& known) {
  std::erase_if(items, [&](const DeviceEvent& item) {
    const RecordKey key = eventKey(item);
    return known.count(key) && !stored.count(key);
  });
}

}  // namespace

std::int64_t OrvathDatabase::importDownloadNoSavepoint(const std::vector<EntryDict>& entriesList,
                                                       ExtraImportedData& extra, const DownloadProgress& progress) {
  std::map<RecordKey, std::int64_t> stored;
  std::set<RecordKey> known;
  std::function<void(std::size_t)> records;
  if (progress.records) records = [&](std::size_t done) { progress.records(done, entriesList.size()); };
  const auto refused = insertEntriesNoSavepoint(entriesList, &stored, &known, records);
  if (progress.records) progress.records(entriesList.size(), entriesList.size());
  ExtraImportedData work = extra;  // the caller's events stay as given when the batch fails
  dropEventsOfKnown(work.cal_times, stored, known);
  dropEventsOfKnown(work.model_data, stored, known);
  addExtraNoSavepoint(work, &stored, progress.events);
  extra = std::move(work);
  return refused;
}

std::int64_t OrvathDatabase::importDownload(const std::vector<EntryDict>& entriesList,
                                            ExtraImportedData& extra) {
  Savepoint step(*store_);
  ExtraImportedData work = extra;
  const auto refused = importDownloadNoSavepoint(entriesList, work);
  step.release();
  extra = std::move(work);
  return refused;
}

std::int64_t OrvathDatabase::storeDownload(const std::vector<EntryDict>& entriesList, ExtraImportedData& extra,
                                           const std::string& sn, const std::optional<std::string>& lastId,
                                           const DownloadProgress& progress) {
  std::optional<std::int64_t> maxid;
  if (lastId) {
    maxid = vellkit::numtext::parseInt(*lastId);
    if (!maxid) throw VellError(fmt::format("The last record id \"{}\" of {} is not a whole number", *lastId, sn));
  }
  // Whether the sealed file holds everything the store holds before the download.
  const bool sealedBefore = !store_->unsealedChanges();
  std::int64_t refused = 0;
  ExtraImportedData work = extra;
  {
    Savepoint step(*store_);
    refused = importDownloadNoSavepoint(entriesList, work, progress);
    if (maxid) store_->insert("rids", EntryDict{{"maxid", *maxid}, {"sn", sn}});
    step.release();
  }
  try {
    store_->commitReporting(progress.seal);
  } catch (...) {
    // The download is all or nothing, the seal included: a commit that failed
    // leaves no transaction open, and a seal that failed (or was stopped) does
    // not leave the download in the store to be sealed by the next commit.
    try {
      store_->rollback();
      if (sealedBefore && store_->unsealedChanges()) store_->returnToSeal();
    } catch (const std::exception& e) {
      vellkit::printErr(std::string("The store could not go back to its last seal: ") + e.what());
    }
    throw;
  }
  extra = std::move(work);
  return refused;
}

// ---- Side tables ------------------------------------------------------------------

namespace {

// One text per hidden record: the key pair as a JSON array, which keeps any
// character of either part and reads back exactly.
std::string keyText(const RecordKey& key) { return nlohmann::json::array({key.first, key.second}).dump(); }

}  // namespace

void OrvathDatabase::InsertHiddenTimes(const std::vector<RecordKey>& times) {
  Savepoint step(*store_);
  conn().exec("DELETE FROM hiddentimes");
  print("Deleted Existing Hidden Times");
  SQLite::Statement st(conn(), "INSERT OR IGNORE INTO hiddentimes (timestamp) VALUES (?)");
  for (const auto& key : times) {
    const std::string text = keyText(key);
    printItems({"Insert T:", text});
    rebind(st);
    st.bind(1, text);
    st.exec();
  }
  step.release();
}

std::vector<RecordKey> OrvathDatabase::GetHiddenTimes() {
  SQLite::Statement st(conn(), "SELECT timestamp FROM hiddentimes ORDER BY rowid");
  std::vector<RecordKey> out;
  while (st.executeStep()) {
    const std::string text = st.getColumn(0).getString();
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_array() && j.size() == 2 && j[0].is_string() && j[1].is_string())
      out.emplace_back(j[0].get<std::string>(), j[1].get<std::string>());
    else
      printItems({"Ignored hidden record key:", text});
  }
  return out;
}

std::vector<std::string> OrvathDatabase::GetFilteredColNames() {
  SQLite::Statement st(conn(), "SELECT name FROM filter GROUP BY name ORDER BY MIN(rowid)");
  std::vector<std::string> out;
  while (st.executeStep()) out.push_back(st.getColumn(0).getString());
  return out;
}

void OrvathDatabase::insertFilters(const std::vector<FilterRow>& filters) {
  for (const auto& f : filters)
    store_->insert("filter", EntryDict{{"name", f.name},
                                       {"filter", f.filter},
                                       {"value", f.value},
                                       {"type", f.type},
                                       {"order_id", f.order_id}});
}

void OrvathDatabase::deleteFiltersForCol(const std::optional<std::string>& col_name) {
  store_->beginChange();
  if (!col_name) {
    conn().exec("DELETE FROM filter");
    return;
  }
  SQLite::Statement st(conn(), "DELETE FROM filter WHERE name = ?");
  st.bind(1, *col_name);
  st.exec();
}

void OrvathDatabase::updateFilters(const std::vector<FilterRow>& filters,
                                   const std::optional<std::string>& col_name) {
  deleteFiltersForCol(col_name);
  insertFilters(filters);
}

std::vector<FilterRow> OrvathDatabase::getFilters() {
  SQLite::Statement st(conn(), "SELECT name, filter, value, type, order_id FROM filter ORDER BY rowid");
  std::vector<FilterRow> out;
  while (st.executeStep()) {
    FilterRow f;
    f.name = st.getColumn(0).getString();
    f.filter = st.getColumn(1).getString();
    f.value = st.getColumn(2).getString();
    f.type = st.getColumn(3).getString();
    f.order_id = columnInt(st.getColumn(4));
    out.push_back(std::move(f));
  }
  return out;
}

void OrvathDatabase::replaceAllFilters(const std::vector<FilterRow>& filters) {
  Savepoint step(*store_);
  conn().exec("DELETE FROM filter");
  SQLite::Statement st(conn(), "INSERT INTO filter (name, filter, value, type, order_id) VALUES (?, ?, ?, ?, ?)");
  for (const auto& f : filters) {
    st.bind(1, f.name);
    st.bind(2, f.filter);
    st.bind(3, f.value);
    st.bind(4, f.type);
    st.bind(5, f.order_id);
    st.exec();
    rebind(st);
  }
  step.release();
}

void OrvathDatabase::AddNumericAxes(const std::vector<std::string>& axes_names) {
  for (const auto& name : axes_names) store_->insert("numericaxes", EntryDict{{"name", name}}, false);
}

void OrvathDatabase::ToggleNumericAxes(const std::vector<std::string>& axes_names, std::optional<bool> enabled,
                                       std::optional<bool> primary) {
  for (const auto& name : axes_names) {
    if (name.empty()) continue;
    if (!enabled && !primary) {
      AddNumericAxes({name});
      continue;
    }
    store_->beginChange();
    auto set = [&](const char* sql, bool flag) {
      SQLite::Statement st(conn(), sql);
      st.bind(1, flag ? 1 : 0);
      st.bind(2, name);
      st.exec();
    };
    if (enabled) set("UPDATE numericaxes SET isEnabled = ? WHERE name = ?", *enabled);
    if (primary) set("UPDATE numericaxes SET isPrimary = ? WHERE name = ?", *primary);
  }
}

std::string OrvathDatabase::getPrimaryAxis() {
  SQLite::Statement st(conn(),
                       "SELECT name FROM numericaxes WHERE isPrimary IS NOT NULL AND isPrimary != 0 "
                       "ORDER BY rowid LIMIT 1");
  if (!st.executeStep()) throw VellError("No chart axis is set as the primary axis");
  return cellToText(vellkit::readCell(st.getColumn(0)));
}

void OrvathDatabase::removeModels(const std::vector<EntryDict>& selectedModels) {
  store_->beginChange();
  SQLite::Statement st(conn(), "DELETE FROM model WHERE name = ? AND equationType = ?");
  for (const auto& m : selectedModels) {
    const CellValue* name = m.find("name");
    const CellValue* type = m.find("equationType");
    printItems({"remove model:", name ? cellToText(*name) : std::string()});
    rebind(st);
    vellkit::bindCell(st, 1, name ? *name : CellValue{});
    vellkit::bindCell(st, 2, type ? *type : CellValue{});
    st.exec();
  }
  std::string remaining;
  SQLite::Statement left(conn(), "SELECT name, equationType FROM model ORDER BY rowid");
  while (left.executeStep())
    remaining += (remaining.empty() ? "" : ", ") + cellToText(vellkit::readCell(left.getColumn(0))) + " (" +
                 cellToText(vellkit::readCell(left.getColumn(1))) + ")";
  printItems({"remaining models:", remaining});
}

std::int64_t OrvathDatabase::getLastId(const std::string& sn) {
  SQLite::Statement st(conn(), "SELECT maxid FROM rids WHERE sn = ?");
  st.bind(1, sn);
  return st.executeStep() ? columnInt(st.getColumn(0)) : 0;
}

void OrvathDatabase::updateLastId(const std::string& sn, std::int64_t maxid) {
  store_->insert("rids", EntryDict{{"maxid", maxid}, {"sn", sn}});
  commit();
}

}  // namespace orvath
