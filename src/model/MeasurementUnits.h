#pragma once
// The vocabulary of the sorption-analyser table and chart: the measurement-kind
// record, the analyser's six kinds, the table's labels and column definitions,
// the chart's axis names, and the display number formats derived from a kind.
//
// The texts are both shown and used as lookup keys, so they are kept byte for
// byte ("°", the line breaks in column headings, "%dm/dt" beside "% dm/dt").
// Every table is constant data.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/MeasurementUnitsOrvath.h"

namespace orvath::MeasurementUnits {

/// One measurement kind.
struct DataType {
  std::string name;
  std::string description;
  std::string greek = "x";
  std::string units = "???";
  /// Precision pattern: the characters after the point count the decimals; a
  /// pattern without a point means a whole number.
  std::string prec = "x.xx";
  int id = -1;
  std::string unicodeShortName = "Unknown";
  std::string graphType = "trace";
  std::string scanName;  ///< the short unit name unless given
  std::string optName;   ///< the description unless given
  std::pair<double, std::optional<double>> displayRange{0.0, std::nullopt};

  explicit DataType(std::string name, std::string description = "", std::string greek = "x",
                    std::string units = "???", std::string prec = "x.xx", int id = -1,
                    std::string usn = "Unknown", std::string graphType = "trace",
                    std::optional<std::string> scanName = std::nullopt,
                    std::optional<std::string> optName = std::nullopt,
                    std::pair<double, std::optional<double>> displayRange = {0.0, std::nullopt});

  /// A one-line description for the log; characters outside ASCII are written as
  /// backslash escapes (\xb0, \u2014).
  std::string text() const;
};

/// The analyser's kinds; the position is the output id that chart series carry.
const std::vector<DataType>& enumTypes();

/// The seventeen column labels of the analyser table (position 0 is the grid's
/// hide-mark column and has an empty label).
const std::vector<std::string>& labels();

/// The sixteen column definitions; row k describes table column k+1. The date
/// column's number format is the regional one, read when the table is first used.
const std::vector<ColumnInfoRow>& columnInfo();

/// The six dependent-axis names of the analyser chart.
const std::vector<std::string>& axisList();

/// The printf format of a precision pattern: "x.xxxx" gives "%.4f", a pattern
/// without a point "%d".
std::string formatFromPrec(std::string_view prec);

/// The number format of the kind at that output id; throws std::out_of_range for
/// an id that is not a position of enumTypes().
const std::string& precFormat(int outputID);

/// The number format of the last kind whose description is exactly the text, or
/// "%.2f" when no kind has that description.
std::string getFormatFromDescription(std::string_view description);

}  // namespace orvath::MeasurementUnits
