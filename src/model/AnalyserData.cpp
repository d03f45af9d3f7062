/*
 * Turns a stored test record into what the table and the chart display. genPlotAndTableData parses
 * the record's lines into parallel columns, derives moisture content and weight change, and then
 * walks the rows twice: once to build a table row for each, once to fill the chart lists with the
 * rows that qualify. Missing values become empty cells in the table but NaN in the chart, which
 * keeps the chart lists equally long. Hidden records stay in the table with a mark and are left
 * out of the chart.
 */
#include "model/AnalyserData.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/Calculate.h"
#include "model/MeasurementUnits.h"
#include "model/TestRecord.h"
#include "toolkit/locale/VellSecond.h"

namespace orvath {

using vellkit::CellNull;
using vellkit::CellValue;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

CellValue cell(const std::optional<double>& v) { return v ? CellValue(*v) : CellValue(CellNull{}); }
CellValue cell(const std::optional<std::int64_t>& v) { return v ? CellValue(*v) : CellValue(CellNull{}); }
double number(const std::optional<double>& v) { return v ? *v : kNaN; }
// Only a double passes through; an empty cell or the "***" text becomes NaN, so a table cell can
// be reused as a chart value.
double number(const CellValue& v) {
  const double* d = std::get_if<double>(&v);
  return d ? *d : kNaN;
}

template <typename Map>
CellValue codeCell(const Map& map, const std::optional<std::int64_t>& code) {
  if (!code) return CellNull{};
  return codeText(map, *code);
}

/// The reference weight of each row, by the test's reference type.
std::vector<std::optional<double>> referenceWeights(const TestRecord& record, const ProcessedData& d) {
  // A record without a reference type is treated as "Initial Weight".
  const std::string type = record.text("refWeightType").value_or("Initial Weight");
  const std::size_t n = d.size();
  std::vector<std::optional<double>> refs(n);
  if (n == 0) return refs;
  if (type == "Initial Weight") {
    std::fill(refs.begin(), refs.end(), d.weights.front());
  } else if (type == "Minimum Weight") {
    // Rows without a weight are passed over; if no row has one, the reference stays empty.
    std::optional<double> least;
    for (const auto& w : d.weights)
      if (w && (!least || *w < *least)) least = w;
    std::fill(refs.begin(), refs.end(), least);
  } else if (type == "Beginning Stage Weight") {
    std::optional<double> ref = d.weights.front();
    for (std::size_t i = 0; i < n; ++i) {
      // The reference changes at the first row of each new stage. Stages 0, 0, 1, 1 with weights
      // 5.0, 5.2, 5.6, 5.9 give references 5.0, 5.0, 5.6, 5.6. If that first row has no weight,
      // the whole stage has no reference.
      if (i > 0 && d.stages[i] != d.stages[i - 1]) ref = d.weights[i];
      refs[i] = ref;
    }
  } else {
    // Any other type text ends here and uses the record's own reference value; without one, rows
    // with a weight show "***".
    std::fill(refs.begin(), refs.end(), record.number("refWeightVal"));
  }
  return refs;
}

/// % weight change, the empty cell without a weight, "***" without a usable reference.
CellValue weightChange(const std::optional<double>& weight, const std::optional<double>& ref) {
  // The missing weight is tested first, so such a row stays empty even when the reference is
  // unusable too.
  if (!weight) return CellNull{};
  if (!ref || *ref == 0.0 || !std::isfinite(*ref)) return std::string(kUndefinedCell);
  // A weight of 5.2 against a reference of 5.0 gives 4.0; a loss comes out negative.
  return 100.0 * (*weight - *ref) / *ref;
}

}  // namespace

// Method 1 accepts only "Equilibration Point"; any other method, or none, accepts everything but
// "Pre-Test". A missing record type reads as "Error", so it fails under method 1 and passes
// otherwise.
bool isEquilibriumPoint(std::optional<std::int64_t> method, std::optional<std::int64_t> recordType) {
  const std::string type = recordType ? dataTypeText(*recordType) : std::string("Error");
  if (method == 1) return type == "Equilibration Point";
  return type != "Pre-Test";
}

std::vector<std::string> genTableLabels(std::optional<bool> wetBasis) {
  std::vector<std::string> labels = MeasurementUnits::labels();
  // An unknown basis is labelled dry, matching the table rows, which also fall back to the dry
  // percentage.
  for (auto& l : labels)
    if (l == "% Moisture Content") l += wetBasis.value_or(false) ? " (wb)" : " (db)";
  return labels;
}

std::optional<PlotAndTable> genPlotAndTableData(const TestRecord& record, const AnalyserViewOptions& options) {
  const std::vector<std::string> lines = record.data();
  if (lines.empty()) return std::nullopt;
  const ProcessedData d = processData(lines);
  const std::size_t n = d.size();
  const std::optional<bool> wet = basisIsWet(record.get("basis"));
  const WaterContent mc =
      calculateWaterContent(d.weights, wet, record.number("dry_weight"), record.number("init_mc_percent"));
  const auto refs = referenceWeights(record, d);
  // Elapsed times count from the first row, not from the earliest time; a missing time counts as 0
  // here and in the loops below.
  const std::int64_t firstTime = d.times.front().value_or(0);

  PlotAndTable out;
  out.rows.reserve(n);
  out.rowTimes.reserve(n);
  std::vector<CellValue> changes(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t time = d.times[i].value_or(0);
    // A row without an id cannot be hidden, since the hidden set is keyed by id.
    const bool hidden = d.ids[i] && options.hiddenRids.count(*d.ids[i]);
    changes[i] = weightChange(d.weights[i], refs[i]);
    std::vector<CellValue> row;
    // The 17 cells are identified by position alone, so the order of the pushes is the column
    // order and must change together with the labels.
    row.reserve(17);
    row.emplace_back(hidden ? options.hiddenMark : options.shownMark);
    row.push_back(cell(d.ids[i]));
    row.emplace_back(d.times[i] ? CellValue(vellkit::vellsecond::vellToAsciiClean(time)) : CellValue(CellNull{}));
    // Seconds to minutes: a row 90 seconds after the first shows 1.5.
    row.emplace_back(static_cast<double>(time - firstTime) / 60.0);
    row.push_back(cell(d.waterActivities[i]));
    row.push_back(cell(d.waterPotentials[i]));
    row.push_back(cell(d.weights[i]));
    row.push_back(changes[i]);
    row.push_back(wet.value_or(false) ? mc.wetPercent[i] : mc.dryPercent[i]);
    row.push_back(cell(d.temperatures[i]));
    row.emplace_back(d.recordTypes[i] ? CellValue(dataTypeText(*d.recordTypes[i])) : CellValue(CellNull{}));
    row.push_back(codeCell(methodTypesMap(), d.methods[i]));
    row.push_back(codeCell(sorptionTypeMap(), d.sorptionTypes[i]));
    // Stages are stored from 0 and shown from 1.
    row.emplace_back(d.stages[i] ? CellValue(*d.stages[i] + 1) : CellValue(CellNull{}));
    row.push_back(codeCell(sensorTypesMap(), d.sensorTypes[i]));
    row.emplace_back(mapFlags(d.flags[i].value_or(0)));
    // Shown as a magnitude, so -0.02 reads 0.02; the chart list does the same.
    row.emplace_back(d.weightChangeRates[i] ? CellValue(std::fabs(*d.weightChangeRates[i])) : CellValue(CellNull{}));
    out.rows.push_back(std::move(row));
    out.rowTimes.push_back(time);
  }

  // Chart lists: on an equilibrium axis only the equilibrium points, and never
  // the hidden records.
  const bool equilibriumOnly =
      options.principalAxis == "Water Activity" || options.principalAxis == "Water Potential (MPa)";
  const auto& axes = MeasurementUnits::axisList();
  // These references are held while further keys are inserted, so the container must leave
  // existing elements in place on insertion, as std::map and std::unordered_map do.
  auto& aw = out.chart[axes[0]];
  auto& wp = out.chart[axes[1]];
  auto& weight = out.chart[axes[2]];
  auto& change = out.chart[axes[3]];
  // Without a known basis the moisture key is not created at all, although the table still shows
  // the dry percentage.
  std::vector<double>* moisture = wet ? &out.chart[axes[4]] : nullptr;
  auto& rate = out.chart[axes[5]];
  auto& ctimes = out.chart["ctimes"];
  auto& timestamps = out.chart["timestamps"];
  for (std::size_t i = 0; i < n; ++i) {
    // Both skips come before any push, so one index means the same record in every list filled
    // here.
    if (equilibriumOnly && !isEquilibriumPoint(d.methods[i], d.recordTypes[i])) continue;
    if (d.ids[i] && options.hiddenRids.count(*d.ids[i])) continue;
    aw.push_back(number(d.waterActivities[i]));
    wp.push_back(number(d.waterPotentials[i]));
    weight.push_back(number(d.weights[i]));
    change.push_back(number(changes[i]));
    if (moisture) moisture->push_back(number(*wet ? mc.wetPercent[i] : mc.dryPercent[i]));
    rate.push_back(d.weightChangeRates[i] ? std::fabs(*d.weightChangeRates[i]) : kNaN);
    ctimes.push_back(static_cast<double>(d.times[i].value_or(0) - firstTime) / 60.0);
    timestamps.push_back(static_cast<double>(d.times[i].value_or(0)));
  }
  return out;
}

}  // namespace orvath
