/*
 * Supplies the column definitions and measurement kinds of the water-activity table and chart, and
 * converts spreadsheet widths to pixels and back. The column table is built afresh on each call,
 * while the kinds are built once and handed out by reference.
 */
#include "model/MeasurementUnitsOrvath.h"

#include <cmath>

#include "model/MeasurementUnits.h"
#include "toolkit/locale/RegionalFormats.h"

namespace orvath {

std::vector<ColumnInfoRow> columnInfo() {
  const std::string four = "0.0000";
  const std::string text = "text";
  const std::string flt = "float";
  // The degree sign's escape ends its own literal before the C, because C is a hex digit and would
  // be read into the escape.
  return {
      {"Date Time", "date", vellkit::getLocaleFormat(), 20.86, std::nullopt},
      {"Device", text, std::nullopt, 10.8, std::nullopt},
      {"Water Activity", flt, four, 10.86, "%.4f"},
      {"Water Potential", flt, four, 10.86, "%.4f"},
      {"% M.C.", flt, four, 10.86, "%.4f"},
      {"Model", text, four, 10.86, std::nullopt},
      {"\xC2\xB0" "C", flt, "0.00\"\xC2\xB0\"", 10.86, "%.2f"},
      {"Test Time", flt, "0.0", 10.86, "%.1f"},
      {"User", text, std::nullopt, 10.8, std::nullopt},
      {"Type", text, std::nullopt, 10.8, std::nullopt},
      {"Sensor", text, std::nullopt, 10.8, std::nullopt},
      {"Mode", text, std::nullopt, 10.8, std::nullopt},
      {"Event", text, std::nullopt, 10.8, std::nullopt},
      {"Annotation", text, std::nullopt, 10.8, std::nullopt},
  };
}

std::optional<ColumnInfoRow> defaultColumn(std::string_view label) {
  // The matching row is copied into the result, since the table searched is a temporary that ends
  // with the loop.
  for (auto& row : columnInfo())
    if (row.label == label) return row;
  return std::nullopt;
}

namespace MeasurementUnitsOrvath {

using MeasurementUnits::DataType;

const std::vector<DataType>& enumTypes() {
  static const std::vector<DataType> kinds = {
      DataType("WATERACT", "Water Activity", "x", "Aw", "x.xxxx", -1, " Aw", "points"),
      DataType("MPASCALS", "Water Potential (MPa)", "x", "MPa", "x.xxxx", -1, " MPa", "points"),
      DataType("PERMC", "% M.C.", "x", "%", "x.xxxx", -1, "%", "points"),
      DataType("TEMPC", "\xC2\xB0" "C", "x", "\xC2\xB0" "C", "x.xx", -1, "\xC2\xB0" "C", "points"),
      DataType("USERDEF", "User Defined", "x", "", "x.xxxx", -1, "", "points"),
  };
  return kinds;
}

double XLWidthToPx(double width) { return width / 0.1227; }
double PxWidthToXL(double px) { return px * 0.1227; }

// A width of 10.86 gives 88.51 pixels, rounded to 89, so the column is 99 pixels wide; 10.8 gives
// 88.02 and so 98.
int gridColumnPx(double width) {
  // nearbyint rounds half to even in the default rounding mode.
  return static_cast<int>(std::nearbyint(XLWidthToPx(width))) + 10;
}

}  // namespace MeasurementUnitsOrvath

}  // namespace orvath
