// The analyser's main window under Xvfb over the real controller: the table and
// chart switch, the table fill, the chart's range prompt, the test list and file
// commands, the spreadsheet export read back with xlrd, the menus and the console
// key; the pure rules (range answers, trace colours, firmware comparison) as tables.
#include "gui/KSRDownloaderGUI.h"
#include "gui/KSRWizard.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/aboutdlg.h>
#include <wx/button.h>
#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/grid.h>
#include <wx/choice.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <nlohmann/json.hpp>

#include "KSRDownloader.h"
#include "gui/MoistureContentCalculator.h"
#include "model/MeasurementUnits.h"
#include "model/TestRecord.h"
#include "support/AnalyserModel.h"
#include "support/PrintCapture.h"
#include "support/SimInstrument.h"
#include "support/TestEnv.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/comm/LinkRig.h"
#include "toolkit/widgets/ButtonPanel.h"
#include "toolkit/widgets/GridPane.h"
#include "toolkit/widgets/GuiHooks.h"
#include "toolkit/widgets/ImageUtil.h"
#include "toolkit/widgets/TableData.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/output/XlsReaders.h"
#include "toolkit/plot/PlotCanvas.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Bus.h"
#include "toolkit/util/Errors.h"
#include "toolkit/shell/ShellGUI.h"

using namespace orvath;
using testsupport::ModalAnswers;
using vellkit::CellValue;

namespace {

/// A test of `n` record lines, one minute apart, weights rising by 10 mg.
TestRecord testRecord(int n, const std::string& name, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json data = nlohmann::json::array();
  for (int i = 1; i <= n; ++i)
    data.push_back(fmt::format("{},{},{},{:.4f},{:.1f},,,25.0,4,1,1,{},0,0,30,0.0000,0,9,{}", i, 1000 + 60 * i, 60 * i,
                               0.1 * i, 1000.0 + 10 * i, i / 3, -0.5 * i));
  nlohmann::json values = {{"data", data}, {"name", name}, {"software", {1, 0}}, {"firmware", "KSR 1.2.3"},
                           {"dirty", false}};
  for (auto& [k, v] : extra.items()) values[k] = v;
  return TestRecord(values);
}

/// The analyser controller with columns a table could hide (the water-activity
/// controller has such a store; the analyser has none).
class HidingController : public KSRDownloader {
 public:
  std::vector<std::string> hidden;
  std::vector<std::string> shownAgain;
  std::vector<std::string> hiddenColumnNames() override { return hidden; }
  void showColumnByName(const std::string& name) override {
    shownAgain.push_back(name);
    hidden.erase(std::remove(hidden.begin(), hidden.end(), name), hidden.end());
  }
};

struct Shown {
  std::unique_ptr<HidingController> dt = std::make_unique<HidingController>();
  KSRDownloaderGUI* win = nullptr;
  Shown() {
    dt->init();
    win = dynamic_cast<KSRDownloaderGUI*>(dt->window());
    if (win) {
      EXPECT_TRUE(testsupport::waitShown(win)) << "the window is shown";
    }
  }
  ~Shown() {
    for (auto& [key, record] : dt->openFiles) record.setDirty(false);
    if (win) testsupport::destroyAndWait(win);
    dt.reset();
  }
  void open(const std::string& key, TestRecord record) {
    dt->openFiles[key] = std::move(record);
    dt->currentOpen = key;
    win->ReloadTestList();
    dt->ViewDefaultLayout();
    dt->updateMenuAndToolbar();
  }
  bool tableShown() const { return win->curWindow == win->largeGridPane; }
  std::string cell(int row, int col) const { return vellkit::fromWx(win->grid->GetCellValue(row, col)); }
};

}  // namespace

TEST(KSRDownloaderGUI, PureRules) {
  const struct {
    const char* answer;
    std::optional<std::pair<double, double>> range;
    bool swapped;
  } ranges[] = {
      {"(0.9, 0.1)", std::pair(0.1, 0.9), true}, {"(0.1, 0.9)", std::pair(0.1, 0.9), false},
      {"0.1, 0.9", std::pair(0.1, 0.9), false},  {" (-5,5) ", std::pair(-5.0, 5.0), false},
      {"abc, def", std::nullopt, false},          {"(0.1 0.9)", std::nullopt, false},
      {"", std::nullopt, false},                  {"(1, 2, 3)", std::nullopt, false},
  };
  for (const auto& c : ranges) {
    const auto r = parseRangeAnswer(c.answer);
    ASSERT_EQ(r.has_value(), c.range.has_value()) << c.answer;
    if (!r) continue;
    EXPECT_EQ(std::pair(r->low, r->high), *c.range) << c.answer;
    EXPECT_EQ(r->swapped, c.swapped) << c.answer;
  }

  const auto blue = traceChannels(wxColour(0, 0, 255), 1);
  EXPECT_DOUBLE_EQ(blue[0], 178.5);
  EXPECT_DOUBLE_EQ(blue[1], 178.5);
  EXPECT_DOUBLE_EQ(blue[2], 255.0);
  EXPECT_EQ(traceChannels(wxColour(10, 20, 30), 0), (std::array<double, 3>{10, 20, 30}));
  EXPECT_DOUBLE_EQ(traceChannels(wxColour(0, 0, 0), 9)[0], 0.95 * 255);

  const struct {
    const char* reply;
    std::vector<int> latest;
    FirmwareComparison result;
  } firmware[] = {
      {"KSR 1.2.3", {1, 2, 4}, FirmwareComparison::Older},   {"KSR 1.2.3", {1, 2, 3}, FirmwareComparison::Equal},
      {"KSR 1.10.0", {1, 9, 9}, FirmwareComparison::Newer},  {"KSR 2.0.0", {1, 99, 99}, FirmwareComparison::Newer},
      {"KSR1.2.3", {1, 2, 4}, FirmwareComparison::Unknown},  {"KSR 1.2", {1, 2, 4}, FirmwareComparison::Unknown},
      {"KSR  1.2.3", {1, 2, 4}, FirmwareComparison::Unknown}, {"KSR 1.x.3", {1, 2, 4}, FirmwareComparison::Unknown},
      {"KSR 1.2.3", {0, 0, 0}, FirmwareComparison::Unknown},
  };
  for (const auto& c : firmware) EXPECT_EQ(compareFirmware(c.reply, c.latest), c.result) << c.reply;

  EXPECT_EQ(formatCell("%d", 3.0), "3");
  EXPECT_EQ(formatCell("%d", -3.9), "-3");
  EXPECT_EQ(formatCell("%.2f", 3.14159), "3.14");
}

// The analyser program's About box keeps the analyser's own page.
TEST(KSRDownloaderGUI, AboutBoxNamesTheAnalyser) {
  Shown s;
  ASSERT_NE(s.win, nullptr);
  const wxAboutDialogInfo info = s.win->aboutInfo();
  EXPECT_EQ(vellkit::fromWx(info.GetName()), "KSR Downloader");
  EXPECT_EQ(vellkit::fromWx(info.GetWebSiteURL()), KSRDownloaderGUI::website);
  EXPECT_EQ(vellkit::fromWx(info.GetWebSiteDescription()), "KSR Analyzer");
  // The analyser's own logo, so the box shows no missing-image symbol.
  const wxBitmap logo = vellkit::assetBitmap("KSRLogo.png");
  ASSERT_TRUE(logo.IsOk());
  ASSERT_TRUE(info.HasIcon());
  EXPECT_EQ(info.GetIcon().GetWidth(), logo.GetWidth());
  EXPECT_EQ(info.GetIcon().GetHeight(), logo.GetHeight());
}

TEST(KSRDownloaderGUI, TableFillFormatsNumbersAndMarksInfinity) {
  Shown s;
  ASSERT_NE(s.win, nullptr);
  std::vector<vellkit::TableData::Row> rows(1, vellkit::TableData::Row(17, CellValue(std::string("x"))));
  rows[0][1] = 3.0;                                           // "Record", a whole-number column
  rows[0][2] = std::string("08 May 2025 10:15 AM");           // "Date/Time"
  rows[0][4] = std::numeric_limits<double>::infinity();      // water activity
  rows[0][5] = -std::numeric_limits<double>::infinity();     // water potential
  rows[0][6] = std::string("-Inf");
  rows[0][7] = std::string("not a number");
  rows[0][9] = 25.0;
  s.win->updateTable(rows, MeasurementUnits::labels());
  EXPECT_EQ(s.cell(0, 1), "3");
  EXPECT_EQ(s.cell(0, 4), "***");
  EXPECT_EQ(s.cell(0, 5), "***");
  EXPECT_EQ(s.cell(0, 6), "***");
  EXPECT_EQ(s.cell(0, 7), "not a number");
  // The date column gets the 120 pixels, widened to its text where that is
  // longer; the others are as wide as their labels.
  wxClientDC dc(s.win->grid->GetGridWindow());
  dc.SetFont(s.win->grid->GetDefaultCellFont());
  EXPECT_GE(s.win->grid->GetColSize(2), 120);
  EXPECT_LE(dc.GetTextExtent(s.win->grid->GetCellValue(0, 2)).x + 4, s.win->grid->GetColSize(2));
  EXPECT_LT(s.win->grid->GetColSize(1), 120);
  rows[0][2] = std::string("");
  s.win->updateTable(rows, MeasurementUnits::labels());
  EXPECT_EQ(s.win->grid->GetColSize(2), 120);
}

TEST(KSRDownloaderGUI, TableAndChartTakeTurnsAndRefuseAChartOfHiddenAxes) {
  Shown s;
  ASSERT_NE(s.win, nullptr);
  s.open("/tmp/one.ksr", testRecord(6, "One", {{"basis", "wet"}, {"dry_weight", 900.0}}));
  testsupport::snapshot(s.win, "ksr-chart");
  ASSERT_NE(s.win->plotter->core().last_draw, std::nullopt);
  EXPECT_EQ(s.win->plotter->core().last_draw->graphics->axes.size(), 6u);

  s.win->toggleTable();
  testsupport::settleEvents();
  ASSERT_TRUE(s.tableShown());
  EXPECT_EQ(s.win->grid->GetNumberRows(), 6);
  EXPECT_EQ(s.cell(0, 8), "10.89");  // 100 (1010 - 900) / 1010 in its format
  testsupport::snapshot(s.win, "ksr-table");
  // A redraw fills the table again: its date texts stay whole.
  s.dt->updatePlotAndTable();
  testsupport::settleEvents();
  {
    wxClientDC dc(s.win->grid->GetGridWindow());
    dc.SetFont(s.win->grid->GetDefaultCellFont());
    EXPECT_LE(dc.GetTextExtent(s.win->grid->GetCellValue(0, 2)).x + 4, s.win->grid->GetColSize(2));
  }
  testsupport::snapshot(s.win, "ksr-table-redrawn");

  {  // every chosen axis hidden: refused, the table stays
    ModalAnswers answers;
    answers.answer(wxID_OK);
    s.dt->axisSelections = {0, 2};
    s.dt->hidden = {"Water Activity", "Weight"};
    s.win->toggleTable();
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].title, "No Data To Chart");
    EXPECT_TRUE(s.tableShown());
    s.dt->axisSelections.clear();
    s.dt->hidden.clear();
    answers.answer(wxID_OK);
    s.win->toggleTable();
    EXPECT_EQ(answers.shown().size(), 2u);
    EXPECT_TRUE(s.tableShown());
    s.dt->axisSelections = {0, 1, 2, 3, 4, 5};
  }
  {  // the principal axis hidden: No keeps the table, Yes shows the column and the chart
    s.dt->hidden = {"Cumulative Time (hr)"};
    ModalAnswers answers;
    answers.answer(wxID_NO);
    s.win->toggleTable();
    EXPECT_TRUE(s.tableShown());
    EXPECT_TRUE(s.dt->shownAgain.empty());
    answers.answer(wxID_YES);
    s.win->toggleTable();
    ASSERT_EQ(answers.shown().size(), 2u);
    EXPECT_EQ(answers.shown()[1].title, "Principal Axis Hidden");
    EXPECT_EQ(s.dt->shownAgain, (std::vector<std::string>{"Cumulative Time (hr)"}));
    EXPECT_FALSE(s.tableShown());
  }
}

TEST(KSRDownloaderGUI, RangePromptSetsTheClickedAxis) {
  Shown s;
  ASSERT_NE(s.win, nullptr);
  s.open("/tmp/one.ksr", testRecord(5, "One"));
  std::vector<std::string> answersTyped;
  std::string offered;
  s.win->prompt = [&](const std::string& title, const std::string& message, const std::string& initial)
      -> std::optional<std::string> {
    EXPECT_EQ(title, "New Range");
    EXPECT_EQ(message, "New Range?");
    offered = initial;
    if (answersTyped.empty()) return std::nullopt;
    std::string a = answersTyped.front();
    answersTyped.erase(answersTyped.begin());
    return a;
  };
  auto& core = s.win->plotter->core();
  const auto y0 = (*core.last_draw->y)[0];

  ModalAnswers answers;
  answers.answer(wxID_OK);
  answersTyped = {"(0.9, 0.1)"};
  s.win->askRange(vellkit::plot::ClickAxis::yAxis(0));
  EXPECT_EQ(offered, fmt::format("({:.3f}, {:.3f})", y0.first, y0.second));
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].title, "Invalid axis range");
  EXPECT_EQ((*core.last_draw->y)[0], std::pair(0.1, 0.9));

  answersTyped = {"letters"};
  s.win->askRange(vellkit::plot::ClickAxis::yAxis(0));
  EXPECT_EQ((*core.last_draw->y)[0], std::pair(0.1, 0.9));

  answersTyped = {"0.2, 0.8"};
  s.win->askRange(vellkit::plot::ClickAxis::x());
  EXPECT_EQ(*core.last_draw->x, std::pair(0.2, 0.8));
  EXPECT_EQ(answers.shown().size(), 1u) << "no warning for an ordered range";
}

TEST(KSRDownloaderGUI, TestListWrapsAndSaveAllWritesEveryTest) {
  const std::string dir = testsupport::makeTestFolder("ksr-wrap");
  Shown s;
  ASSERT_NE(s.win, nullptr);
  const std::vector<std::string> keys = {dir + "/a.ksr", dir + "/b.ksr", dir + "/c.ksr"};
  for (std::size_t i = 0; i < keys.size(); ++i) s.open(keys[i], testRecord(3 + static_cast<int>(i), "T" + std::to_string(i)));
  ASSERT_EQ(*s.dt->currentOpen, keys[2]);
  s.win->OnNextFile();
  EXPECT_EQ(*s.dt->currentOpen, keys[0]) << "Next on the last test shows the first";
  s.win->OnPreviousFile();
  EXPECT_EQ(*s.dt->currentOpen, keys[2]);
  s.win->OnNextFile();
  s.win->OnNextFile();
  EXPECT_EQ(*s.dt->currentOpen, keys[1]);
  // The menu lists the tests by file name, the shown one checked.
  ASSERT_NE(s.win->dynamicMenu, nullptr);
  std::vector<std::string> labels;
  for (const wxMenuItem* item : s.win->dynamicMenu->GetMenuItems())
    if (item->IsCheckable()) labels.push_back(vellkit::fromWx(item->GetItemLabelText()) + (item->IsChecked() ? "*" : ""));
  EXPECT_EQ(labels, (std::vector<std::string>{"a.ksr", "b.ksr*", "c.ksr"}));

  for (auto& [key, record] : s.dt->openFiles) record.setDirty(true);
  s.win->OnSaveAll();
  EXPECT_EQ(*s.dt->currentOpen, keys[1]) << "the test on display does not change";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const TestRecord back = TestRecord::load(keys[i]);
    EXPECT_EQ(back.text("name"), "T" + std::to_string(i));
    EXPECT_EQ(back.data().size(), 3 + i);
    EXPECT_FALSE(s.dt->openFiles.at(keys[i]).dirty());
  }
}

// A write refused part way through Save All leaves the test on display the one
// the controller works on: Save, Export and the title name the shown test.
TEST(KSRDownloaderGUI, SaveAllFailingPartWayKeepsTheShownTest) {
  const std::string dir = testsupport::makeTestFolder("ksr-saveall-fails");
  Shown s;
  ASSERT_NE(s.win, nullptr);
  const std::string a = dir + "/a.ksr", b = dir + "/no such folder/b.ksr", c = dir + "/c.ksr";
  s.open(b, testRecord(4, "B"));
  s.open(c, testRecord(5, "C"));
  s.open(a, testRecord(3, "A"));
  for (auto& [key, record] : s.dt->openFiles) record.setDirty(true);
  EXPECT_THROW(s.win->OnSaveAll(), vellkit::FileError);
  EXPECT_EQ(*s.dt->currentOpen, a);
  EXPECT_TRUE(std::filesystem::exists(a));
  EXPECT_FALSE(s.dt->openFiles.at(a).dirty());
  EXPECT_TRUE(s.dt->openFiles.at(b).dirty()) << "the refused test keeps its unsaved mark";
  EXPECT_EQ(s.win->getDefaultFilename(".xls").rfind("A-", 0), 0u);
  const std::string title = vellkit::fromWx(s.win->GetTitle());
  EXPECT_EQ(title.substr(title.size() - 4), " - A");
  std::vector<std::string> checked;
  for (const wxMenuItem* item : s.win->dynamicMenu->GetMenuItems())
    if (item->IsCheckable() && item->IsChecked()) checked.push_back(vellkit::fromWx(item->GetItemLabelText()));
  EXPECT_EQ(checked, std::vector<std::string>{"a.ksr"});
}

TEST(KSRDownloaderGUI, SaveAllSendsANeverSavedTestToSaveAs) {
  const std::string dir = testsupport::makeTestFolder("ksr-untitled");
  Shown s;
  ASSERT_NE(s.win, nullptr);
  s.open("../../evil/123-Untitled.ksr", testRecord(2, "Device"));
  ModalAnswers answers;
  answers.answerFile(dir + "/named.ksr");
  s.win->OnSaveAll();
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(dir + "/named.ksr"));
  EXPECT_FALSE(std::filesystem::exists("../../evil/123-Untitled.ksr"));
  EXPECT_EQ(*s.dt->currentOpen, dir + "/named.ksr");
}

// File > Save As opens in the folder of the shown test's file, with its name; a
// save over the file of another open test is refused, and both tests and the
// other file stay as they were.
TEST(KSRDownloaderGUI, SaveAsStartsInTheTestsFolderAndNeverReplacesAnotherOpenTest) {
  const std::string dir = testsupport::makeTestFolder("ksr-save-as");
  Shown s;
  ASSERT_NE(s.win, nullptr);
  const TestRecord two = testRecord(4, "Two");
  vellkit::writeFileAtomic(dir + "/two.ksr", two.toFileText());
  s.open(dir + "/two.ksr", two);
  s.open(dir + "/one.ksr", testRecord(3, "One"));
  wxMenuItem* saveAs = vellkit::getMenuItem(s.win->mainmenu(), "File", "Save As...");
  ASSERT_NE(saveAs, nullptr);

  ModalAnswers answers;
  std::string folder, name;
  answers.respond([&](wxDialog& d) {
    auto& files = dynamic_cast<wxFileDialog&>(d);
    folder = vellkit::fromWx(files.GetDirectory());
    name = vellkit::fromWx(files.GetFilename());
    files.SetPath(vellkit::toWx(dir + "/two.ksr"));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return vellkit::fromWx(files.GetPath()) == dir + "/two.ksr"; }));
    return wxID_OK;
  });
  answers.answer(wxID_OK);
  wxCommandEvent pick(wxEVT_MENU, saveAs->GetId());
  s.win->GetEventHandler()->ProcessEvent(pick);
  EXPECT_EQ(folder, dir);
  EXPECT_EQ(name, "one.ksr");
  ASSERT_EQ(answers.shown().size(), 2u);
  EXPECT_NE(answers.shown()[1].message.find("is open as another test"), std::string::npos)
      << answers.shown()[1].title << ": " << answers.shown()[1].message;
  ASSERT_EQ(s.dt->openFiles.size(), 2u);
  EXPECT_EQ(s.dt->openFiles.at(dir + "/two.ksr").text("name"), "Two");
  EXPECT_EQ(s.dt->openFiles.at(dir + "/one.ksr").data().size(), 3u);
  EXPECT_EQ(*s.dt->currentOpen, dir + "/one.ksr");
  EXPECT_EQ(TestRecord::load(dir + "/two.ksr").data().size(), 4u) << "the other test's file is unchanged";
}

// A test file whose record line the reader takes but the redraw refuses (18
// fields instead of 19) leaves the open tests, the display and the proposed
// export name as they were.
TEST(KSRDownloaderGUI, AFileTheRedrawRefusesLeavesTheShownTestAsItWas) {
  const std::string dir = testsupport::makeTestFolder("ksr-refused");
  Shown s;
  ASSERT_NE(s.win, nullptr);
  s.open(dir + "/one.ksr", testRecord(3, "One"));
  s.win->toggleTable();
  ASSERT_TRUE(s.tableShown());

  TestRecord bad = testRecord(2, "Short");
  bad.set("data", nlohmann::json::array({"1,1060,60,0.1000,1010.0,,,25.0,4,1,1,0,0,0,30,0.0000,0,9"}));
  vellkit::writeFileAtomic(dir + "/short.ksr", bad.toFileText());
  // The same name as an open test: the open test stays, not the refused one.
  vellkit::writeFileAtomic(dir + "/two.ksr", bad.toFileText());
  s.open(dir + "/two.ksr", testRecord(4, "Two"));
  s.win->OnPreviousFile();
  ASSERT_EQ(*s.dt->currentOpen, dir + "/one.ksr");
  ASSERT_EQ(s.win->grid->GetNumberRows(), 3);
  const std::string title = vellkit::fromWx(s.win->GetTitle());
  ASSERT_EQ(title.substr(title.size() - 6), " - One");
  const std::string firstCell = s.cell(0, 3);

  ModalAnswers answers;
  answers.answer(wxID_OK);
  answers.answer(wxID_OK);
  s.dt->commandLine = {dir + "/short.ksr", dir + "/two.ksr"};
  s.dt->OnPostSplash();
  ASSERT_EQ(answers.shown().size(), 2u);
  for (const auto& box : answers.shown()) EXPECT_EQ(box.title, "open Failed");
  EXPECT_EQ(s.dt->openFiles.count(dir + "/short.ksr"), 0u);
  ASSERT_EQ(s.dt->openFiles.count(dir + "/two.ksr"), 1u);
  EXPECT_EQ(s.dt->openFiles.at(dir + "/two.ksr").data().size(), 4u) << "the open test under that name stays";
  EXPECT_EQ(*s.dt->currentOpen, dir + "/one.ksr");
  EXPECT_EQ(vellkit::fromWx(s.win->GetTitle()), title);
  EXPECT_EQ(s.win->grid->GetNumberRows(), 3);
  EXPECT_EQ(s.cell(0, 3), firstCell);
  EXPECT_EQ(s.win->getDefaultFilename(".xls").rfind("One-", 0), 0u);
  std::vector<std::string> listed;
  for (const wxMenuItem* item : s.win->dynamicMenu->GetMenuItems())
    if (item->IsCheckable()) listed.push_back(vellkit::fromWx(item->GetItemLabelText()) + (item->IsChecked() ? "*" : ""));
  EXPECT_EQ(listed, (std::vector<std::string>{"one.ksr*", "two.ksr"}));
}

TEST(KSRDownloaderGUI, CloseThenCancelKeepsTheTest) {
  Shown s;
  ASSERT_NE(s.win, nullptr);
  s.open("/tmp/one.ksr", testRecord(3, "One"));
  s.dt->openFiles.at("/tmp/one.ksr").setDirty(true);
  ModalAnswers answers;
  answers.answer(wxID_CANCEL);
  s.win->OnCloseFile();
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].title, "Save Changes");
  EXPECT_EQ(s.dt->openFiles.count("/tmp/one.ksr"), 1u);
  EXPECT_EQ(*s.dt->currentOpen, "/tmp/one.ksr");
}

TEST(KSRDownloaderGUI, ExportWritesTheTableAsAWorkbook) {
  const std::string dir = testsupport::makeTestFolder("ksr-export");
  Shown s;
  ASSERT_NE(s.win, nullptr);
  s.open("/tmp/one.ksr", testRecord(3, "One", {{"refWeightType", "Custom"}}));
  const std::string path = dir + "/out.xls";
  ModalAnswers answers;
  answers.answerFile(path);
  answers.answer(wxID_OK);
  s.win->createReport();
  ASSERT_EQ(answers.shown().size(), 2u);
  EXPECT_EQ(answers.shown()[1].title, "Export Successful");
  const auto book = outputtest::readWithXlrd(path);
  ASSERT_EQ(book["sheets"].size(), 1u);
  const auto& sheet = book["sheets"][0];
  EXPECT_EQ(sheet["name"], "KSR Export");
  const auto& rows = sheet["rows"];
  ASSERT_EQ(rows.size(), 4u);
  ASSERT_EQ(rows[0].size(), 16u);
  std::vector<std::string> headers;
  for (const auto& c : rows[0]) headers.push_back(c["value"].get<std::string>());
  EXPECT_EQ(headers[1], "Date/Time");
  EXPECT_NE(headers[2].find('\n'), std::string::npos) << "headings keep their line breaks: " << headers[2];
  EXPECT_EQ(rows[1][1]["type"], 3) << "Date/Time is a date cell";
  EXPECT_EQ(rows[1][6]["value"], "***") << "custom reference without a value";
  EXPECT_EQ(rows[1][3]["type"], 2);
  EXPECT_EQ(rows[1][3]["format"], "0.0000");
}

TEST(KSRDownloaderGUI, MenusResolveAndFollowTheState) {
  testsupport::PrintCapture printed;
  Shown s;
  ASSERT_NE(s.win, nullptr);
  for (const auto& line : printed.lines) EXPECT_EQ(line.find("Menu Error:"), std::string::npos) << line;
  wxMenuBar* bar = s.win->mainmenu();
  ASSERT_NE(bar, nullptr);
  std::vector<std::string> tops;
  for (std::size_t i = 0; i < bar->GetMenuCount(); ++i) tops.push_back(vellkit::fromWx(bar->GetMenuLabelText(i)));
  EXPECT_EQ(tops, (std::vector<std::string>{"File", "Edit", "Action", "View", "Isotherms", "Help"}));
  auto item = [&](const char* menu, const char* label) { return vellkit::getMenuItem(bar, menu, label); };
  ASSERT_NE(item("File", "Close"), nullptr);
  EXPECT_FALSE(item("File", "Close")->IsEnabled());
  s.open("/tmp/one.ksr", testRecord(3, "One"));
  EXPECT_TRUE(item("File", "Close")->IsEnabled());
  EXPECT_FALSE(item("View", "Overlap Axes")->IsChecked());
  s.dt->OnToggleOverlapAxes();
  s.dt->updateMenuAndToolbar();
  EXPECT_TRUE(item("View", "Overlap Axes")->IsChecked());
  EXPECT_FALSE(item("View", "Multiple Isotherms")->IsChecked());
  s.win->updateMenuLabels(true);
  EXPECT_NE(item("Action", "Edit Test..."), nullptr);
  s.win->updateMenuLabels(false);
  EXPECT_NE(item("Action", "Run Test Wizard..."), nullptr);
}

TEST(KSRDownloaderGUI, CtrlEShowsTheConsole) {
  vellkit::installShellGUI();  // as the analyser program's main does
  Shown s;
  ASSERT_NE(s.win, nullptr);
  // No console is shown (nor made) before it is asked for.
  EXPECT_FALSE(s.dt->shell && s.dt->shell->IsShown());
  testsupport::focusOn(s.win);
  testsupport::pressKey('E', wxMOD_CONTROL);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return s.dt->shell && s.dt->shell->IsShownOnScreen(); }))
      << "Ctrl+E shows the console";
  ASSERT_TRUE(s.dt->shell);
  EXPECT_TRUE(s.dt->shell->IsShown());
}

namespace {

/// The analyser window whose download pages are recorded, never opened in a browser.
class NoBrowserWindow : public KSRDownloaderGUI {
 public:
  explicit NoBrowserWindow(KSRDownloader* controller) : KSRDownloaderGUI(controller) {
    openDownload = [this](const std::string& address) {
      opened.push_back(address);
      return true;
    };
  }
  std::vector<std::string> opened;
};

/// The analyser controller with its own window offering the simulated analyser's port.
class LinkedController : public KSRDownloader {
 public:
  std::string port;
  LinkedController() {
    long_name = "KSR Window Test";
    linkOptions.timeOut = 0.25;
    linkOptions.timing = testsupport::fastLinkOptions().timing;
    linkOptions.pingRate = 600;
  }
  void createGUIs() override {
    auto* win = new NoBrowserWindow(this);
    win->listPorts = [this](const std::optional<std::string>&) { return std::vector<std::string>{port}; };
    win->init();
    win->Show();
    createShell();
  }
};

/// The window over a controller offering the port of a simulated analyser that
/// holds a four-stage DVS test; not connected yet.
struct AnalyserWindowRig {
  std::shared_ptr<sim::AnalyserModel> model = [] {
    auto m = std::make_shared<sim::AnalyserModel>();
    m->stage0 = "4352 0.1 0.9 25 0.05 600 0.01 -1";
    for (int i = 0; i < 4; ++i) {
      m->wizStages.push_back("4352 0.1 0.9 25 0.05 600 0.01 -1");
      m->stages.push_back("4352 0.1 0.9 25 0.05 600 0.01 -1");
    }
    return m;
  }();
  sim::SimInstrument sim{model};
  std::unique_ptr<LinkedController> dt;
  NoBrowserWindow* win = nullptr;
  AnalyserWindowRig() {
    vellkit::installGuiHooks();
    dt = std::make_unique<LinkedController>();
    dt->port = sim.devicePath() + " Simulated analyser";
    dt->init();
    win = dynamic_cast<NoBrowserWindow*>(dt->window());
  }
  ~AnalyserWindowRig() {
    for (auto& [key, record] : dt->openFiles) record.setDirty(false);
    dt->disconnect();
    if (win) testsupport::destroyAndWait(win);
    dt.reset();
    vellkit::removeGuiHooks();
  }
  /// The analyser's test runs at stage position `stage` with three readings
  /// stored, of which it reports `reads` as new.
  void runWithReadings(int stage, int reads) {
    sim.withModel([stage, reads](sim::DeviceModel& m) {
      auto& a = static_cast<sim::AnalyserModel&>(m);
      a.curStage = stage;
      a.numReads = reads;
      for (int i = 1; i <= 3; ++i)
        a.records.push_back(std::to_string(i) + "," + std::to_string(800000000 + i * 60) +
                            ",60,0.7221,986.4,,,17.8310,5,1,1,0,0,0,30,0.0000,0,9,0.000000");
      return 0;
    });
  }
  /// Shows the window and connects to the analyser while its test runs the
  /// first stage; false when no link came.
  bool connectRunning() {
    runStage(0);
    testsupport::showAndSettle(win);
    dt->ToggleConnection();
    return dt->comm != nullptr;
  }
  /// Clicks the Stop tool and waits for its question, which `answers` answers.
  bool clickStop(const ModalAnswers& answers) {
    wxButton* stopTool = win->toolbaritems.at("stop");
    testsupport::clickAt(stopTool, wxPoint(stopTool->GetSize().x / 2, stopTool->GetSize().y / 2));
    return testsupport::pumpUntil([&] { return !answers.shown().empty(); }) &&
           answers.shown()[0].title == "Stop Test";
  }
  /// The number of new readings the analyser's next ping reports.
  void reportReadings(int reads) {
    sim.withModel([reads](sim::DeviceModel& m) {
      static_cast<sim::AnalyserModel&>(m).numReads = reads;
      return 0;
    });
  }
  /// The analyser's test runs at stage position `stage`.
  void runStage(int stage) {
    sim.withModel([stage](sim::DeviceModel& m) {
      static_cast<sim::AnalyserModel&>(m).curStage = stage;
      return 0;
    });
  }
};

}  // namespace

TEST(KSRDownloaderGUI, WithAnAnalyserTheMenusRelabelAndARunningTestDownloadsOnce) {
  AnalyserWindowRig rig;
  auto* win = rig.win;
  auto& dt = *rig.dt;
  ASSERT_NE(win, nullptr);
  wxMenuBar* bar = win->mainmenu();
  EXPECT_NE(vellkit::getMenuItem(bar, "Action", "Connect", std::nullopt, true), nullptr);
  dt.ToggleConnection();
  ASSERT_TRUE(dt.comm);
  EXPECT_NE(vellkit::getMenuItem(bar, "Action", "Disconnect"), nullptr);
  EXPECT_EQ(vellkit::getMenuItem(bar, "Action", "Connect", std::nullopt, true), nullptr);
  EXPECT_TRUE(vellkit::getMenuItem(bar, "Action", "Erase Data")->IsEnabled());

  // A test runs with three new readings: the keep-alive report downloads them,
  // and the download that follows finds nothing more to say.
  rig.runWithReadings(0, 3);
  ModalAnswers answers;
  win->OnDownload();
  for (const auto& d : answers.shown()) ADD_FAILURE() << "unexpected box: " << d.title << " / " << d.message;
  ASSERT_TRUE(dt.currentOpen);
  EXPECT_EQ(dt.openFiles.at(*dt.currentOpen).data().size(), 3u);
  EXPECT_FALSE(vellkit::getMenuItem(bar, "Action", "Erase Data")->IsEnabled()) << "no erase while a test runs";
  EXPECT_NE(vellkit::getMenuItem(bar, "Action", "Edit Test..."), nullptr);
}

// A lost-connection notice while a command waits (the firmware lookup, its
// question, the keep-alive report of a download) frees the link: each command
// ends cleanly and never connects again.
TEST(KSRDownloaderGUI, ALinkLostDuringACommandsWaitEndsTheCommand) {
  AnalyserWindowRig rig;
  auto* win = rig.win;
  auto& dt = *rig.dt;
  ASSERT_NE(win, nullptr);
  const std::pair<std::vector<int>, std::string> newer{{9, 9, 9}, "https://software.quillmont.com/ksr.bin"};
  {  // the version lookup lets events run
    dt.ToggleConnection();
    ASSERT_TRUE(dt.comm);
    win->latestFirmware = [&] {
      wxTheApp->CallAfter([] { vellkit::bus().publish("lostConnection"); });
      EXPECT_TRUE(testsupport::pumpUntil([&] { return dt.comm == nullptr; })) << "the lost connection drops the link";
      return newer;
    };
    ModalAnswers answers;
    answers.answer(wxID_OK);
    answers.answer(wxID_OK);
    win->OnCheckFirmwareUpdates();
    ASSERT_EQ(answers.shown().size(), 2u);
    EXPECT_EQ(answers.shown()[0].title, "Connection Lost");
    EXPECT_EQ(answers.shown()[1].message, "Unable to check for a newer version of the firmware!");
    EXPECT_EQ(dt.comm, nullptr);
  }
  {  // the question "update now?" waits for the user
    dt.ToggleConnection();
    ASSERT_TRUE(dt.comm);
    win->latestFirmware = [&] { return newer; };
    ModalAnswers answers;
    answers.respond([&](wxDialog&) {
      vellkit::bus().publish("lostConnection");
      return wxID_YES;
    });
    answers.answer(wxID_OK);
    win->OnCheckFirmwareUpdates();
    ASSERT_EQ(answers.shown().size(), 2u);
    EXPECT_EQ(answers.shown()[0].title, "Firmware Status");
    EXPECT_EQ(answers.shown()[1].title, "Connection Lost");
    EXPECT_EQ(dt.comm, nullptr) << "the toggle after the question does not connect again";
    EXPECT_EQ(win->opened, std::vector<std::string>{newer.second});
  }
  {  // the keep-alive report of a download while a test runs
    dt.ToggleConnection();
    ASSERT_TRUE(dt.comm);
    rig.runStage(0);
    auto lose = vellkit::bus().subscribe(vellkit::kUpdateRecordsTopic,
                                         [](const std::any&) { vellkit::bus().publish("lostConnection"); });
    ModalAnswers answers;
    answers.answer(wxID_OK);
    win->OnDownload();
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].title, "Connection Lost");
    EXPECT_EQ(dt.comm, nullptr);
  }
}

TEST(KSRDownloaderGUI, RunTestWizardOpensTheWizardOverTheWindow) {
  auto model = std::make_shared<sim::AnalyserModel>();
  model->wizStages.push_back("4352 0.1 0.9 25 0.05 600 0.01 -1");
  sim::SimInstrument sim(model);
  vellkit::installGuiHooks();
  {
    LinkedController dt;
    dt.port = sim.devicePath() + " Simulated analyser";
    dt.init();
    auto* win = dynamic_cast<KSRDownloaderGUI*>(dt.window());
    ASSERT_NE(win, nullptr);
    wxMenuBar* bar = win->mainmenu();
    ModalAnswers answers;
    answers.answer(wxID_OK);
    win->OnWizard();  // no link yet
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].title, "Connection required");

    dt.ToggleConnection();
    ASSERT_TRUE(dt.comm);
    dt.currentOpen = "other.ksr";
    wxMenuItem* item = vellkit::getMenuItem(bar, "Action", "Run Test Wizard...");
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->IsEnabled());
    std::string title;
    answers.whileShown([&](wxDialog& d) {
      title = vellkit::fromWx(d.GetTitle());
      EXPECT_EQ(d.GetParent(), win);
      EXPECT_EQ(static_cast<KSRWizard&>(d).currentPage(), static_cast<KSRWizard&>(d).warnings);
      d.EndModal(wxID_CANCEL);
    });
    wxCommandEvent pick(wxEVT_MENU, item->GetId());
    win->GetEventHandler()->ProcessEvent(pick);
    EXPECT_EQ(title, "KSR Setup Wizard");
    // No test ran before: the device's untitled test is connected and shown.
    EXPECT_EQ(dt.currentOpen, "SN-0042-Untitled.ksr");
    EXPECT_EQ(dt.currentConnected, "SN-0042-Untitled.ksr");

    for (auto& [key, record] : dt.openFiles) record.setDirty(false);
    dt.disconnect();
    testsupport::destroyAndWait(win);
  }
  vellkit::removeGuiHooks();
}

// The wizard that set up and started a test leaves the device's new test on
// display (not the table of the test shown before, with Save and Export off) and
// the running state shown at once: the stage in the device text, Stop on, "Edit".
TEST(KSRDownloaderGUI, AfterTheWizardTheNewTestAndItsRunningStateAreShown) {
  AnalyserWindowRig rig;
  auto* win = rig.win;
  auto& dt = *rig.dt;
  ASSERT_NE(win, nullptr);
  dt.ToggleConnection();
  ASSERT_TRUE(dt.comm);
  dt.openFiles["/tmp/earlier.ksr"] = testRecord(3, "Earlier");
  dt.currentOpen = "/tmp/earlier.ksr";
  dt.switchFiles();
  win->toggleTable();
  ASSERT_EQ(win->grid->GetNumberRows(), 3);

  ModalAnswers answers;
  answers.whileShown([&](wxDialog& d) {
    rig.runStage(0);  // the wizard sent and started the test; Finish before the device's report
    d.EndModal(wxID_OK);
  });
  win->OnWizard();
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(dt.currentOpen, "SN-0042-Untitled.ksr");
  EXPECT_EQ(win->grid->GetNumberRows(), 0) << "the table is the new test's";
  const std::string title = vellkit::fromWx(win->GetTitle());
  EXPECT_EQ(title.substr(title.size() - 19), " - SN-0042-Untitled");
  EXPECT_EQ(win->selectionTxt->text(), "Stored test\nStage 1 of 4 (DVS)");
  EXPECT_TRUE(win->toolbaritems.at("stop")->IsEnabled());
  EXPECT_EQ(vellkit::fromWx(win->toolbaritems.at("wizard")->GetLabel()), "Edit");
  EXPECT_NE(vellkit::getMenuItem(win->mainmenu(), "Action", "Edit Test..."), nullptr);
}

// The Stop tool asks the analyser whether a test runs with a ping, whose reply
// takes the analyser's count of new readings: those readings are downloaded and
// the stage the reply gives is shown all the same, without waiting for the next
// keep-alive report (ten minutes away here).
TEST(KSRDownloaderGUI, ReadingsReportedToTheStopToolsCheckAreDownloaded) {
  AnalyserWindowRig rig;
  auto* win = rig.win;
  auto& dt = *rig.dt;
  ASSERT_NE(win, nullptr);
  ASSERT_TRUE(rig.connectRunning());
  wxButton* stopTool = win->toolbaritems.at("stop");
  ASSERT_TRUE(stopTool->IsEnabled());
  rig.runWithReadings(1, 3);
  ModalAnswers answers;
  answers.respond([&](wxDialog&) {
    rig.reportReadings(0);  // the analyser counts only the readings since its last ping
    return wxID_NO;
  });
  ASSERT_TRUE(rig.clickStop(answers));
  const std::string key = "SN-0042-Untitled.ksr";
  EXPECT_TRUE(testsupport::pumpUntil([&] {
    return dt.openFiles.count(key) && dt.openFiles.at(key).data().size() == 3 &&
           win->selectionTxt->text() == "Stored test\nStage 2 of 4 (DVS)";
  })) << win->selectionTxt->text();
  EXPECT_EQ(answers.shown().size(), 1u) << "no other box";
}

// A test stopped from the Stop tool is shown as stopped at once: the device text
// no longer names the stage that ran, without waiting for the next keep-alive.
TEST(KSRDownloaderGUI, AfterStopTheDeviceTextSaysNotRunning) {
  AnalyserWindowRig rig;
  ASSERT_NE(rig.win, nullptr);
  ASSERT_TRUE(rig.connectRunning());
  ASSERT_EQ(rig.win->selectionTxt->text(), "Stored test\nStage 1 of 4 (DVS)");
  ModalAnswers answers;
  answers.answer(wxID_YES);
  ASSERT_TRUE(rig.clickStop(answers));
  testsupport::settleEvents();
  EXPECT_EQ(rig.win->selectionTxt->text(), "Not Running\nKSR 1.27.21 - SN-0042");
  EXPECT_EQ(rig.dt->currentTestStage, std::nullopt);
  EXPECT_FALSE(rig.win->toolbaritems.at("stop")->IsEnabled());
}

// The device's untitled test saved under its proposed name, closed and opened
// again, then a new test from the wizard: the Isotherms menu has one entry per
// open test, each with its own text.
TEST(KSRDownloaderGUI, TheIsothermsMenuTellsApartTestsWhoseFilesShareAName) {
  const std::string dir = testsupport::makeTestFolder("ksr-same-name");
  AnalyserWindowRig rig;
  ASSERT_NE(rig.win, nullptr);
  rig.dt->ToggleConnection();
  ASSERT_EQ(rig.dt->currentOpen, "SN-0042-Untitled.ksr");
  KSRDownloaderGUI* win = rig.win;
  const KSRDownloader& dt = *rig.dt;
  wxMenuBar* bar = win->mainmenu();
  auto pick = [&](const char* menu, const char* label) {
    wxMenuItem* item = vellkit::getMenuItem(bar, menu, label);
    ASSERT_NE(item, nullptr) << label;
    wxCommandEvent event(wxEVT_MENU, item->GetId());
    win->GetEventHandler()->ProcessEvent(event);
  };
  const std::string saved = dir + "/SN-0042-Untitled.ksr";
  ModalAnswers answers;
  answers.answerFile(saved);
  pick("File", "Save As...");
  pick("File", "Close");
  answers.answerFile(saved);
  pick("File", "Open");
  answers.whileShown([](wxDialog& d) { d.EndModal(wxID_OK); });
  win->OnWizard();
  ASSERT_EQ(answers.shown().size(), 3u);
  ASSERT_EQ(dt.openFiles.size(), 2u);

  wxMenu* isotherms = bar->GetMenu(bar->FindMenu("Isotherms"));
  ASSERT_NE(isotherms, nullptr);
  std::set<std::string> labels;
  int entries = 0;
  for (wxMenuItem* item : isotherms->GetMenuItems())
    if (item->IsCheckable()) {
      ++entries;
      labels.insert(vellkit::fromWx(item->GetItemLabelText()));
    }
  EXPECT_EQ(entries, 2);
  EXPECT_EQ(labels.size(), 2u) << "each entry has its own text";
}

// At the default width every tool of the bar shows whole, beside the longest
// device texts: a test name of 30 characters over its stage, or the version and
// serial number while no test runs.
TEST(KSRDownloaderGUI, EveryToolFitsTheBarAtTheDefaultWidth) {
  AnalyserWindowRig rig;
  auto* win = rig.win;
  ASSERT_NE(win, nullptr);
  ASSERT_EQ(win->GetSize(), wxSize(1024, 600));
  rig.dt->ToggleConnection();
  ASSERT_TRUE(rig.dt->comm);
  const struct {
    const char* deviceText;
    bool running;
    const char* shot;
  } cases[] = {
      {"Not Running\nKSR 1.27.21 - SN-0042", false, "ksr-connected"},
      {"Thirty character test name 12\nStage 20 of 20 (DVS)", true, "ksr-running"},
  };
  for (const auto& c : cases) {
    win->selectionTxt->setText(c.deviceText);
    win->updateToolbar(c.running);
    testsupport::settleEvents();
    testsupport::snapshot(win, c.shot);
    const int barWidth = win->buttonPanel->GetClientSize().x;
    for (const auto& [name, button] : win->toolbaritems) {
      EXPECT_LE(button->GetRect().GetRight(), barWidth) << name << " with " << c.deviceText;
      EXPECT_GE(button->GetSize().x, button->GetBestSize().x) << name << " shows its whole caption";
    }
  }
}

TEST(KSRDownloaderGUI, StageViewerGetsTheTestOnDisplay) {
  Shown s;
  ASSERT_NE(s.win, nullptr);
  std::vector<ViewStagesDefaults> viewed;
  s.dt->showStages = [&](const ViewStagesDefaults& d) { viewed.push_back(d); };
  {
    ModalAnswers answers;
    answers.answer(wxID_OK);
    s.dt->OnViewStages();
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].title, "No Stages");
    EXPECT_EQ(answers.shown()[0].message, "No Stages are available");
  }
  vellkit::StageDict stage;
  stage.stagetype = 1;
  stage.starttc = "0.1";
  const struct {
    nlohmann::json settings;
    const char* initialMC;
    const char* basis;
  } cases[] = {
      {nlohmann::json::object(), "1.0", "Dry Basis"},
      {{{"basis", "wet"}, {"init_mc_percent", 12.5}}, "12.5", "Wet Basis"},
      {{{"basis", "Dry Basis"}, {"init_mc_percent", 0}}, "0.0", "Dry Basis"},
  };
  for (const auto& c : cases) {
    TestRecord record = testRecord(2, "Staged", c.settings);
    record.setStages({stage, stage});
    s.open("/tmp/staged.ksr", record);
    s.dt->OnViewStages();
    ASSERT_FALSE(viewed.empty());
    EXPECT_EQ(viewed.back().name, "Staged");
    EXPECT_EQ(viewed.back().initialMC, c.initialMC);
    EXPECT_EQ(viewed.back().basis, c.basis);
    EXPECT_EQ(viewed.back().stages.size(), 2u);
  }
}

TEST(KSRDownloaderGUI, ConfigureStoresTheAnswerInTheTestAndRedraws) {
  Shown s;
  ASSERT_NE(s.win, nullptr);
  s.open("/tmp/one.ksr", testRecord(3, "One", {{"basis", "dry"}, {"init_mc_percent", 20.0}}));
  ModalAnswers answers;
  answers.respond([](wxDialog& d) {
    auto& f = dynamic_cast<MoistureContentCalculator&>(d);
    EXPECT_EQ(vellkit::fromWx(f.coefficientTC->GetValue()), "20.0");
    f.basisCH->SetSelection(1);
    f.coefficientCH->SetSelection(0);
    f.coefficientTC->ChangeValue("900");
    f.referenceCH->SetSelection(3);
    f.referenceTC->ChangeValue("1000");
    return wxID_OK;
  });
  s.win->OnSetupConfigure("configure");
  const TestRecord& r = s.dt->openFiles.at("/tmp/one.ksr");
  EXPECT_TRUE(r.dirty());
  EXPECT_EQ(r.text("basis"), "Wet Basis");
  EXPECT_EQ(r.number("dry_weight"), 900.0);
  EXPECT_EQ(r.number("init_mc_percent"), std::nullopt);
  EXPECT_EQ(r.text("refWeightType"), "Custom");
  EXPECT_EQ(r.number("refWeightVal"), 1000.0);
  // The table shows the new basis: 100 (1010 - 900) / 1010 wet, 1.0 % over the custom 1000 mg.
  EXPECT_EQ(vellkit::fromWx(s.win->grid->GetColLabelValue(8)), "% Moisture Content (wb)");
  EXPECT_EQ(s.cell(0, 8), "10.89");
  EXPECT_EQ(s.cell(0, 7), "1.00");
}
