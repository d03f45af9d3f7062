// The audit menu and the "Audit Report" dialog: the report shown as text, the
// signed print document, and no report file left once the dialog has closed.
#include "gui/AuditFrame.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cairo-pdf.h>
#include <cairo.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dcgraph.h>
#include <wx/frame.h>
#include <wx/graphics.h>
#include <wx/html/htmprint.h>
#include <wx/uiaction.h>

#include "support/Shell.h"
#include "support/TestEnv.h"
#include "support/gui/AuditReportFiles.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/util/RunTemp.h"

using namespace orvath;
namespace fs = std::filesystem;

namespace {

std::string text(const char* s) { return s; }

/// One record with an imported water activity and an annotation edited to a text
/// that looks like markup.
AuditReportData fixture() {
  AuditReportData d;
  d.colMap = {{"Date Time", 1, 1}, {"Device", 2, 2}, {"Water Activity", 3, 3}, {"Annotation", 4, 4}};
  d.onlyCols = {0, 1, 2, 3};
  AuditRecordData& r = d.auditData[0];
  r.current_data.entry = {"400000000", "SN1", "0.500", "<b>x</b>"};
  r.current_data.row_id = 1;
  r.onlyCols = d.onlyCols;
  auto imported = [](const char* v) {
    return EditRow{400000000, 1, 0, text(kImportMarker), text(v), text("labuser"), text("DeviceSN:SN1")};
  };
  r.audit_trail["Date Time"] = {imported("400000000")};
  r.audit_trail["Device"] = {imported("SN1")};
  r.audit_trail["Water Activity"] = {imported("0.500")};
  r.audit_trail["Annotation"] = {imported(""),
                                 EditRow{400000060, 1, 4, text(""), text("<b>x</b>"), text("reviewer1"), vellkit::CellNull{}}};
  return d;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// A drawing target on a cairo context of a known page size (a context made from
/// a cairo context knows none).
class PageImpl : public wxGCDCImpl {
 public:
  PageImpl(wxDC* owner, wxGraphicsContext* gc, wxSize size) : wxGCDCImpl(owner, gc), size_(size) {}
  void DoGetSize(int* w, int* h) const override {
    if (w) *w = size_.x;
    if (h) *h = size_.y;
  }

 private:
  wxSize size_;
};

class PageDC : public wxDC {
 public:
  PageDC(wxGraphicsContext* gc, wxSize size) : wxDC(new PageImpl(this, gc, size)) {}
};

/// Renders an HTML file as wxWidgets' HTML printing lays it out for an A4 page,
/// into a PDF file, and gives its text as pdftotext reads it.
std::string printedText(const std::string& html, const std::string& pdf) {
  constexpr double kWidth = 595, kHeight = 842;  // A4 in points
  cairo_surface_t* surface = cairo_pdf_surface_create(pdf.c_str(), kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  {
    PageDC dc(wxGraphicsRenderer::GetCairoRenderer()->CreateContextFromNativeContext(cr),
              wxSize(int(kWidth), int(kHeight)));
    wxHtmlPrintout printout("Audit Report");
    printout.SetHtmlFile(vellkit::toWx(html));
    printout.SetDC(&dc);
    printout.SetPageSizePixels(int(kWidth), int(kHeight));
    printout.SetPageSizeMM(210, 297);
    printout.SetPPIPrinter(72, 72);
    printout.SetPPIScreen(96, 96);
    printout.SetPaperRectPixels(wxRect(0, 0, int(kWidth), int(kHeight)));
    printout.OnPreparePrinting();
    int minPage = 0, maxPage = 0, from = 0, to = 0;
    printout.GetPageInfo(&minPage, &maxPage, &from, &to);
    for (int page = minPage; page <= maxPage && printout.HasPage(page); ++page) {
      printout.OnPrintPage(page);
      dc.GetGraphicsContext()->Flush();
      cairo_show_page(cr);
    }
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  const auto r = testsupport::runCommand("/usr/bin/pdftotext " + testsupport::shellQuote(pdf) + " -");
  EXPECT_EQ(r.status, 0);
  return r.output;
}

TEST(AuditWindow, ReportShowsValuesAsTextAndLeavesNoFileAfterOk) {
  testsupport::ModalAnswers answers;
  std::string file, shownText;
  mode_t mode = 0;
  bool printEnabled = false;
  answers.whileShown([&](wxDialog& d) {
    auto& frame = static_cast<AuditFrame&>(d);
    file = frame.panel()->reportFile();
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) mode = st.st_mode & 0777;
    shownText = vellkit::fromWx(frame.panel()->ToText());
    printEnabled = frame.printButton()->IsEnabled();
    ASSERT_TRUE(testsupport::waitShown(&frame)) << "the report is shown";
    testsupport::snapshot(&frame, "audit-report");
    testsupport::clickAt(frame.okButton(), wxPoint(5, 5));
  });
  {
    AuditFrame frame(fixture(), nullptr);
    EXPECT_EQ(frame.GetTitle(), "Audit Report");
    EXPECT_EQ(frame.ShowModal(), wxID_OK);
  }
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_TRUE(printEnabled);
  EXPECT_EQ(fs::path(file).parent_path(), fs::path(vellkit::runTempDir()));
  EXPECT_EQ(mode, 0600u);
  // The annotation reads as the text typed, not as bold markup.
  EXPECT_NE(shownText.find("<b>x</b>"), std::string::npos) << shownText;
  EXPECT_NE(shownText.find("reviewer1"), std::string::npos);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(testsupport::auditReportFiles().empty());
}

// A record of every default column: the report's tables show whole in the
// dialog as it opens, with no part of them beyond its right edge.
TEST(AuditWindow, TheTablesOfAWideReportShowWhole) {
  AuditReportData d;
  const char* names[] = {"Date Time", "Device", "Water Activity", "Water Potential", "% M.C.", "Model",
                         "\xC2\xB0" "C", "Test Time", "User", "Type", "Sensor", "Mode", "Event", "Annotation"};
  AuditRecordData& r = d.auditData[0];
  r.current_data.row_id = 1;
  for (int i = 0; i < 14; ++i) {
    d.colMap.push_back({names[i], i + 1, i + 1});
    d.onlyCols.push_back(i);
    r.current_data.entry.push_back(i == 0 ? "400000000" : "value " + std::to_string(i));
    r.audit_trail[names[i]] = {EditRow{400000000, 1, i, text(kImportMarker), text("v"), text("labuser"),
                                       text("DeviceSN:SN1")}};
  }
  r.onlyCols = d.onlyCols;
  testsupport::ModalAnswers answers;
  int virtualWidth = 0, clientWidth = 0;
  answers.whileShown([&](wxDialog& dialog) {
    auto& frame = static_cast<AuditFrame&>(dialog);
    ASSERT_TRUE(testsupport::waitShown(&frame)) << "the report is shown";
    virtualWidth = frame.panel()->GetVirtualSize().x;
    clientWidth = frame.panel()->GetClientSize().x;
    testsupport::snapshot(&frame, "audit-report-wide");
    testsupport::clickAt(frame.okButton(), wxPoint(5, 5));
  });
  AuditFrame frame(d, nullptr);
  frame.ShowModal();
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_GT(clientWidth, 500) << "the dialog grew for the tables";
  EXPECT_LE(virtualWidth, clientWidth) << "the tables reach beyond the view";
}

TEST(AuditWindow, PrintDocumentCarriesTheSignatureLines) {
  testsupport::ModalAnswers answers;
  std::string printHtml, printPath, pdfText, shownHtml;
  answers.whileShown([&](wxDialog& d) {
    auto& frame = static_cast<AuditFrame&>(d);
    shownHtml = readAll(frame.panel()->reportFile());
    // The print dialog: what it would print is read, then it is cancelled.
    answers.respond([&](wxDialog&) {
      printPath = frame.panel()->printFile();
      printHtml = readAll(printPath);
      pdfText = printedText(printPath, testsupport::makeTestFolder("AuditPrint") + "/audit-print.pdf");
      return wxID_CANCEL;
    });
    testsupport::clickAt(frame.printButton(), wxPoint(5, 5));
    frame.EndModal(wxID_OK);
  });
  {
    AuditFrame frame(fixture(), nullptr);
    frame.ShowModal();
  }
  ASSERT_EQ(answers.shown().size(), 2u);
  EXPECT_EQ(answers.pending(), 0u);
  for (const char* name : {"Analyst", "Reviewer"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(printHtml.find(std::string("<br><br>") + name + " ____"), std::string::npos);
    EXPECT_NE(pdfText.find(name), std::string::npos) << pdfText;
    EXPECT_EQ(shownHtml.find(name), std::string::npos);
  }
  EXPECT_NE(pdfText.find("Audit Report"), std::string::npos);
  EXPECT_NE(pdfText.find("<b>x</b>"), std::string::npos);
  EXPECT_FALSE(printPath.empty());
  EXPECT_FALSE(fs::exists(printPath));
  EXPECT_TRUE(testsupport::auditReportFiles().empty());
}

TEST(AuditWindow, PrintReportIsDisabledWhenTheReportFileCannotBeMade) {
  // The run's folder replaced by a plain file: no file can be made in it.
  const std::string dir = vellkit::runTempDir();
  fs::remove_all(dir);
  { std::ofstream(dir) << "not a folder"; }
  bool enabled = true;
  {
    AuditFrame frame(fixture(), nullptr);
    enabled = frame.printButton()->IsEnabled();
    EXPECT_TRUE(frame.panel()->reportFile().empty());
  }
  fs::remove(dir);
  vellkit::removeRunTempDir();
  EXPECT_FALSE(enabled);
}

TEST(AuditWindow, MenuGivesTheChosenModeOrNothing) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "grid", wxDefaultPosition, wxSize(300, 200));
  testsupport::showAndSettle(frame);
  struct Case {
    const char* what;
    std::vector<GridCell> cells;
    std::vector<int> keys;
    std::optional<AuditMode> chosen;
  };
  const std::vector<Case> cases = {
      {"second entry of one cell", {{0, 2}}, {WXK_DOWN, WXK_DOWN, WXK_RETURN}, AuditMode::Values},
      {"second entry without a value", {{0, 0}}, {WXK_DOWN, WXK_DOWN, WXK_RETURN}, AuditMode::Document},
      {"closed without a choice", {{0, 2}}, {WXK_ESCAPE}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::KeysForNextMenu menu(c.keys);
    EXPECT_EQ(OpenContext2(frame, c.cells, wxPoint(40, 40)), c.chosen);
    EXPECT_TRUE(menu.pressed()) << "the menu opened and took the keys";
  }
  testsupport::destroyAndWait(frame);
}

}  // namespace
