// The analyser's main window under Xvfb over the real controller: the table and
// chart switch, the table fill, the chart's range prompt, the test list and file
// commands, the spreadsheet export read back with xlrd, the menus and the console
// key; the pure rules (range answers, trace colours, firmware comparison) as tables.
#include "gui/KSRDownloaderGUI.h"
#include "gui/KSRWizard.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <wx/aboutdlg.h>
#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/grid.h>
#include <wx/choice.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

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
#include "toolkit/gui/GridPane.h"
#include "toolkit/gui/GuiHooks.h"
#include "toolkit/gui/TableData.h"
#include "toolkit/gui/WxText.h"
#include "toolkit/output/XlsReaders.h"
#include "toolkit/plot/PlotCanvas.h"
#include "toolkit/shell/ShellGUI.h"

using namespace orvath;
using testsupport::ModalAnswers;
using testsupport::settle;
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

/// The next file dialog answers `path` with OK (GTK takes a path in while events run).
void answerFile(ModalAnswers& answers, const std::string& path) {
  answers.respond([path](wxDialog& d) {
    auto& fd = dynamic_cast<wxFileDialog&>(d);
    fd.SetPath(vellkit::toWx(path));
    wxStopWatch waited;
    while (vellkit::fromWx(fd.GetPath()) != path && waited.Time() < 10000) {
      wxTheApp->Yield(true);
      wxMilliSleep(5);
    }
    return wxID_OK;
  });
}

struct Shown {
  std::unique_ptr<HidingController> dt = std::make_unique<HidingController>();
  KSRDownloaderGUI* win = nullptr;
  Shown() {
    dt->init();
    win = dynamic_cast<KSRDownloaderGUI*>(dt->window());
    wxStopWatch sw;
    while (win && !win->IsShownOnScreen() && sw.Time() < 3000) settle(20);
    settle(200);
  }
  ~Shown() {
    for (auto& [key, record] : dt->openFiles) record.setDirty(false);
    if (win) win->Destroy();
    settle(50);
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
}

TEST(KSRDownloaderGUI, TableFillFormatsNumbersAndMarksInfinity) {
  Shown s;
  ASSERT_NE(s.win, nullptr);
  std::vector<vellkit::TableData::Row> rows(1, vellkit::TableData::Row(17, CellValue(std::string("x"))));
  rows[0][1] = 3.0;                                           // "Record", a whole-number column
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
  EXPECT_EQ(s.win->grid->GetColSize(1), 120);
}

TEST(KSRDownloaderGUI, TableAndChartTakeTurnsAndRefuseAChartOfHiddenAxes) {
  Shown s;
  ASSERT_NE(s.win, nullptr);
  s.open("/tmp/one.ksr", testRecord(6, "One", {{"basis", "wet"}, {"dry_weight", 900.0}}));
  testsupport::snapshot(s.win, "ksr-chart");
  ASSERT_NE(s.win->plotter->core().last_draw, std::nullopt);
  EXPECT_EQ(s.win->plotter->core().last_draw->graphics->axes.size(), 6u);

  s.win->toggleTable();
  settle(200);
  ASSERT_TRUE(s.tableShown());
  EXPECT_EQ(s.win->grid->GetNumberRows(), 6);
  EXPECT_EQ(s.cell(0, 8), "10.89");  // 100 (1010 - 900) / 1010 in its format
  testsupport::snapshot(s.win, "ksr-table");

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

TEST(KSRDownloaderGUI, SaveAllSendsANeverSavedTestToSaveAs) {
  const std::string dir = testsupport::makeTestFolder("ksr-untitled");
  Shown s;
  ASSERT_NE(s.win, nullptr);
  s.open("../../evil/123-Untitled.ksr", testRecord(2, "Device"));
  ModalAnswers answers;
  answerFile(answers, dir + "/named.ksr");
  s.win->OnSaveAll();
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(dir + "/named.ksr"));
  EXPECT_FALSE(std::filesystem::exists("../../evil/123-Untitled.ksr"));
  EXPECT_EQ(*s.dt->currentOpen, dir + "/named.ksr");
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
  answerFile(answers, path);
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
  settle(300);
  ASSERT_TRUE(s.dt->shell);
  EXPECT_TRUE(s.dt->shell->IsShown());
}

namespace {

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
    auto* win = new KSRDownloaderGUI(this);
    win->listPorts = [this](const std::optional<std::string>&) { return std::vector<std::string>{port}; };
    win->init();
    win->Show();
    createShell();
  }
};

}  // namespace

TEST(KSRDownloaderGUI, WithAnAnalyserTheMenusRelabelAndARunningTestDownloadsOnce) {
  auto model = std::make_shared<sim::AnalyserModel>();
  model->stage0 = "4352 0.1 0.9 25 0.05 600 0.01 -1";
  for (int i = 0; i < 4; ++i) {
    model->wizStages.push_back("4352 0.1 0.9 25 0.05 600 0.01 -1");
    model->stages.push_back("4352 0.1 0.9 25 0.05 600 0.01 -1");
  }
  sim::SimInstrument sim(model);
  vellkit::installGuiHooks();
  {
    LinkedController dt;
    dt.port = sim.devicePath() + " Simulated analyser";
    dt.init();
    auto* win = dynamic_cast<KSRDownloaderGUI*>(dt.window());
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
    sim.withModel([](sim::DeviceModel& m) {
      auto& a = static_cast<sim::AnalyserModel&>(m);
      a.curStage = 0;
      a.numReads = 3;
      for (int i = 1; i <= 3; ++i)
        a.records.push_back(std::to_string(i) + "," + std::to_string(800000000 + i * 60) +
                            ",60,0.7221,986.4,,,17.8310,5,1,1,0,0,0,30,0.0000,0,9,0.000000");
      return 0;
    });
    ModalAnswers answers;
    win->OnDownload();
    for (const auto& d : answers.shown()) ADD_FAILURE() << "unexpected box: " << d.title << " / " << d.message;
    ASSERT_TRUE(dt.currentOpen);
    EXPECT_EQ(dt.openFiles.at(*dt.currentOpen).data().size(), 3u);
    EXPECT_FALSE(vellkit::getMenuItem(bar, "Action", "Erase Data")->IsEnabled()) << "no erase while a test runs";
    EXPECT_NE(vellkit::getMenuItem(bar, "Action", "Edit Test..."), nullptr);

    for (auto& [key, record] : dt.openFiles) record.setDirty(false);
    dt.disconnect();
    win->Destroy();
    settle(50);
  }
  vellkit::removeGuiHooks();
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
    win->Destroy();
    settle(50);
  }
  vellkit::removeGuiHooks();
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
