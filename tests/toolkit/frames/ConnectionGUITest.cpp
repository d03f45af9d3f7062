// The instrument window: its button panel driven with real clicks under Xvfb
// against a simulated meter on a pseudo-terminal, the one-command-at-a-time lock,
// the error path, the port choice, the table's time selection, the hover text and
// the export names.
#include "toolkit/frames/ConnectionGUI.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/grid.h>
#include <wx/stopwatch.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "support/PrintCapture.h"
#include "support/TestEnv.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/SamePicture.h"
#include "support/gui/UiDriver.h"
#include "sensorlib/SensorKinds.h"
#include "toolkit/comm/LinkRig.h"
#include "toolkit/comm/PortList.h"
#include "toolkit/controller/ConnectionController.h"
#include "toolkit/widgets/ButtonPanel.h"
#include "toolkit/widgets/ScreenCapture.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/plot/PlotCanvas.h"
#include "toolkit/plot/TimeAxis.h"
#include "toolkit/util/Errors.h"

using namespace vellkit;
using testsupport::ModalAnswers;
using testsupport::PrintCapture;

namespace {

/// A left click in the middle of the window.
void click(wxWindow* w) {
  // A fatal assertion returns from this helper only: the null window is not dereferenced, but the
  // calling test runs on.
  ASSERT_NE(w, nullptr);
  // The point is in the window's own client coordinates, so a button of 100 by 30 is clicked at
  // (50, 15).
  testsupport::clickAt(w, wxPoint(w->GetClientSize().x / 2, w->GetClientSize().y / 2));
}

// Searches for the text as a part of each captured line, so a line may hold more around it.
bool printed(const PrintCapture& p, const std::string& text) {
  for (const auto& l : p.lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

/// A controller that opens a plain link on the port the window chose.
class TestController : public ConnectionController {
 public:
  // Whether comm is set stands for the connection state: a set link is closed and dropped, an
  // empty one is opened on the port picked in the window. Both ways end in updateToolbar(), so the
  // captions and enabled tools can be checked right after the click.
  void ToggleConnection() override {
    if (comm) {
      comm->close();
      comm.reset();
    } else {
      auto* win = static_cast<ConnectionGUI*>(window());
      // An entry such as "/dev/ttyUSB7 Other adapter" holds the path and a description. The link
      // needs the path alone, which the first test compares with portName().
      std::string port = portFromDisplayString(fromWx(win->portCH->GetStringSelection()));
      comm = SerialComm::create<SerialComm>(port, testsupport::fastLinkOptions());
    }
    static_cast<ConnectionGUI*>(window())->updateToolbar();
  }
};

/// A window whose download is the test's.
class TestWindow : public ConnectionGUI {
 public:
  TestWindow(ConnectionController* controller, std::vector<std::string> ports)
      : ConnectionGUI(controller, MainGUIClass{"Connection Test", "test", "", "", ""}) {
    hasBatteryIndicator = false;
    hasSignalIndicator = false;
    // The lambda keeps its own copy of the ports, because the constructor's argument is gone when
    // the list is asked for later. It ignores its argument and gives the same list at each call.
    listPorts = [ports](const std::optional<std::string>&) { return ports; };
  }
  std::function<void()> download;
  void OnDownload() override {
    // Calling an empty std::function would throw std::bad_function_call, so a test that sets no
    // download gets a tool that does nothing.
    if (download) download();
  }
  // at() throws std::out_of_range for a name the toolbar lacks, so a misspelt name fails the test
  // instead of giving a null button.
  wxButton* tool(const std::string& name) { return toolbaritems.at(name); }
  using ConnectionGUI::getBitmap;
};

// Keeps a controller and its shown window together for one test. The controller is a member and
// the window lives on the heap, because wxWidgets deletes a top-level window itself after
// Destroy().
struct Shown {
  TestController dt;
  TestWindow* win;
  explicit Shown(std::vector<std::string> ports = {}) : win(new TestWindow(&dt, std::move(ports))) {
    win->init();
    win->Show();
    // An EXPECT rather than an ASSERT, because gtest's fatal assertions return from the function
    // and cannot be used in a constructor.
    EXPECT_TRUE(testsupport::pumpUntil([this] { return win->IsShownOnScreen(); })) << "the window comes on screen";
    testsupport::settleEvents();
  }
  ~Shown() {
    // A test that stops at a fatal assertion may leave the link open, so it is closed here, before
    // the window goes.
    if (dt.comm) dt.comm->close();
    dt.comm.reset();
    win->Destroy();
    // Destroy() on a top-level window only queues the deletion. The events are handled here, while
    // dt, whose address the window was given, still exists: members end after this body.
    testsupport::settleEvents();
  }
};

}  // namespace

TEST(ConnectionWindow, ConnectsAndDisconnectsThroughTheChooserAndTheToolButton) {
  // Declared before the window so that it is destroyed after it: the link is closed while the
  // simulated meter's device still exists.
  testsupport::LinkRig rig;
  std::string option = rig.sim->devicePath() + " Simulated meter";
  Shown s({"/dev/ttyUSB7 Other adapter", option});
  TestWindow& win = *s.win;
  ASSERT_EQ(win.portCH->GetCount(), 2u);
  EXPECT_EQ(win.portCH->GetSelection(), 0);  // no saved port: the first option
  // The rig's port is the second option, so a link opened on the default selection would fail the
  // portName() check below.
  win.portCH->SetSelection(1);
  EXPECT_FALSE(win.tool("download")->IsEnabled());

  click(win.tool("connect"));
  // Fatal, because the next line dereferences the link.
  ASSERT_TRUE(s.dt.comm);
  EXPECT_EQ(s.dt.comm->portName(), rig.sim->devicePath());
  EXPECT_TRUE(win.connected());
  EXPECT_EQ(win.tool("connect")->GetLabel(), "Disconnect");
  EXPECT_TRUE(win.tool("download")->IsEnabled());
  EXPECT_FALSE(win.portCH->IsEnabled());
  // While connected the choice offers the link's own port only.
  EXPECT_EQ(win.getPortOptions(), std::vector<std::string>{option});
  // The picture is written only when the variable names a folder; no check depends on it.
  if (const char* keep = std::getenv("ORVATH_SCREENSHOT_DIR"))
    ScreenToPNG(&win, std::string(keep) + "/connection-window.png");

  // The button is still found as "connect" though its label now reads "Disconnect": the key in
  // toolbaritems does not follow the label.
  click(win.tool("connect"));
  EXPECT_FALSE(s.dt.comm);
  EXPECT_EQ(win.tool("connect")->GetLabel(), "Connect");
  EXPECT_FALSE(win.tool("download")->IsEnabled());
  EXPECT_TRUE(win.portCH->IsEnabled());
  // A successful try takes the lock, so the check has to give it back on the next line.
  EXPECT_TRUE(win.tryButtonLock());  // free again after every command
  win.releaseButtonLock();
}

TEST(ConnectionWindow, AClickWhileACommandRunsIsRefused) {
  Shown s;
  PrintCapture out;
  int downloads = 0;
  // The second click arrives while the first command is still on the stack, which is when the lock
  // is held. Were it accepted, the command would call itself again without end.
  s.win->download = [&] {
    ++downloads;
    // The command waits with the event loop running, and the user clicks again.
    click(s.win->tool("download"));
  };
  // No link is open, so the tool is off as in the first test, and a disabled button sends no click
  // event.
  s.win->tool("download")->Enable();
  click(s.win->tool("download"));
  EXPECT_EQ(downloads, 1);
  EXPECT_TRUE(printed(out, "Sorry, locked!"));
  EXPECT_TRUE(s.win->tryButtonLock());
  s.win->releaseButtonLock();
}

TEST(ConnectionWindow, AFailedCommandShowsItsErrorAndTheWindowIsReadyAgain) {
  Shown s;
  s.win->download = [] { throw VellError("The meter did not answer."); };
  ModalAnswers answers;
  // The answer is lined up before the command runs, because the error dialog is modal and would
  // hold OnToolClick() until it was closed.
  answers.answer(wxID_OK);
  // Publishing this status disables the window, as the next line checks, so the failed command has
  // something to undo.
  publishStatus(50, "Downloading...");
  EXPECT_FALSE(s.win->IsEnabled());
  // Called directly instead of clicked, since a disabled window takes no mouse input.
  s.win->OnToolClick("download");
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].title, "Error");
  EXPECT_EQ(answers.shown()[0].message, "The following error has occurred: The meter did not answer.");
  EXPECT_TRUE(s.win->IsEnabled());
  EXPECT_TRUE(s.win->tryButtonLock());
  s.win->releaseButtonLock();
}

// Thrown by a tool command: no standard exception.
struct ToolFailure {};

// A handler for std::exception would miss ToolFailure, so both the error dialog and the release of
// the lock have to work for a thrown object of another type. Such an object has no what(), and the
// dialog names its type instead.
TEST(ConnectionWindow, ACommandThrowingAnyTypeLeavesTheLockFreeForTheNextClick) {
  Shown s;
  int downloads = 0;
  s.win->download = [&] {
    // Only the first call throws. The second returns normally, so a count of 2 with still one
    // dialog shows that the next click got through and succeeded.
    if (++downloads == 1) throw ToolFailure{};
  };
  s.win->tool("download")->Enable();
  ModalAnswers answers;
  answers.answer(wxID_OK);
  click(s.win->tool("download"));
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].message, "The following error has occurred: unknown error (ToolFailure)");
  EXPECT_TRUE(s.win->IsShown());
  // Enabled again in case the end of the failed command brought the toolbar back to its
  // unconnected state, where this tool is off.
  s.win->tool("download")->Enable();
  click(s.win->tool("download"));
  EXPECT_EQ(downloads, 2) << "the lock was left held";
  EXPECT_EQ(answers.shown().size(), 1u);
}

TEST(ConnectionWindow, PortChoiceKeepsItsSelectionOrTakesTheOnlyOption) {
  struct Case {
    std::vector<std::string> before;
    int selected;
    std::vector<std::string> after;
    std::string expected;  // "" for no selection
  };
  // In the first row B moves from index 1 to index 0 and stays chosen: the selection follows the
  // text, not the position. In the second the chosen A is gone and B, the one option left, is
  // taken. In the third A is gone and two options remain, so none is picked. The last row has no
  // options at all.
  const Case cases[] = {
      {{"/dev/ttyUSB0 A", "/dev/ttyUSB1 B"}, 1, {"/dev/ttyUSB1 B", "/dev/ttyUSB2 C"}, "/dev/ttyUSB1 B"},
      {{"/dev/ttyUSB0 A", "/dev/ttyUSB1 B"}, 0, {"/dev/ttyUSB1 B"}, "/dev/ttyUSB1 B"},
      {{"/dev/ttyUSB0 A"}, 0, {"/dev/ttyUSB1 B", "/dev/ttyUSB2 C"}, ""},
      {{"/dev/ttyUSB0 A"}, 0, {}, ""},
  };
  for (const Case& c : cases) {
    // A new window for each case, so that no selection or list carries over from the one before.
    Shown s(c.before);
    s.win->portCH->SetSelection(c.selected);
    auto after = c.after;
    s.win->listPorts = [after](const std::optional<std::string>&) { return after; };
    s.win->RefreshCommPortChoice();
    EXPECT_EQ(fromWx(s.win->portCH->GetStringSelection()), c.expected);
    EXPECT_EQ(s.win->portCH->GetCount(), c.after.size());
  }
}

// An adapter's name often lies beyond the width of the choice: the chosen
// option's whole text is its tooltip, at start, after a choice and a refresh.
TEST(ConnectionWindow, TheChosenPortShowsWholeAsTheTooltip) {
  const std::string longOption =
      "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0 Quillmont QSA Serial Adapter";
  Shown s({longOption, "/dev/ttyUSB1 B"});
  wxChoice* choice = s.win->portCH;
  // GetToolTip() is null when no tooltip is set, which is read here as an empty text. The last
  // check thus accepts a removed tooltip as well as an empty one.
  auto tooltip = [choice] { return choice->GetToolTip() ? fromWx(choice->GetToolTipText()) : std::string(); };
  // Guards the premise: if the choice were wide enough for the whole option, the test would no
  // longer cover the cut-off name.
  EXPECT_GT(choice->GetTextExtent(toWx(longOption)).x, choice->GetSize().x) << "the option is wider than the choice";
  EXPECT_EQ(tooltip(), longOption);
  if (const char* keep = std::getenv("ORVATH_SCREENSHOT_DIR"))
    ScreenToPNG(s.win, std::string(keep) + "/connection-long-port.png");

  // SetSelection() sends no event, so the wxEVT_CHOICE that a user's pick would send is built and
  // processed by hand.
  choice->SetSelection(1);
  wxCommandEvent chosen(wxEVT_CHOICE, choice->GetId());
  chosen.SetEventObject(choice);
  chosen.SetInt(1);
  choice->ProcessWindowEvent(chosen);
  EXPECT_EQ(tooltip(), "/dev/ttyUSB1 B");

  // The chosen B is gone and a single option is left, so the refresh selects it and the tooltip
  // has to change along with the selection.
  s.win->listPorts = [longOption](const std::optional<std::string>&) { return std::vector<std::string>{longOption}; };
  s.win->RefreshCommPortChoice();
  EXPECT_EQ(tooltip(), longOption);
  // With no options left the tooltip must be emptied, not go on showing the port that was there
  // before.
  s.win->listPorts = [](const std::optional<std::string>&) { return std::vector<std::string>{}; };
  s.win->RefreshCommPortChoice();
  EXPECT_EQ(tooltip(), "");
}

TEST(ConnectionWindow, TimeRangeOfATableSelection) {
  Shown s;
  auto* grid = new wxGrid(s.win->mainPanel(), wxID_ANY);
  grid->CreateGrid(5, 3);
  s.win->grid = grid;
  // One time for each of the five grid rows, looked up by row index: row 3 is at 400.
  s.win->timeForRow = {100, 200, 300, 400, 500};
  ModalAnswers answers;

  // A selected column covers rows 0 to 4, so the range runs from 100 to 500. The last two fields
  // are the first and last row.
  grid->SelectCol(1);
  EXPECT_EQ(s.win->getSelectedTimes(), (SelectedTimes{100, 500, 0, 4}));
  grid->ClearSelection();
  // With no block selected the cursor's row counts as the selection: row 3 gives 400 as both start
  // and end.
  grid->SetGridCursor(3, 1);
  EXPECT_EQ(s.win->getSelectedTimes(), (SelectedTimes{400, 400, 3, 3}));
  // The arguments are top row, left column, bottom row and right column. Rows 1 and 2 give 200 to
  // 300, and the cursor left in row 3 no longer counts.
  grid->SelectBlock(1, 0, 2, 2);
  EXPECT_EQ(s.win->getSelectedTimes(), (SelectedTimes{200, 300, 1, 2}));
  grid->ClearSelection();
  // A cursor in row 0 with no block selected counts as nothing chosen, although that row has a
  // time: the result is empty and a dialog says so.
  grid->SetGridCursor(0, 2);
  answers.answer(wxID_OK);
  EXPECT_EQ(s.win->getSelectedTimes(), std::nullopt);
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].title, "Time Selection Error");

  // Rows without a known time (a table still being filled) give no range, never a
  // time read from outside the list.
  s.win->timeForRow.clear();
  grid->SelectCol(1);
  EXPECT_EQ(s.win->getSelectedTimes(), std::nullopt);
  // Still the one dialog from before: missing times give an empty result silently, unlike a
  // missing selection.
  EXPECT_EQ(answers.shown().size(), 1u);
}

TEST(ConnectionWindow, HoverTextByTheXAxis) {
  plot::TimeFormatter times{[](std::int64_t t) { return "t" + std::to_string(t); }, true};
  struct Case {
    std::string axis;
    double x;
    std::string expected;
  };
  // The axis name decides the form: the formatter for absolute time, otherwise two decimals with
  // the unit that belongs to the axis. Thus 0.8567 becomes "0.86 Aw", and "Temperature" gets a
  // bare number.
  const Case cases[] = {
      {"Absolute Time", 7200, "t7200"},
      {"Cumulative Time (hr)", 1.5, "1.50 hrs"},
      {"Water Activity", 0.8567, "0.86 Aw"},
      {"Water Potential (MPa)", -12.345, "-12.35 MPa"},
      {"Temperature", 25.0, "25.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(tooltipXText(c.axis, c.x, times), c.expected) << c.axis;

  // The value is printed by the given format after a leading blank, then the decimal mark is put
  // in: 25.04 under "%.1f" is 25.0, shown as "25,0" with a comma.
  EXPECT_EQ(getValueString(0.25, " Aw", "%.3f", '.'), " 0.250 Aw");
  EXPECT_EQ(getValueString(25.04, "°C", "%.1f", ','), " 25,0°C");
  EXPECT_EQ(getValueString(1234567.0, "g", "%.0f", '.'), " 1234567g");  // no grouping
  // A whole-number format cuts the fraction off instead of rounding: 7.9 gives 7. printf's %d
  // takes an int, so the double cannot be passed to it as it is.
  EXPECT_EQ(getValueString(7.9, "", "%d", '.'), " 7");
}

TEST(ConnectionWindow, HoverLabelIsHandedToTheChart) {
  Shown s;
  // The window's own kinds (whose units its own unitsOf gives) and format.
  auto* chart = new plot::PlotCanvas(s.win->mainPanel(), wxID_ANY, wxDefaultPosition, wxSize(400, 300), 0,
                                     "plotCanvas", std::any(std::string("window kinds")),
                                     [](int id) { return id == 2 ? std::string("%.2f") : "%.1f"; });
  s.win->plotter = chart;
  // The last two arguments are the port, 3, and the output ID, 2, which the marker has to carry
  // on. ID 2 is also the one for which the chart's format function gives two decimals.
  auto series = std::make_shared<plot::PolyLinesDeluxe>(std::vector<std::vector<plot::Point>>{{{0.5, 0.75}}},
                                                        plot::SeriesAttributes{}, 3, 2);
  plot::TooltipRequest req{{0.5, 0.75}, "Water Activity", series, {120, 80}};
  // The request travels inside a std::any, so it has to be a plot::TooltipRequest exactly; no
  // conversion takes place on the way out.
  s.win->BuildTooltip(std::any(req));
  const auto& marker = chart->core().hoverMarker;
  ASSERT_TRUE(marker.has_value());
  // The y value 0.75 comes first, by the format for ID 2, and the x value 0.5 follows in brackets
  // with the unit of the water activity axis.
  EXPECT_EQ(marker->text, " 0.75 (0.50 Aw) ");
  EXPECT_EQ(marker->port, 3);
  EXPECT_EQ(marker->outputID, 2);
  EXPECT_EQ(marker->scaledX, 120);
  EXPECT_EQ(marker->textColor, std::optional<std::string>("#990099"));
}

TEST(ConnectionWindow, HoverLabelWithoutKindsOfTheWindowUsesTheSensorLibrary) {
  Shown s;
  // Made without kinds or a format function, unlike the chart of the test before, so units and
  // decimals have to come from elsewhere.
  auto* chart = new plot::PlotCanvas(s.win->mainPanel(), wxID_ANY, wxDefaultPosition, wxSize(400, 300));
  s.win->plotter = chart;
  const auto& kinds = sensorlib::enumTypes();
  auto counts = std::find_if(kinds.begin(), kinds.end(), [](const sensorlib::DataType& k) { return k.name == "COUNT"; });
  ASSERT_NE(counts, kinds.end());
  // The output ID is the position in the library's list. It is looked up by name, so the test
  // holds when kinds are added or reordered.
  const int id = static_cast<int>(counts - kinds.begin());
  struct Case {
    int outputID;
    std::string expected;
  };
  // A count is cut to a whole number, 17.8 to 17, while an ID past the end of the list falls back
  // to two decimals without units and is not used as an index.
  const Case cases[] = {
      {id, " 17" + counts->units + " (0.50 Aw) "},                    // whole counts, with their units
      {static_cast<int>(kinds.size()) + 5, " 17.80 (0.50 Aw) "},  // a kind the library lacks
  };
  for (const Case& c : cases) {
    auto series = std::make_shared<plot::PolyLinesDeluxe>(std::vector<std::vector<plot::Point>>{{{0.5, 17.8}}},
                                                          plot::SeriesAttributes{}, 1, c.outputID);
    s.win->BuildTooltip(std::any(plot::TooltipRequest{{0.5, 17.8}, "Water Activity", series, {120, 80}}));
    ASSERT_TRUE(chart->core().hoverMarker.has_value());
    EXPECT_EQ(chart->core().hoverMarker->text, c.expected);
  }
}

TEST(ConnectionWindow, ExportNamesGetTheTypesExtension) {
  const std::vector<std::string> chartTypes = {".bmp", ".png", ".jpg"};
  struct Case {
    std::string chosen, ext;
    std::vector<std::string> offered;
    std::string expected;
  };
  // An extension that already fits is kept, whatever its case. Otherwise an ending found among the
  // offered types is replaced, and another one is kept with the new one added: "chart.JPG" becomes
  // "chart.bmp", but "chart.txt" becomes "chart.txt.png".
  const Case cases[] = {
      {"chart.PNG", ".png", {}, "chart.PNG"},
      {"chart.txt", ".png", {}, "chart.txt.png"},
      {"chart", ".png", {}, "chart.png"},
      {"/tmp/run.2.jpg", ".jpg", {}, "/tmp/run.2.jpg"},
      {"a.bmp", ".jpg", {}, "a.bmp.jpg"},  // no other type offered: appended
      // The proposed type's extension gives way to the chosen type's.
      {"/home/lab/chart-1.bmp", ".png", chartTypes, "/home/lab/chart-1.png"},
      {"chart.JPG", ".bmp", chartTypes, "chart.bmp"},
      {"chart.txt", ".png", chartTypes, "chart.txt.png"},
      {"/tmp/run.2/chart", ".jpg", chartTypes, "/tmp/run.2/chart.jpg"},  // a point in a folder's name
  };
  for (const Case& c : cases) EXPECT_EQ(exportFileName(c.chosen, c.ext, c.offered), c.expected) << c.chosen;
  // The first letter is made upper case and the rest lower case.
  EXPECT_EQ(toolCaption("DOWNLOAD"), "Download");
  EXPECT_EQ(toolCaption("connect"), "Connect");
}

// File > Export > Chart...: the dialog proposes the window's name with the first
// type's extension (".bmp"); the user picks "PNG files" and accepts: a PNG is
// written under the name with ".png" in place of the proposed ".bmp".
TEST(ConnectionWindow, AChartExportTakesTheChosenTypesExtensionInPlaceOfTheProposed) {
  Shown s;
  auto* chart = new plot::PlotCanvas(s.win->mainPanel(), wxID_ANY, wxDefaultPosition, wxSize(400, 300), 0,
                                     "plotCanvas", std::any(std::string("window kinds")),
                                     [](int) { return std::string("%.2f"); });
  s.win->plotter = chart;
  testsupport::settleEvents();
  const std::string dir = testsupport::makeTestFolder("chart-export");
  testsupport::ModalAnswers answers;
  std::string proposed;
  // Runs while the file dialog is open and plays the user: it reads the proposal, sets path and
  // type, and closes the dialog.
  answers.whileShown([&](wxDialog& d) {
    auto& files = dynamic_cast<wxFileDialog&>(d);
    // The dialog may fill in its name only after some events, so reading at once could give an
    // empty one.
    EXPECT_TRUE(testsupport::pumpUntil([&] { return !files.GetFilename().empty(); })) << "a name is proposed";
    proposed = fromWx(files.GetFilename());
    // The proposed name kept, in the test's folder.
    const std::string path = dir + "/" + proposed;
    files.SetPath(toWx(path));
    files.SetFilterIndex(1);  // "PNG files", as picked from the dialog's list of types
    // SetPath() may also take effect later; accepting before that would export under another path.
    const bool taken = testsupport::pumpUntil([&] { return fromWx(files.GetPath()) == path; });
    EXPECT_TRUE(taken) << "the dialog takes " << path << " in";
    // The dialog is closed even when the path was not taken, since the modal loop would otherwise
    // never return.
    d.EndModal(taken ? wxID_OK : wxID_CANCEL);
  });
  answers.answer(wxID_OK);  // "Export Successful"
  s.win->exportPlot();
  ASSERT_EQ(answers.shown().size(), 2u);
  EXPECT_EQ(answers.shown()[1].title, "Export Successful");
  // Everything before the last point: "x.bmp" gives "x". A proposal without a point would stay
  // whole and fail the next check.
  const std::string stem = proposed.substr(0, proposed.rfind('.'));
  EXPECT_EQ(proposed, stem + ".bmp") << "the first type's extension is proposed";
  const std::filesystem::path written = std::filesystem::path(dir) / (stem + ".png");
  ASSERT_TRUE(std::filesystem::exists(written)) << written << "; " << answers.shown()[1].message;
  // Appending instead of replacing would have left this double extension.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir) / (stem + ".bmp.png")));
  // The eight-byte PNG signature shows that the content was encoded as PNG, not just named so.
  std::ifstream in(written, std::ios::binary);
  char magic[8] = {};
  in.read(magic, sizeof magic);
  EXPECT_EQ(std::string(magic, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(ConnectionWindow, CaptionLinesAndTheirFonts) {
  // Lines stand 14 apart: with the first at 4 the second is at 18, and in the three-line text
  // below the last is at 28.
  EXPECT_EQ(captionLayout("SN-0042\nQM7 1.34", 0, 4),
            (std::vector<CaptionLine>{{"SN-0042", false, 4}, {"QM7 1.34", true, 18}}));
  // The label up to the colon is dropped while the blank after it stays, and the flag is true
  // although this is the first line.
  EXPECT_EQ(captionLayout("Firmware: 1.34", 10, 0), (std::vector<CaptionLine>{{" 1.34", true, 10}}));
  EXPECT_EQ(captionLayout("a\nb\nc").back(), (CaptionLine{"c", true, 28}));
}

namespace {

/// Tool captions as a translation gives them; the download tool's caption is the
/// English name of another tool.
class TranslatedWindow : public TestWindow {
 public:
  using TestWindow::TestWindow;
  std::vector<std::string> ran;
  std::vector<ToolBarItem> getToolBarItems() override {
    // The first field names the operation and the second is the caption. "table" is thus both the
    // caption of the download tool and the name of another operation, which would mislead a lookup
    // by caption.
    return {{"download", "table", "download.png", "", ""},
            {"table", "tabelle", "table.png", "", ""},
            {"scan", "analysieren", "scan.png", "", ""}};
  }
  // Records the call instead of acting, so the test can see which operation a click reached.
  void toggleTable() override { ran.push_back("table"); }
  void OnScan() override { ran.push_back("scan"); }
};

}  // namespace

TEST(ConnectionWindow, AToolRunsItsOperationWhateverItsCaptionSays) {
  TestController dt;
  auto* win = new TranslatedWindow(&dt, {});
  win->download = [win] { win->ran.push_back("download"); };
  win->init();
  win->Show();
  ASSERT_TRUE(testsupport::waitShown(win)) << "the window was not shown";
  struct Case {
    const char* caption;
    const char* runs;
  };
  for (const Case& c : {Case{"table", "download"}, Case{"tabelle", "table"}, Case{"analysieren", "scan"}}) {
    win->ran.clear();
    win->tool(c.caption)->Enable();
    click(win->tool(c.caption));
    // Compares the whole record, so a second operation run by the same click would fail too.
    EXPECT_EQ(win->ran, std::vector<std::string>{c.runs}) << c.caption;
  }
  // The window was given the address of dt, a local of this test, so it has to be gone before the
  // test returns.
  testsupport::destroyAndWait(win);
}

TEST(ConnectionWindow, EachToolShowsItsPictureScaledToTheBar) {
  // Decoded on a worker while the panel is made: the same pixels as the picture
  // read from its file and scaled on the spot.
  Shown s;
  for (const ToolBarItem& item : s.win->getToolBarItems()) {
    SCOPED_TRACE(item.image);
    // Once the bar is brought up to date, the table tool shows the picture of the
    // other pane, unscaled.
    if (item.name == "table") continue;
    const wxImage shown = s.win->tool(item.name)->GetBitmap().ConvertToImage();
    const wxImage read = TestWindow::getBitmap(item.image, 36).ConvertToImage();
    // Checked apart from the pixels, since two equal pictures alone would not prove the height.
    EXPECT_EQ(shown.GetHeight(), 36);
    testsupport::expectSamePicture(shown, read);
  }
}
