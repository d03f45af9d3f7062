#pragma once
// The window that works with an instrument: the main frame with a button panel
// across the top (the selected device's caption, optional battery and signal
// indicators, the "Connect Via" port choice and the tool buttons), a dispatch
// that runs one tool command at a time, the enabling of the tools, the text of
// the chart's hover label, chart export and zoom, and the time range of a table
// selection. The instrument windows of the programs derive from it.
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <wx/bitmap.h>

#include "toolkit/widgets/MainGUI.h"

class wxButton;
class wxChoice;
class wxGrid;

namespace vellkit {

namespace plot {
class PlotCanvas;
struct TimeFormatter;
}  // namespace plot

class ButtonPanel;
class CaptionText;
class ConnectionController;

/// One tool button: its operation (the untranslated name a click runs, so that no
/// translation changes what the button does), its name (translated: the key, and
/// the caption with its first letter in upper case), its picture, and two help
/// texts that are carried along.
struct ToolBarItem {
  std::string op;
  std::string name;
  std::string image;
  std::string help;
  std::string longHelp;
};

/// The caption of a tool: first letter in upper case, the rest in lower case.
std::string toolCaption(const std::string& name);

/// The export file name: the chosen name, with the type's extension appended
/// unless the text after its last point already is that extension (any case).
/// A name that ends in the extension of another of the dialog's `offered` types
/// (the one the dialog proposed before the user chose this type) gets the type's
/// extension in its place.
std::string exportFileName(const std::string& chosen, const std::string& typeExtension,
                           const std::vector<std::string>& offered = {});

/// The x part of a hover label by the x axis's (untranslated) name.
std::string tooltipXText(const std::string& xAxisType, double x, const plot::TimeFormatter& timeFormat);

/// A blank, the value in `format` with the language's decimal separator and no
/// grouping, then the units.
std::string getValueString(double value, const std::string& units, const std::string& format, char decimalPoint);

/// The times of the top and bottom rows of a table selection, and the rows.
struct SelectedTimes {
  std::int64_t top = 0;
  std::int64_t bottom = 0;
  int topRow = 0;
  int bottomRow = 0;
  bool operator==(const SelectedTimes&) const = default;
};

class ConnectionGUI : public MainGUI {
 public:
  /// Colour of the hover label text.
  static constexpr const char* kTooltipColour = "#990099";

  /// `dt` is the controller; the window attaches itself to it.
  ConnectionGUI(ConnectionController* dt, MainGUIClass cls, wxWindowID id = wxID_ANY,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(1024, 600),
                long style = wxDEFAULT_FRAME_STYLE);

  // --- button panel and port choice
  wxWindow* createButtonPanel(wxPanel* mainPanel) override;
  virtual std::vector<ToolBarItem> getToolBarItems();
  std::vector<std::string> getPortOptions();
  std::string getDefaultPort();
  void RefreshCommPortChoice() override;

  // --- tool commands
  /// Runs the tool command of operation `op` ("download", "table", ...: the
  /// untranslated tool names) unless one is running ("Sorry, locked!").
  void OnToolClick(const std::string& op);
  void OnToggleConnection() override;
  bool tryButtonLock() override;
  void releaseButtonLock() override;

  // --- enabling
  virtual void updateToolbar();
  bool connected() const override { return connected_; }
  bool viewingChart() const override;

  // --- chart and table
  void BuildTooltip(const std::any& message) override;
  /// Nothing after the time-selection message.
  std::optional<SelectedTimes> getSelectedTimes();
  /// Asks for the file unless a name is given; saves the chart image.
  void exportPlot(const std::optional<std::string>& userProvidedName = std::nullopt);
  void ZoomIn();
  void ZoomOut();
  /// The controller's debug console; never in the compliance edition.
  void OnShell();
  /// A picture asset scaled to `height` pixels, its width in proportion.
  static wxBitmap getBitmap(const std::string& asset, int height);

  // --- tool operations the concrete windows supply
  virtual void toggleTable() {}
  virtual void OnSetupConfigure(const std::string& /*name*/) {}
  virtual void OnDownload() {}
  virtual void OnScan() {}
  virtual void OnBatteryInfo() {}
  virtual void createReport() {}
  virtual void OnExport() {}
  virtual void OnCalculate() {}
  virtual void OnWizard() {}
  virtual void OnStop() {}
  virtual void OnModels() {}
  virtual void OnSignalInfo() {}
  /// The default file name (without folder) of an export with that extension.
  virtual std::string getDefaultFilename(const std::string& ext) { return "chart" + ext; }
  /// Runs once the panel's items exist.
  virtual void SetProperties() {}
  /// The units of the measurement kind with that output id: from the chart's
  /// kind table when it is the sensor library's, else none.
  virtual std::string unitsOf(int outputID);

  ConnectionController* dt;
  plot::PlotCanvas* plotter = nullptr;
  /// The grid of the table pane, and the pane; the pane shown now.
  wxGrid* grid = nullptr;
  wxWindow* largeGridPane = nullptr;
  wxWindow* curWindow = nullptr;
  /// The time of each table row.
  std::vector<std::int64_t> timeForRow;

  bool hasBatteryIndicator = true;
  bool hasSignalIndicator = true;
  std::map<std::string, wxButton*> toolbaritems;
  CaptionText* selectionTxt = nullptr;
  CaptionText* selectionFirmwareTxt = nullptr;
  wxChoice* portCH = nullptr;
  ButtonPanel* buttonPanel = nullptr;
  /// The display strings of the ports (connected: the open link's port); tests
  /// replace it to offer pseudo-terminals.
  std::function<std::vector<std::string>(const std::optional<std::string>& connected)> listPorts;

 protected:
  void InitWindows() override;

 private:
  /// The chosen port's whole text (path and adapter name) as the choice's
  /// tooltip: the choice is narrower than many of them.
  void showWholePortChoice();
  /// Gives the named tool that picture and caption; false when it already had them.
  bool setToolImage(const std::string& name, const std::string& asset, const std::string& caption,
                    bool scaled = true);
  /// A tool picture, read and scaled once per window.
  const wxBitmap& toolImage(const std::string& asset, bool scaled);
  /// What each tool shows now: its picture (asset, scaled) and its caption.
  struct ToolFace {
    std::string asset;
    bool scaled = true;
    std::string caption;
    bool operator==(const ToolFace&) const = default;
  };
  std::map<std::pair<std::string, bool>, wxBitmap> toolImages_;
  std::map<std::string, ToolFace> toolFaces_;
  wxPoint requestedPos_;
  bool locked_ = false;
  bool connected_ = false;
};

}  // namespace vellkit
