#pragma once
// Rows that a table view shows without holding a copy of them: the owner keeps
// the data set and answers for the cells the view paints, so a change to the
// data set repaints only what the view shows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "toolkit/model/CellValue.h"

namespace vellkit {

/// Hide markers of the first cell of every row of a record table.
inline constexpr const char* heavyX = "\xc3\x97";    ///< U+00D7: hidden from the chart
inline constexpr const char* emptyBox = "\xc2\xa0";  ///< U+00A0: shown on the chart

/// Cell values after the owner's formatting: "***" stands for an undefined number.
inline constexpr const char* undefinedText = "***";

class TableRows {
 public:
  virtual ~TableRows() = default;
  virtual std::size_t rowCount() const = 0;
  /// Cells per row; every row has as many.
  virtual std::size_t cellCount() const = 0;
  /// The value shown in cell `index` of row `row`, both within the counts.
  virtual CellValue cell(std::size_t row, std::size_t index) const = 0;
  /// A value typed or toggled into a cell, both within the counts; the owner
  /// decides what it keeps of it.
  virtual void setCell(std::size_t row, std::size_t index, CellValue value) = 0;

  /// Whether the owner places the cells by their column's label (cellOfLabel),
  /// so that a label the column dragger moves keeps its cells.
  virtual bool placesByLabel() const { return false; }
  /// The index in a row of the cells of the column labelled `label`; nothing when
  /// the owner does not know the label.
  virtual std::optional<std::size_t> cellOfLabel(const std::string& /*label*/) const { return std::nullopt; }
  /// The owner's id of the column labelled `label`; nothing when it has none.
  virtual std::optional<std::int64_t> columnIdOfLabel(const std::string& /*label*/) const { return std::nullopt; }
};

}  // namespace vellkit
