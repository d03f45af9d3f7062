#pragma once
// What the analyser window asks of its controller beyond the connection
// controller: the open tests and the one on display, the chart's axes and the
// table's columns, and the commands behind its menus and tools. The analyser
// controller implements it (the other way round, AnalyserWindow is what the
// controller asks of the window), so the window knows its controller only by
// this and by the connection controller it reaches through its base.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellkit {
class ConnectionController;
}  // namespace vellkit

namespace orvath {

class TestRecord;

class AnalyserWindowHost {
 public:
  virtual ~AnalyserWindowHost() = default;

  /// The same controller as the connection controller the window is built over.
  virtual vellkit::ConnectionController& connectionController() = 0;

  // --- the tests (the window's test list and wizard change them in place)
  /// The open tests by key.
  virtual std::map<std::string, TestRecord>& openTests() = 0;
  /// The key of the test on display: empty text after the last close, nothing at first.
  virtual std::optional<std::string>& shownTest() = 0;
  /// The key of the test of the connected device.
  virtual std::optional<std::string>& connectedTest() = 0;
  /// The stage of the running test, as the wizard shows it.
  virtual std::optional<int>& testStage() = 0;
  virtual TestRecord createEmptyData() const = 0;
  /// The name of the test on display, nothing without one.
  virtual std::optional<std::string> getOpenName() = 0;
  virtual bool hasViewableData() = 0;
  virtual bool isTestRunning() = 0;
  virtual bool hasStages() = 0;

  // --- chart and table
  /// The x axis column's name.
  virtual const std::string& principalAxisName() const = 0;
  /// The names of the analyser's y axes, and the positions in it of those drawn.
  virtual const std::vector<std::string>& axisNames() const = 0;
  virtual const std::vector<int>& selectedAxes() const = 0;
  /// The names of the y axes the chart draws.
  virtual std::vector<std::string> chartAxisNames() const = 0;
  /// The times of the rows of the table on display.
  virtual const std::vector<std::int64_t>& tableTimes() const = 0;
  /// The table's date column; below 0 when it has none.
  virtual int dateColumn() = 0;
  virtual std::vector<std::string> hiddenColumnNames() = 0;
  virtual void showColumnByName(const std::string& name) = 0;
  virtual void setupAxes() = 0;
  virtual void redoTable() = 0;
  virtual void updatePlotAndTable(bool preserveXaxis = true, bool preserveYaxes = true) = 0;
  /// The chart ranged afresh.
  virtual void ViewDefaultLayout() = 0;
  virtual void principalaxis() = 0;
  virtual void axisselection() = 0;
  virtual void updateMenuAndToolbar(std::optional<bool> hasTestRunning = std::nullopt) = 0;

  // --- commands
  /// The test on display changed: title, table and chart follow.
  virtual void switchFiles() = 0;
  virtual void open(const std::string& fname, const std::optional<std::string>& override) = 0;
  /// Writes the test on display to `fname`; true when it moved to that key.
  virtual bool save(const std::string& fname) = 0;
  /// About the test on display: nothing after Cancel.
  virtual std::optional<bool> checkForSave() = 0;
  virtual void closeCurrent() = 0;
  /// False (nothing closed) after Cancel.
  virtual bool closeAll() = 0;
  /// False when the user cancelled the quit.
  virtual bool handleQuit() = 0;
  virtual void download() = 0;
  virtual void exportTable() = 0;
  virtual void setdatetime(bool quiet = false) = 0;
  virtual void getinfo() = 0;
  virtual void calculateMoistureContent() = 0;
  virtual void stop() = 0;
};

}  // namespace orvath
