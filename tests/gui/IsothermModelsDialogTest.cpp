// The isotherm report dialog (title, size, the report read-only and scrollable),
// the fits of a table selection, and the controller operation the menu names.
#include "gui/IsothermModelsDialog.h"

#include <cmath>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/grid.h>
#include <wx/textctrl.h>

#include "KSRDownloader.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/controller/ConnectionController.h"
#include "toolkit/frames/ConnectionGUI.h"
#include "toolkit/widgets/TableData.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/util/NumText.h"

using namespace orvath;

TEST(IsothermModelsDialog, ShowsTheReportReadOnly) {
  std::vector<FitRow> rows;
  for (double aw : {0.1, 0.2, 0.3, 0.4, 0.6, 0.8}) {
    const double x = std::log(-std::log(aw));
    rows.push_back({vellkit::numtext::formatReal(aw), vellkit::numtext::formatReal(2 - 3 * x), "Reading", "QRX"});
  }
  const std::string report = modelReport(calculateModels(rows), "first", "last");
  testsupport::ModalAnswers answers;
  answers.whileShown([&](wxDialog& d) {
    auto& dialog = static_cast<IsothermModelsDialog&>(d);
    ASSERT_TRUE(testsupport::waitShown(&dialog)) << "the models are shown";
    EXPECT_EQ(vellkit::fromWx(dialog.GetTitle()), "Isotherm Models");
    EXPECT_EQ(dialog.GetSize(), wxSize(520, 410));
    EXPECT_EQ(vellkit::fromWx(dialog.text->GetValue()), report);
    EXPECT_FALSE(dialog.text->IsEditable());
    EXPECT_TRUE(dialog.text->IsMultiLine());
    testsupport::snapshot(&dialog, "isotherm-models");
    testsupport::clickAt(dialog.okbtn, wxPoint(5, 5));
  });
  IsothermModelsDialog dialog(nullptr, report);
  dialog.run();
  EXPECT_EQ(answers.shown().at(0).title, "Isotherm Models");
}

// Every line of the report shows within the dialog's width: a long one wraps,
// none reaches beyond the right edge.
TEST(IsothermModelsDialog, LongLinesShowWhole) {
  const std::string report =
      "Models generate from data measured from 2026-Jan-01 00:00:00 to 2026-Jan-31 23:59:59\n"
      "No model: the fit did not converge (the solver stopped after 802 evaluations without meeting its "
      "tolerances)\n";
  testsupport::ModalAnswers answers;
  double upper = 0, page = 0;
  answers.whileShown([&](wxDialog& d) {
    // The text view lays its lines out from the loop after it is mapped; the wait
    // runs the loop until nothing is left to do, that layout too.
    ASSERT_TRUE(testsupport::waitShown(&d)) << "the models are shown";
    wxTextCtrl* shown = static_cast<IsothermModelsDialog&>(d).text;
    GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(shown->GetHandle()));
    upper = gtk_adjustment_get_upper(h);
    page = gtk_adjustment_get_page_size(h);
    testsupport::snapshot(&d, "isotherm-models-long");
    testsupport::clickAt(static_cast<IsothermModelsDialog&>(d).okbtn, wxPoint(5, 5));
  });
  IsothermModelsDialog dialog(nullptr, report);
  dialog.run();
  ASSERT_GT(page, 0);
  EXPECT_LE(upper, page) << "the text reaches " << upper << " pixels in a view of " << page;
}

namespace {

class FitController : public vellkit::ConnectionController {
 public:
  void ToggleConnection() override {}
};

class FitWindow : public vellkit::ConnectionGUI {
 public:
  explicit FitWindow(vellkit::ConnectionController* controller)
      : ConnectionGUI(controller, vellkit::MainGUIClass{"Fit Test", "test", "", "", ""}) {
    hasBatteryIndicator = false;
    hasSignalIndicator = false;
    listPorts = [](const std::optional<std::string>&) { return std::vector<std::string>{}; };
  }
};

/// A table row as the analyser table shows it: aw in cell 4, % MC in 8, type in 10, method in 11.
vellkit::TableData::Row tableRow(double aw, const std::string& mc) {
  vellkit::TableData::Row r(12, std::string());
  r[0] = std::string("\u00a0");
  r[4] = vellkit::numtext::formatFixed(aw, 4);
  r[8] = mc;
  r[10] = std::string("Reading");
  r[11] = std::string("QRX");
  return r;
}

}  // namespace

TEST(IsothermModelsDialog, FitsTheSelectedRowsOfTheTable) {
  FitController dt;
  auto* win = new FitWindow(&dt);
  win->init();
  testsupport::showAndSettle(win);
  std::vector<vellkit::TableData::Row> rows = {tableRow(0.05, "99")};  // outside the selection
  for (double aw : {0.1, 0.2, 0.3, 0.4, 0.6, 0.8})
    rows.push_back(tableRow(aw, vellkit::numtext::formatFixed(2 - 3 * std::log(-std::log(aw)), 4)));
  auto* grid = new wxGrid(win->mainPanel(), wxID_ANY);
  grid->SetTable(new vellkit::TableData(rows), true);
  win->grid = grid;
  win->timeForRow = {0, 86400, 2 * 86400, 3 * 86400, 4 * 86400, 5 * 86400, 6 * 86400};

  testsupport::ModalAnswers answers;
  std::string shown;
  answers.respond([&](wxDialog& d) {
    shown = vellkit::fromWx(static_cast<IsothermModelsDialog&>(d).text->GetValue());
    return wxID_OK;
  });
  grid->SelectBlock(1, 0, 6, 4);
  std::optional<ModelCoefficients> fitted = viewIsothermModels(*win);
  ASSERT_TRUE(fitted);
  EXPECT_NEAR(fitted->dlp[0], 2.0, 1e-3);
  EXPECT_NEAR(fitted->dlp[1], -3.0, 1e-3);
  EXPECT_TRUE(fitted->bet.has_value());
  EXPECT_EQ(shown.rfind("Models generate from data measured from " + vellkit::vellsecond::vellToAscii(86400) +
                            " to " + vellkit::vellsecond::vellToAscii(6 * 86400) + "\n",
                        0),
            0u)
      << shown;
  EXPECT_NE(shown.find("\nDLP\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("R-Squared: 1.000000"), std::string::npos) << shown;

  // Three rows cannot fit DLP's four coefficients: the one failure message.
  grid->ClearSelection();
  grid->SelectBlock(1, 0, 3, 4);
  answers.answer(wxID_OK);
  EXPECT_FALSE(viewIsothermModels(*win));
  ASSERT_EQ(answers.shown().size(), 2u);
  EXPECT_EQ(answers.shown()[1].title, "Model Calculation Failed");
  EXPECT_EQ(answers.shown()[1].message,
            "Unable to generate model with selected values.\nPlease be sure that your measurements include moisture "
            "content values.");
  testsupport::destroyAndWait(win);
}

TEST(IsothermModelsDialog, TheAnalyserControllerOffersTheFitsToItsMenu) {
  KSRDownloader controller;  // "controller.viewModels" of the menu table
  EXPECT_NE(controller.findOperation("viewModels"), nullptr);
  EXPECT_FALSE(controller.viewModels());  // no window: nothing to fit
}
