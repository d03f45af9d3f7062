// The audit menu and the "Audit Report" dialog: the report shown as text, the
// signed print document, and no report file left once the dialog has closed.
#include "gui/AuditFrame.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/cmndata.h>
#include <wx/gtk/print.h>
#include <wx/uiaction.h>

#include "support/Shell.h"
#include "support/TestEnv.h"
#include "support/gui/AuditReportFiles.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/output/PdfReaders.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/util/RunTemp.h"

using namespace orvath;
namespace fs = std::filesystem;

namespace {

std::string text(const char* s) { return s; }

/// The record grid's default columns.
const char* const kDefaultColumns[] = {"Date Time", "Device", "Water Activity", "Water Potential", "% M.C.", "Model",
                                "\xC2\xB0" "C", "Test Time", "User", "Type", "Sensor", "Mode", "Event",
                                "Annotation"};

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

constexpr double kLetterWidthPt = 612;

/// Prints the report of the shown dialog as a user does, into `pdf` on letter
/// paper in portrait: "Print Report" opens GTK's print dialog on its "Print to
/// File" printer with that file, its Print button is pressed once the printer is
/// ready, and the file is awaited until a PDF reader opens it whole.
void printToPdf(AuditFrame& frame, testsupport::ModalAnswers& answers, const std::string& pdf) {
  wxPrintData& data = frame.panel()->printData().GetPrintData();
  data.SetPrinterName("Print to File");
  data.SetPaperId(wxPAPER_LETTER);
  data.SetOrientation(wxPORTRAIT);
  data.ConvertToNative();
  GtkPrintSettings* settings = static_cast<wxGtkPrintNativeData*>(data.GetNativeData())->GetPrintConfig();
  const std::string uri = "file://" + pdf;
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri.c_str());
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");

  bool pressed = false;
  answers.whileShown([&](wxDialog&) {
    GtkWidget* print = nullptr;
    const bool ready = testsupport::pumpUntil([&] {
      GList* tops = gtk_window_list_toplevels();
      for (GList* t = tops; t; t = t->next)
        if (std::string(G_OBJECT_TYPE_NAME(t->data)) == "GtkPrintUnixDialog" &&
            gtk_widget_get_visible(GTK_WIDGET(t->data)))
          print = gtk_dialog_get_widget_for_response(GTK_DIALOG(t->data), GTK_RESPONSE_OK);
      g_list_free(tops);
      return print && gtk_widget_is_sensitive(print);
    });
    ASSERT_TRUE(ready) << "the print dialog shows with its printer ready";
    gtk_button_clicked(GTK_BUTTON(print));
    pressed = true;
  });
  testsupport::clickAt(frame.printButton(), wxPoint(5, 5));
  ASSERT_TRUE(pressed);
  EXPECT_TRUE(testsupport::pumpUntil([&] {
    return fs::exists(pdf) &&
           testsupport::runCommand("/usr/bin/pdfinfo " + testsupport::shellQuote(pdf) + " 2>&1").status == 0;
  })) << "the printed file " << pdf;
}

/// A record of every default column, each value with its import row; the values
/// hold no blank, as the meter's do, so no cell can wrap to a narrower column.
AuditReportData everyColumn() {
  AuditReportData d;
  AuditRecordData& r = d.auditData[0];
  r.current_data.row_id = 1;
  for (int i = 0; i < int(std::size(kDefaultColumns)); ++i) {
    d.colMap.push_back({kDefaultColumns[i], i + 1, i + 1});
    d.onlyCols.push_back(i);
    r.current_data.entry.push_back(i == 0 ? "400000000" : "value_" + std::to_string(i));
    r.audit_trail[kDefaultColumns[i]] = {EditRow{400000000, 1, i, text(kImportMarker), text("imported_value"),
                                          text("labuser"), text("DeviceSN:SN1")}};
  }
  r.onlyCols = d.onlyCols;
  return d;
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
  const AuditReportData d = everyColumn();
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
  std::string printHtml, printPath, shownHtml;
  const std::string pdf = testsupport::makeTestFolder("AuditPrint") + "/audit-print.pdf";
  answers.whileShown([&](wxDialog& d) {
    auto& frame = static_cast<AuditFrame&>(d);
    shownHtml = readAll(frame.panel()->reportFile());
    // A first print dialog: what it would print is read, then it is cancelled.
    answers.respond([&](wxDialog&) {
      printPath = frame.panel()->printFile();
      printHtml = readAll(printPath);
      return wxID_CANCEL;
    });
    testsupport::clickAt(frame.printButton(), wxPoint(5, 5));
    printToPdf(frame, answers, pdf);
    frame.EndModal(wxID_OK);
  });
  {
    AuditFrame frame(fixture(), nullptr);
    frame.ShowModal();
  }
  ASSERT_EQ(answers.shown().size(), 3u);
  EXPECT_EQ(answers.pending(), 0u);
  const std::string pdfText = outputtest::mustRun("/usr/bin/pdftotext " + testsupport::shellQuote(pdf) + " -");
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

// The report of every default column printed on letter paper in portrait: no box
// warns of a cut, and every column's name, the last column's value and the whole
// import line stand on the page, within its width.
TEST(AuditWindow, APrintedWideReportHoldsEveryColumnOnThePage) {
  testsupport::ModalAnswers answers;
  const std::string pdf = testsupport::makeTestFolder("AuditPrintWide") + "/audit-wide.pdf";
  answers.whileShown([&](wxDialog& d) {
    auto& frame = static_cast<AuditFrame&>(d);
    printToPdf(frame, answers, pdf);
    frame.EndModal(wxID_OK);
  });
  {
    AuditFrame frame(everyColumn(), nullptr);
    frame.ShowModal();
  }
  ASSERT_EQ(answers.shown().size(), 2u) << "only the report and the print dialog opened";
  EXPECT_EQ(outputtest::pdfInfo(pdf).pageSize, "612 x 792");
  double right = 0;
  for (const auto& w : outputtest::pdfWords(pdf)) right = std::max(right, w.xMax);
  EXPECT_LE(right, kLetterWidthPt) << "no text beyond the page's right edge";
  const std::string flat = outputtest::mustRun("/usr/bin/pdftotext " + testsupport::shellQuote(pdf) + " -");
  for (const char* column : kDefaultColumns) {
    SCOPED_TRACE(column);
    EXPECT_NE(flat.find(column), std::string::npos) << flat;
  }
  EXPECT_NE(flat.find("value_13"), std::string::npos) << "the last column's value";
  EXPECT_NE(flat.find("Annotation=imported_value"), std::string::npos) << "the import line whole\n" << flat;
  EXPECT_NE(flat.find("From Device: SN1"), std::string::npos) << flat;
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
