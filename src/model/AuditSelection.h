#pragma once
// What an audit report covers: the entries of the audit menu for the cells a user
// chose in the record grid, the cells each kind of report reads, and the gathering
// of their audit rows into the report's data. Grid row n is the n-th record shown;
// grid column 0 is the hide-marker column and grid column n shows the column at
// display position n.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "model/AuditReport.h"
#include "model/RecordTypes.h"

namespace orvath {

class OrvathDatabase;

/// The kinds of audit report.
enum class AuditMode : int {
  Rows = 1,      ///< every shown column of the chosen rows
  Values = 2,    ///< the chosen cells
  Document = 3,  ///< every shown column of every shown row
};

/// A grid cell: (grid row, grid column).
using GridCell = std::pair<int, int>;

/// One entry of the audit menu; an entry without a mode is a separator.
struct AuditMenuEntry {
  std::string label;  ///< untranslated
  int mode = 0;       ///< an AuditMode, or 0 for a separator
  bool operator==(const AuditMenuEntry&) const = default;
};

/// The audit menu for the chosen cells, in order. A value history is offered only
/// when some cell lies outside the marker column. No cells give no entries.
std::vector<AuditMenuEntry> auditMenuEntries(const std::vector<GridCell>& selected);

/// The cells a report of that mode reads: the chosen cells outside the marker
/// column (values); grid columns 1 to `visibleColumns` of each chosen row, rows
/// ascending (rows); those columns of grid rows 0 to `shownRows` - 1 (document).
std::vector<GridCell> auditCells(const std::vector<GridCell>& selected, AuditMode mode, int visibleColumns,
                                 int shownRows);

/// The audit rows of one grid cell, oldest first.
struct CellEdits {
  int row = 0;
  int col = 0;
  std::vector<EditRow> edits;
};

/// Reads the audit rows of the cells from the store in batches: grid row r is the
/// record entries[r], grid column c the column of `colMap` at display position c.
/// Cells outside the shown rows or columns are left out.
std::vector<CellEdits> readCellEdits(OrvathDatabase& db, const std::vector<OrderedEntry>& entries,
                                     const std::vector<ColMapEntry>& colMap, const std::vector<GridCell>& cells);

/// Per grid row, per column name, the cell's audit rows, oldest first.
using RowAudits = std::map<int, std::map<std::string, std::vector<EditRow>>>;

/// Groups the cells' audit rows under their grid row and column name. A cell
/// without audit rows adds nothing, so a row none of whose cells has any is left
/// out.
RowAudits proccessCellEdits(std::vector<CellEdits> cellEdits, const std::vector<ColMapEntry>& colMap);

/// The report's data: the grid columns `onlyCols` without the marker column as
/// 0-based display indexes (all shown columns when none is left), and for each
/// grid row with audit rows, ascending, its record and audit trail.
AuditReportData auditReportData(RowAudits rowAudits, const std::vector<int>& onlyCols,
                                const std::vector<OrderedEntry>& entries, const std::vector<ColMapEntry>& colMap);

/// The grid columns among the cells, ascending and distinct.
std::vector<int> gridColumnsOf(const std::vector<GridCell>& cells);

}  // namespace orvath
