/*
 * Turns a grid selection into the data of an audit report. auditCells widens the chosen cells to
 * what a mode covers, readCellEdits fetches their histories, proccessCellEdits groups these by row
 * and column name, and auditReportData joins the groups with their records and columns. Cells
 * carry positions and no ids, so the steps of one report need the same entries and colMap in the
 * same order.
 */
#include "model/AuditSelection.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "model/OrvathDatabase.h"

namespace orvath {

namespace {

/// The column shown at that display position, or nullptr.
const ColMapEntry* columnAt(const std::vector<ColMapEntry>& colMap, int position) {
  // The first match wins if two columns share a position.
  for (const auto& c : colMap)
    if (c.col_order == position) return &c;
  return nullptr;
}

std::vector<int> rowsOf(const std::vector<GridCell>& cells) {
  // The set sorts and removes duplicates: cells (3,1), (1,2), (3,4) give rows 1, 3.
  std::set<int> rows;
  for (const auto& [row, col] : cells) rows.insert(row);
  return {rows.begin(), rows.end()};
}

}  // namespace

std::vector<AuditMenuEntry> auditMenuEntries(const std::vector<GridCell>& selected) {
  if (selected.empty()) return {};
  const bool severalRows = rowsOf(selected).size() > 1;
  const bool anyValue = std::any_of(selected.begin(), selected.end(), [](const GridCell& c) { return c.second != 0; });
  std::vector<AuditMenuEntry> out;
  out.push_back({severalRows ? "Selected Rows History" : "Row History", int(AuditMode::Rows)});
  if (anyValue)
    out.push_back({selected.size() == 1 ? "Value History" : "Selected Values History", int(AuditMode::Values)});
  out.push_back({"", 0});
  out.push_back({"Document History", int(AuditMode::Document)});
  return out;
}

std::vector<GridCell> auditCells(const std::vector<GridCell>& selected, AuditMode mode, int visibleColumns,
                                 int shownRows) {
  std::vector<GridCell> out;
  if (mode == AuditMode::Values) {
    // Keeps the order of the selection and any repeated cell.
    for (const auto& c : selected)
      if (c.second != 0) out.push_back(c);
    return out;
  }
  std::vector<int> rows;
  if (mode == AuditMode::Rows) {
    rows = rowsOf(selected);
  } else {
    for (int r = 0; r < shownRows; ++r) rows.push_back(r);
  }
  // A negative column count would become a huge size in the cast; clamped to 0 it reserves
  // nothing, and the loop below adds nothing.
  out.reserve(rows.size() * std::size_t(std::max(visibleColumns, 0)));
  // Starts at 1 to pass over the marker column: rows 1 and 3 with two columns give (1,1), (1,2),
  // (3,1), (3,2).
  for (int r : rows)
    for (int c = 1; c <= visibleColumns; ++c) out.emplace_back(r, c);
  return out;
}

std::vector<CellEdits> readCellEdits(OrvathDatabase& db, const std::vector<OrderedEntry>& entries,
                                     const std::vector<ColMapEntry>& colMap, const std::vector<GridCell>& cells) {
  std::vector<CellEdits> out;
  std::vector<std::pair<std::int64_t, std::int64_t>> keys;
  for (const auto& [row, col] : cells) {
    const ColMapEntry* column = columnAt(colMap, col);
    // A skipped cell enters neither list, so out[i] and keys[i] keep describing the same cell.
    if (!column || row < 0 || row >= static_cast<int>(entries.size())) continue;
    out.push_back({row, col, {}});
    keys.emplace_back(entries[std::size_t(row)].row_id, column->col_id);
  }
  // The lists are matched by index alone, so the store must answer with one list per key, in key
  // order.
  auto edits = db.GetCellEditsOf(keys);
  for (std::size_t i = 0; i < out.size(); ++i) out[i].edits = std::move(edits[i]);
  return out;
}

RowAudits proccessCellEdits(std::vector<CellEdits> cellEdits, const std::vector<ColMapEntry>& colMap) {
  RowAudits out;
  for (auto& cell : cellEdits) {
    // Tested before out is indexed, as operator[] would create an empty row.
    if (cell.edits.empty()) continue;
    const ColMapEntry* column = columnAt(colMap, cell.col);
    if (!column) continue;
    auto& trail = out[cell.row][column->name];
    // A cell met twice, or a second column of the same name, extends the trail instead of
    // replacing it.
    if (trail.empty())
      trail = std::move(cell.edits);
    else
      trail.insert(trail.end(), std::make_move_iterator(cell.edits.begin()), std::make_move_iterator(cell.edits.end()));
  }
  return out;
}

std::vector<int> gridColumnsOf(const std::vector<GridCell>& cells) {
  std::set<int> cols;
  for (const auto& [row, col] : cells) cols.insert(col);
  return {cols.begin(), cols.end()};
}

AuditReportData auditReportData(RowAudits rowAudits, const std::vector<int>& onlyCols,
                                const std::vector<OrderedEntry>& entries, const std::vector<ColMapEntry>& colMap) {
  std::vector<int> indexes;
  // Grid column 3 becomes display index 2; column 0 drops out.
  for (int c : onlyCols)
    if (c > 0) indexes.push_back(c - 1);
  if (indexes.empty())
    for (const auto& c : colMap)
      if (c.col_order > 0) indexes.push_back(int(c.col_order - 1));
  // Both unique and the binary search below need sorted indexes.
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());

  AuditReportData data;
  for (const auto& c : colMap)
    if (std::binary_search(indexes.begin(), indexes.end(), int(c.col_order - 1))) data.colMap.push_back(c);
  std::stable_sort(data.colMap.begin(), data.colMap.end(),
                   [](const ColMapEntry& a, const ColMapEntry& b) { return a.col_order < b.col_order; });
  data.onlyCols = indexes;
  for (auto& [row, trail] : rowAudits) {
    // Checked before auditData is indexed, so a row without a record leaves no entry.
    if (trail.empty() || row < 0 || row >= static_cast<int>(entries.size())) continue;
    AuditRecordData& record = data.auditData[row];
    record.current_data = entries[std::size_t(row)];
    record.audit_trail = std::move(trail);
    record.onlyCols = indexes;
  }
  return data;
}

}  // namespace orvath
