#pragma once
// Plain records that travel between the record store, the grid, the chart and the
// audit report. A stored record is a row id with one text cell per column; the
// catalogue describes the columns; every value that enters or changes leaves an
// audit row.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/model/CellValue.h"

namespace orvath {

using vellkit::CellValue;

/// One column of the record table.
struct ColMapEntry {
  std::string name;
  /// Display position: 1, 2, 3 ... for visible columns, the negative of the former
  /// position while hidden.
  std::int64_t col_order = 0;
  std::int64_t col_id = 0;
  bool operator==(const ColMapEntry&) const = default;
};

/// A stored record as the grid, chart, filters and audit see it.
struct OrderedEntry {
  /// The record's cell texts for the visible columns in ascending display
  /// position; an empty text where the record has no cell.
  std::vector<std::string> entry;
  /// ("Date Time" cell, "Device" cell) as stored texts.
  std::pair<std::string, std::string> uniqueKey;
  bool hidden = false;
  std::int64_t row_id = 0;
  /// The "Date Time" cell as a whole number of time-base seconds.
  std::int64_t vellsec = 0;
  /// Where the record's numbers and chart mark lie in the tables of the records
  /// model that holds it (its place in the model's read); no part of the record,
  /// so records compare without it.
  std::size_t slot = 0;
  bool operator==(const OrderedEntry& o) const {
    return entry == o.entry && uniqueKey == o.uniqueKey && hidden == o.hidden && row_id == o.row_id &&
           vellsec == o.vellsec;
  }
};

/// One audit row, in the column order of the audit table. The value columns keep
/// the storage class they were read back with: an editor name of digits comes back
/// as a whole number, a missing extra text as nothing.
struct EditRow {
  std::int64_t timestamp = 0;  ///< time-base seconds of the change
  std::int64_t row_id = 0;
  std::int64_t col_id = 0;
  CellValue old_val;
  CellValue new_val;
  CellValue edit_by;  ///< account name, or "DEVICE USER" for events of the instrument
  CellValue extra;    ///< free text, or nothing
  bool operator==(const EditRow&) const = default;
};

/// old_val of the audit row that records the import of a value.
inline constexpr const char* kImportMarker = "--+-New-+--";

}  // namespace orvath
