#pragma once
// What the water-activity window asks of its controller beyond the analyser
// window's part (AnalyserWindowHost): the edition, the record store and the
// records on display with the chart's axes, cell edits, the table's and chart's
// refreshes and the model manager. The water-activity controller implements
// both; the window holds this one beside the analyser part its base holds,
// rather than one interface deriving from the other, so that the controller
// inherits each only once.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/app/Edition.h"

namespace orvath {

class AnalyserWindowHost;
class OrvathDatabase;
class RecordsModel;

/// Which program the controller runs as; the window picks its menus by it.
using Edition = vellkit::Edition;

class RecordsWindowHost {
 public:
  virtual ~RecordsWindowHost() = default;

  /// The same controller's analyser part, which the window's base is built over.
  virtual AnalyserWindowHost& analyserHost() = 0;

  virtual Edition edition() const = 0;
  virtual bool isCompliance() const = 0;
  /// Whether the current user is an administrator in the store.
  virtual bool IsAdmin() const = 0;
  /// Whether the open link's version reply names a Mark 7.
  virtual bool connectedToMark7() const = 0;

  // --- store and records
  /// The record store; nothing before the start opened it.
  virtual OrvathDatabase* recordStore() = 0;
  /// What the table and the chart show, with the chart's axes (the grid's hide
  /// marks change it in place).
  virtual RecordsModel& shownRecords() = 0;
  /// Pixel widths of the grid columns as stored (marker column first).
  virtual const std::vector<int>& storedColumnWidths() const = 0;
  /// The grid column a sort would sort on; nothing when it leaves things as they are.
  virtual std::optional<int> sortColumn(int sortOn = -1) const = 0;
  /// A cell edit of the record `row` (row id) in the column at display position `col`.
  virtual void updateDatabase(std::int64_t row, int col, const std::string& val, const std::string& old_val) = 0;

  // --- refreshes
  /// Reads, filters and sorts the records, then table and chart.
  virtual void updateEntries() = 0;
  /// Reads the records again (filtered, in the grid's sort).
  virtual void reloadRecords() = 0;
  virtual void updateTable() = 0;
  virtual void updatePlot() = 0;
  virtual void drawChartIfStale() = 0;
  /// Clears the chart: it is drawn at its next showing.
  virtual void dropChart() = 0;
  /// The grid's columns at their stored widths.
  virtual void resizeColumns() = 0;

  /// The model manager; with `importPath` it imports that file at once.
  virtual void modelmanager(const std::optional<std::string>& importPath = std::nullopt) = 0;
};

}  // namespace orvath
