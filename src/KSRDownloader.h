#pragma once
// The controller of the sorption-analyser program, and the base of the
// water-activity controller: the connection life cycle (connect, disconnect,
// lost connection), the device clock and information, erase and stop, the
// analyser's keep-alive report, the quit with saved window geometry, and the
// analyser's tests (open, save, close, switch, download).
//
// Built in two steps, so that the hooks of a derived controller run:
//   auto c = std::make_unique<SomeController>();
//   c->init();           // settings, createGUIs(), user agent, axes, topics, title, "Ready"
//
// The window is the concrete controller's (createGUIs); what the controller asks
// of it beyond the connection window is the AnalyserWindow interface. A window
// without it (the placeholder) simply has no test list, menus or save dialog.
// What the window asks of the controller is AnalyserWindowHost, which this class
// implements over its own state.
#include <any>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include <memory>

#include "gui/AnalyserWindow.h"
#include "gui/AnalyserWindowHost.h"
#include "model/AnalyserData.h"
#include "model/TestRecord.h"
#include "toolkit/comm/LinkFactory.h"
#include "toolkit/controller/ConnectionController.h"
#include "toolkit/util/Bus.h"

namespace vellkit {
class ConnectionGUI;
class SerialCommKSR;
struct DeviceInfo;
}  // namespace vellkit

namespace orvath {

struct ModelCoefficients;
struct MoistureSettings;
struct ViewStagesDefaults;
class KSRDownloaderGUI;

/// The message boxes of the analyser controller; tests replace them.
struct AnalyserBoxes {
  std::function<void(const std::string& title, const std::string& msg)> showwarning;
  /// Yes, No, or nothing for Cancel.
  std::function<std::optional<bool>(const std::string& title, const std::string& msg)> askyesnocancel;
  /// The device information form, with its "Update Time" callback.
  std::function<void(const vellkit::DeviceInfo& info, std::function<std::string()> updateTime)> showInfo;
  /// The device screen dialog.
  std::function<void()> viewScreen;
};

class KSRDownloader : public vellkit::ConnectionController, public AnalyserWindowHost {
 public:
  /// The device ids of the water-activity meters; with these targets connect
  /// names "any supported water activity device".
  static const std::vector<std::string>& waterActivityTargets();

  /// The first of the two steps (after the base controller's constructor): empty
  /// state, appname from the class, the analyser's operations and fields.
  KSRDownloader();
  ~KSRDownloader() override;
  /// The second of the two steps: settings, createGUIs(), version and user agent, axes, the
  /// "updateRecords" and "lostConnection" topics, window title, menus and "Ready".
  void init();

  // --- class data (a derived controller sets its own before init)
  std::string title = "KSR Downloader";
  std::string short_name = "KSRDownloader";
  std::string long_name = "KSR Downloader";
  std::string icon_name = "KSRDownloader.ico";
  std::vector<std::string> targetDevice{"KSR"};

  // --- state
  bool manual_sn = false;
  std::optional<int> currentTestStage;
  std::map<std::string, TestRecord> openFiles;
  /// The test on display: its key, empty text after the last close, nothing at first.
  std::optional<std::string> currentOpen;
  std::optional<std::string> currentConnected;
  std::string deviceModel;
  std::string versionStr;
  std::string UserAgent;
  std::vector<std::string> axisList;
  std::vector<int> axisSelections;
  std::string principalAxis;
  AnalyserBoxes analyserBoxes;
  /// How connect makes the link (time-out 1 s, no radio); tests shorten its waits.
  vellkit::CommunicatorOptions linkOptions;

  // --- the state above as the window reaches it
  vellkit::ConnectionController& connectionController() override { return *this; }
  std::map<std::string, TestRecord>& openTests() override { return openFiles; }
  std::optional<std::string>& shownTest() override { return currentOpen; }
  std::optional<std::string>& connectedTest() override { return currentConnected; }
  std::optional<int>& testStage() override { return currentTestStage; }
  const std::string& principalAxisName() const override { return principalAxis; }
  const std::vector<std::string>& axisNames() const override { return axisList; }
  const std::vector<int>& selectedAxes() const override { return axisSelections; }

  // --- window
  /// Builds and shows the main window at the stored place and size (the debug
  /// console is made when it is first shown).
  virtual void createGUIs();
  /// The window's place from "posx"/"posy" (each at least 0; the toolkit's default
  /// when not stored) and size from "sizex"/"sizey" (default 1024 x 600, at least 640 x 480).
  std::pair<wxPoint, wxSize> storedGeometry() const;
  vellkit::ConnectionGUI* connectionWindow() const;
  AnalyserWindow* analyserWindow() const;

  /// The isotherm fits of the table rows the window's selection covers, shown in
  /// the "Isotherm Models" report; nothing without a selection or after a failure.
  std::optional<ModelCoefficients> viewModels();

  // --- connection life cycle
  void ToggleConnection() override;
  /// Opens the link on the window's chosen port; false after a reported failure.
  /// Throws VellError for an unknown device (handleUnknownDevice).
  bool connect();
  void disconnect();
  virtual bool isOldDevice() { return false; }
  /// The device clock set to now; never fails towards the caller.
  void setdatetime(bool quiet = false) override;
  void getinfo() override;
  [[noreturn]] void handleUnknownDevice(const std::string& deviceType);
  /// Asks, erases and reports the device's answer.
  void erase();
  void stop() override;
  bool isTestRunning() override;
  bool hasViewableData() override;
  bool hasStages() override;
  void updateMenuAndToolbar(std::optional<bool> hasTestRunning = std::nullopt) override;
  /// The device screen at 115200 baud; 9600 again however the dialog ends.
  void viewScreen();
  /// Opens the ".ksr" test files named on the command line and shows the stages
  /// of the ".vconfig" stage files in the stage viewer; a file that cannot be read
  /// is reported in an "open Failed" box.
  virtual void OnPostSplash();
  /// The stage viewer of a stage file: its test name, basis, moisture content and
  /// stages. Throws when the file cannot be read or is refused.
  void openStageFile(const std::string& fname);
  /// The name of the test on display, nothing without one.
  std::optional<std::string> getOpenName() override;
  /// Quits after asking about unsaved tests: geometry saved, store closed, windows gone.
  /// Returns false when the user cancelled (the program runs on unchanged).
  bool handleQuit() override;
  /// The record store's close (the water-activity controller has one); throws on failure.
  virtual void closeStore() {}
  void updateRecords(const std::any& message);
  void lostConnection(const std::any& message) override;

  /// Runs `op`; a failure is logged with its trace under the operation's `name`,
  /// the status returns to "Ready" and a box shows the message, titled `boxTitle`
  /// ("%s Failed" with the name when none is given). False after a failure.
  bool reportError(const std::string& name, const std::function<void()>& op,
                   const std::optional<std::string>& boxTitle = std::nullopt);

  // --- tests and their files
  TestRecord createEmptyData() const override;
  /// Writes the test on display to `fname`; true when it moved to that key. A
  /// failed write changes nothing (old file, open tests, marks) and throws FileError.
  bool save(const std::string& fname) override;
  void open(const std::string& fname, const std::optional<std::string>& override) override;
  void closeCurrent() override;
  /// Asks about every unsaved test first; false (nothing closed) after Cancel.
  bool closeAll() override;
  void switchFiles() override;
  /// About the test on display: false when nothing is unsaved or after No, true
  /// after Yes and a save, nothing after Cancel or a cancelled save.
  std::optional<bool> checkForSave() override;
  /// The same question for every unsaved test, in key order; false after Cancel.
  bool checkForSaveAll();
  bool shouldDownloadContinue();
  /// Downloads the connected device's new record lines (through reportError).
  void download() override;
  /// The download's own steps; throws on failure.
  void downloadSteps();
  /// Program version as whole numbers.
  std::vector<int> softwareVersion() const;

  // --- chart and table of the tests
  /// Rows and chart lists of one test with the window's hidden records and the
  /// principal axis; nothing for a test without record lines.
  std::optional<PlotAndTable> genPlotAndTableData(const TestRecord& record) const;
  std::vector<std::string> genTableLabels() const;
  /// Chart of the test on display (of every open test with multiple isotherms)
  /// and its table; the ranges are kept unless told otherwise.
  void updatePlotAndTable(bool preserveXaxis = true, bool preserveYaxes = true) override;
  virtual void clearDisplay();
  /// The chart ranged afresh.
  void ViewDefaultLayout() override;
  void OnToggleMultipleIsotherms();
  void OnToggleOverlapAxes();
  void principalaxis() override;
  void axisselection() override;
  void exportTable() override;
  MoistureSettings getSettingsCallback() const;
  void calculateMoistureContent() override;
  void OnViewStages();
  /// The stage viewer (ViewStagesDialog); tests replace it.
  std::function<void(const ViewStagesDefaults&)> showStages;
  /// The times of the rows of the table on display.
  const std::vector<std::int64_t>& tableTimes() const override { return tableTimes_; }

  // The table/chart switch asks these of a controller with a record store; the
  // analyser has none: no column is ever hidden, the axes stay as chosen, the
  // table is redone by a redraw and its date column is the third ("Date/Time").
  void setupAxes() override {}
  /// The names of the y axes the chart draws.
  std::vector<std::string> chartAxisNames() const override;
  void redoTable() override { updatePlotAndTable(); }
  std::vector<std::string> hiddenColumnNames() override { return {}; }
  void showColumnByName(const std::string& /*name*/) override {}
  int dateColumn() override { return 2; }

  /// The command-line arguments OnPostSplash opens.
  std::vector<std::string> commandLine;

 protected:
  /// The deferred open of the base controller: a failure is reported, never thrown.
  void open(const std::string& path) override;
  /// The target text of the connect messages: "['KSR']", or "any supported water
  /// activity device" for the water-activity meters.
  std::string targetText() const;
  /// The open link when it is the analyser's.
  std::shared_ptr<vellkit::SerialCommKSR> analyserLink() const;
  /// Whether a device wait of this controller or its link is pending.
  bool deviceWaitPending() const;
  /// Writes an open test to a file, replacing it atomically; marks stay as they are.
  void writeTest(const std::string& key, const std::string& path, mode_t mode);
  /// The device text's second line of an idle analyser: "\n<version> - <serial>".
  static std::string versionAndSerialLine(vellkit::SerialCommKSR& link);
  /// Sets the tool bar's device text.
  void setDeviceText(const std::string& text);
  /// Window title "%s %s" with " - %s" of the open test's name.
  void updateTitle();
  void rebuildTestList();
  KSRDownloaderGUI* ksrWindow() const;
  const TestRecord* displayedTest() const;
  void registerViewOperations();

 private:
  class DeviceWait;
  std::vector<vellkit::Bus::Subscription> subscriptions_;
  int waits_ = 0;
  bool quitPending_ = false;
  /// Expires with the controller, for calls posted to run later.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  /// The download's backup file, made once in the run's private folder.
  std::string backupPath_;
  std::vector<std::int64_t> tableTimes_;
};

}  // namespace orvath
