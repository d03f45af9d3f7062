#pragma once
// The analyser table and chart of one test, computed from its record lines: one
// 17-cell table row per record line, and per chart quantity one list of numbers
// per shown point. Needs no window, so tables, exports and benchmarks use it
// directly.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "toolkit/model/CellValue.h"

namespace orvath {

class TestRecord;

/// Chart lists by name: the six dependent-axis names, "ctimes" (cumulative
/// minutes) and "timestamps" (time-base seconds), all of the same length. A
/// value that does not exist (no weight, an undefined % weight change) is NaN;
/// "% Moisture Content" is absent for a test without a basis.
using ChartData = std::map<std::string, std::vector<double>>;

struct PlotAndTable {
  ChartData chart;
  std::vector<std::vector<vellkit::CellValue>> rows;
  /// The time of each table row.
  std::vector<std::int64_t> rowTimes;
};

struct AnalyserViewOptions {
  /// Record ids hidden from the chart; their rows carry hiddenMark.
  std::set<std::int64_t> hiddenRids;
  /// "Water Activity" and "Water Potential (MPa)" chart only equilibrium points.
  std::string principalAxis = "Cumulative Time (hr)";
  std::string hiddenMark;
  std::string shownMark;
};

/// Rows and chart lists of one test, or nothing for a test without record lines.
/// Throws FormatError for a record line that cannot be read.
std::optional<PlotAndTable> genPlotAndTableData(const TestRecord& record, const AnalyserViewOptions& options);

/// The table labels with " (wb)" after "% Moisture Content" for a wet basis, " (db)"
/// otherwise (also without a basis).
std::vector<std::string> genTableLabels(std::optional<bool> wetBasis);

/// Whether the chart of an equilibrium axis keeps a record: a DVS record only as
/// an "Equilibration Point", any other method unless it is "Pre-Test".
bool isEquilibriumPoint(std::optional<std::int64_t> method, std::optional<std::int64_t> recordType);

}  // namespace orvath
