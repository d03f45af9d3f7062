#pragma once
// The default columns of the water-activity record table, in their default order:
// the store creates them for a new catalogue, the table takes their display
// formats, the spreadsheet export their number formats and widths. Also the
// measurement kinds of the water-activity chart and the width conversions between
// spreadsheet widths and pixels.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvath {

/// One default column.
struct ColumnInfoRow {
  std::string label;
  std::string type;                      ///< "date", "float" or "text"
  std::optional<std::string> cellFmt;    ///< spreadsheet number format
  double size = 10.8;                    ///< spreadsheet width
  std::optional<std::string> format;     ///< display format, printf style
  bool operator==(const ColumnInfoRow&) const = default;
};

/// The fourteen default columns. The "Date Time" number format is the user's
/// regional date-time format, read when the table is built.
std::vector<ColumnInfoRow> columnInfo();

/// The default column of that label, or nothing for any other label.
std::optional<ColumnInfoRow> defaultColumn(std::string_view label);

namespace MeasurementUnits {
struct DataType;
}

namespace MeasurementUnitsOrvath {

/// The water-activity program's five kinds, WATERACT to USERDEF; the position is
/// the kind index the chart uses.
const std::vector<MeasurementUnits::DataType>& enumTypes();

/// Spreadsheet width to pixels and back: one pixel is 0.1227 width units.
double XLWidthToPx(double width);
double PxWidthToXL(double px);

/// Pixel width of a grid column stored with that spreadsheet width: the pixels
/// rounded half to even, plus 10 for the cell's margins.
int gridColumnPx(double width);
/// Width of the grid's hide-mark column.
inline constexpr int kMarkerColumnPx = 20;

}  // namespace MeasurementUnitsOrvath

}  // namespace orvath
