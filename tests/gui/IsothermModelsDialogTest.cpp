// The isotherm report dialog: title, size, the report read-only and scrollable.
#include "gui/IsothermModelsDialog.h"

#include <cmath>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/textctrl.h>

#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/gui/WxText.h"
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
    testsupport::settle(150);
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
