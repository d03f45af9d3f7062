#include "model/MeasurementUnitsOrvath.h"

#include "toolkit/locale/RegionalFormats.h"

namespace orvath {

std::vector<ColumnInfoRow> columnInfo() {
  const std::string four = "0.0000";
  const std::string text = "text";
  const std::string flt = "float";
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
  for (auto& row : columnInfo())
    if (row.label == label) return row;
  return std::nullopt;
}

}  // namespace orvath
