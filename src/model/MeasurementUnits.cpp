/*
 * Holds the fixed tables that describe measurement kinds, column labels, spreadsheet columns and
 * graph axes, and derives printf formats from the kinds' precision patterns. Each table is built
 * on its first use and then shared by reference for the rest of the run. The tables are tied by
 * position: a kind's index in enumTypes is the output id that precFormat takes, and
 * getFormatFromDescription finds that index from the description. Inserting or reordering an entry
 * therefore shifts the meaning of the indexes.
 */
#include "model/MeasurementUnits.h"

#include <stdexcept>

#include <fmt/format.h>

#include "toolkit/locale/FixBadUnicode.h"
#include "toolkit/locale/RegionalFormats.h"

namespace orvath::MeasurementUnits {

namespace {

// labels() and columnInfo() read this string when they build their tables, so neither may be
// called from the static initialisation of another source file, where it might not be constructed
// yet.
const std::string kDegree = "\xC2\xB0";

std::string escapeNonAscii(std::string_view text) {
  std::string out;
  for (char32_t c : vellkit::textrepair::decodeUtf8Lossy(text)) {
    if (c < 0x80)
      out += static_cast<char>(c);
    else if (c < 0x100)
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    else if (c < 0x10000)
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    else
      out += fmt::format("\\U{:08x}", static_cast<unsigned>(c));
  }
  return out;
}

}  // namespace

// An absent scanName falls back to the short name and an absent optName to the description. Both
// fallbacks read the members, as the parameters have been moved from by then; this requires
// unicodeShortName and description to be declared before scanName and optName.
DataType::DataType(std::string name_, std::string description_, std::string greek_,
                   std::string units_, std::string prec_, int id_, std::string usn,
                   std::string graphType_, std::optional<std::string> scanName_,
                   std::optional<std::string> optName_,
                   std::pair<double, std::optional<double>> displayRange_)
    : name(std::move(name_)),
      description(std::move(description_)),
      greek(std::move(greek_)),
      units(std::move(units_)),
      prec(std::move(prec_)),
      id(id_),
      unicodeShortName(std::move(usn)),
      graphType(std::move(graphType_)),
      scanName(scanName_ ? std::move(*scanName_) : unicodeShortName),
      optName(optName_ ? std::move(*optName_) : description),
      displayRange(displayRange_) {}

std::string DataType::text() const {
  return escapeNonAscii(fmt::format(
      "name: {}, description: {}, greek: {}, units: {}, prec: {}, usn: {}, scanName: {}, "
      "graphType: {}, optName: {}",
      name, description, greek, units, prec, unicodeShortName, scanName, graphType, optName));
}

// The id passed is -1 for every kind, so it cannot identify one; the position in this list does.
// The order is the same as in axisList().
const std::vector<DataType>& enumTypes() {
  static const std::vector<DataType> kinds = {
      DataType("WATERACT", "Water Activity", "x", "Aw", "x.xxxx", -1, " Aw", "points"),
      DataType("MPASCALS", "Water Potential (MPa)", "x", "MPa", "x.xxxx", -1, " MPa", "points"),
      DataType("WEIGHTMG", "Weight (mg)", "x", "mg", "%x.x", -1, " mg", "points"),
      DataType("PERWTCHANGE", "% Weight Change", "x", "% mg", "%x.xx", -1, " %mg", "points"),
      DataType("PERMC", "% Moisture Content", "x", "% mc", "%x.xx", -1, " % mc", "points"),
      DataType("PERDMDT", "% dm/dt", "x", "% dm/dt", "%x.xxx", -1, " % dm/dt", "points"),
  };
  return kinds;
}

// The empty first entry shifts the list by one against columnInfo(): labels()[i + 1] belongs to
// columnInfo()[i], as with "Record" at 1 here and at 0 there.
const std::vector<std::string>& labels() {
  static const std::vector<std::string> l = {
      "",
      "Record",
      "Date/Time",
      "Cumulative Time (min)",
      "Water Activity",
      "Water Potential (MPa)",
      "Weight (mg)",
      "% Weight Change",
      "% Moisture Content",
      fmt::format("Temp ({}C)", kDegree),
      "Data Type",
      "Isotherm Method",
      "Sorption Direction",
      "Stage",
      "Sensor Type",
      "Special Conditions",
      "%dm/dt",
  };
  return l;
}

const std::vector<ColumnInfoRow>& columnInfo() {
  // The date format is taken from the locale at the first call and kept, so the locale must be set
  // before then.
  static const std::vector<ColumnInfoRow> rows = [] {
    const std::string flt = "float";
    const std::string text = "text";
    // The quotes make the percent sign literal text, so 5.25 shows as 5.25%; an unquoted sign
    // would multiply the value by 100.
    const std::string pct2 = "0.00\"%\"";
    const double w = 10.86;
    // The number format and the printf format of a row carry the same count of decimals, such as
    // "0.0000" and "%.4f", and must be changed together. Text columns have neither.
    return std::vector<ColumnInfoRow>{
        {"Record", flt, "0", 8.43, "%d"},
        {"Date/Time", "date", vellkit::getLocaleFormat(), 20.86, std::nullopt},
        {"Cumulative\nTime (min)", flt, "0.0", w, "%.1f"},
        {"Water\nActivity", flt, "0.0000", w, "%.4f"},
        {"Water\nPotential (MPa)", flt, "0.0000", w, "%.4f"},
        {"Weight (mg)", flt, "0.0", w, "%.1f"},
        {"% Weight\nChange", flt, pct2, w, "%.2f"},
        {"% Moisture\nContent\n(d.b)", flt, pct2, w, "%.2f"},
        {"Temp (" + kDegree + "C)", flt, "0.00\"" + kDegree + "\"", w, "%.2f"},
        {"Data\nType", text, std::nullopt, w, std::nullopt},
        {"Isotherm\nMethod", text, std::nullopt, w, std::nullopt},
        {"Sorption\nDirection", text, std::nullopt, w, std::nullopt},
        {"Stage", flt, "0", w, "%d"},
        {"Sensor\nType", text, std::nullopt, w, std::nullopt},
        {"Special\nConditions", text, std::nullopt, 12.43, std::nullopt},
        {"% dm/dt", flt, "0.000\"%\"", w, "%.3f"},
    };
  }();
  return rows;
}

const std::vector<std::string>& axisList() {
  static const std::vector<std::string> axes = {
      "Water Activity",  "Water Potential (MPa)", "Weight",
      "% Weight Change", "% Moisture Content",    "% dm/dt",
  };
  return axes;
}

// Counts the characters after the first point, up to a second point or the end: "x.xxxx" gives
// "%.4f" and "%x.x" gives "%.1f". Without a point the result is "%d", which needs an integer
// argument.
std::string formatFromPrec(std::string_view prec) {
  const auto point = prec.find('.');
  if (point == std::string_view::npos) return "%d";
  auto next = prec.find('.', point + 1);
  if (next == std::string_view::npos) next = prec.size();
  return fmt::format("%.{}f", next - point - 1);
}

const std::string& precFormat(int outputID) {
  // The kinds never change, so one format per kind is computed once.
  static const std::vector<std::string> formats = [] {
    std::vector<std::string> f;
    for (const DataType& k : enumTypes()) f.push_back(formatFromPrec(k.prec));
    return f;
  }();
  // The negative test comes first because the cast would turn a negative id into a huge index.
  if (outputID < 0 || static_cast<std::size_t>(outputID) >= formats.size())
    throw std::out_of_range(fmt::format("no measurement kind has the output id {}", outputID));
  return formats[static_cast<std::size_t>(outputID)];
}

std::string getFormatFromDescription(std::string_view description) {
  // Stays in place when no description matches exactly, so a shortened or differently cased text
  // gets two decimals. "Weight (mg)" gives "%.1f".
  std::string found = "%.2f";
  const auto& kinds = enumTypes();
  for (std::size_t i = 0; i < kinds.size(); ++i)
    if (kinds[i].description == description) found = precFormat(static_cast<int>(i));
  return found;
}

}  // namespace orvath::MeasurementUnits
