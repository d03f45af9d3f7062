// The compliance report PDF, read back with poppler's tools and qpdf.
#include "toolkit/output/CompliancePdf.h"

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestEnv.h"
#include "toolkit/output/PdfReaders.h"
#include "toolkit/util/AtomicFile.h"

using namespace vellkit;
using namespace outputtest;

namespace {

const char* kFooter =
    "Printed By labuser @ 15 Jul 2011 09:36 AM \n\n Signed________________________________________  Date "
    "________ Verified________________________________________  Date ________";

// Fourteen columns as the grid shows them (Annotation is an extra field), plus two more.
ComplianceReportInput fixture(int records) {
  ComplianceReportInput in;
  in.labels = {"Date Time", "Device", "Water Activity", "Water Potential", "% M.C.", "Model",
               "\xC2\xB0" "C", "Test Time", "User", "Type", "Sensor", "Mode", "Event",
               "Zeta", "Annotation", "Batch"};
  for (int i = 0; i < records; ++i) {
    const std::string n = std::to_string(1000 + i);
    // Some records have long annotations, so the records differ in height.
    const std::string note = i % 7 == 3 ? "note" + n + " " + std::string(400, 'w') : "note" + n;
    in.rows.push_back({"15 Jul 2011 09:36 AM", "M" + n, "0.8123", "-28.12", "12.5", "GAB", "25.01", "300.0",
                       "labuser", "Sample", "Capacitance", "Normal", "", i % 2 ? "z" + n : "", note,
                       i % 3 ? "" : "b" + n});
  }
  in.footerText = kFooter;
  return in;
}

std::string pdfPath(const std::string& name) { return testsupport::makeTestFolder("pdf") + "/" + name; }

}  // namespace

TEST(CompliancePdf, RecordsNeverSplitAndEveryPageHasHeaderAndStamps) {
  const std::string file = pdfPath("report.pdf");
  ComplianceReportInput in = fixture(60);
  in.filterTexts = {"Water Activity > 0.5", "Annotation contains <&>"};
  const int pages = SavePDF(file, in);

  const PdfInfo info = pdfInfo(file);
  EXPECT_EQ(info.pageSize, "612 x 792");
  EXPECT_EQ(info.pages, pages);
  ASSERT_GE(pages, 3);

  const auto text = pdfPages(file);
  ASSERT_EQ(static_cast<int>(text.size()), pages);
  // (pdftotext shows runs of blanks by position, so blanks are matched loosely.)
  EXPECT_TRUE(std::regex_search(text[0], std::regex(R"(^\s*Orvath Report\s+\(60 Records\))")));
  EXPECT_NE(text[0].find("Annotation contains <&>"), std::string::npos);  // escaped, printed literally
  const std::regex headerRow(R"(DATE TIME\s+DEVICE\s+WATER ACTIVITY\s+WATER POTENTIAL\s+% M\.C\.\s+MODEL\s+°C\s+TEST TIME\s+USER\s+TYPE\s+SENSOR\s+MODE\s+EVENT)");
  const std::regex mainToken(R"(\bM(1\d\d\d)\b)"), extraToken(R"(note(1\d\d\d))");
  std::map<std::string, int> mainPage, extraPage;
  for (int p = 0; p < pages; ++p) {
    const std::string& t = text[static_cast<std::size_t>(p)];
    SCOPED_TRACE(testing::Message() << "page " << p + 1);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(t, m, headerRow));
    if (p > 0) {
      // Nothing but the header comes before the first record on a later page.
      EXPECT_EQ(t.substr(0, static_cast<std::size_t>(m.position(0))).find_first_not_of(" \n"), std::string::npos);
    }
    EXPECT_NE(t.find("page " + std::to_string(p + 1) + " of " + std::to_string(pages)), std::string::npos);
    for (std::sregex_iterator it(t.begin(), t.end(), mainToken), end; it != end; ++it)
      mainPage[(*it)[1]] = p;
    for (std::sregex_iterator it(t.begin(), t.end(), extraToken), end; it != end; ++it)
      extraPage[(*it)[1]] = p;
  }
  ASSERT_EQ(mainPage.size(), 60u);
  EXPECT_EQ(mainPage, extraPage);  // each record's two rows on one page
  // The marker column is not part of the input; the footer is printed once, at the end.
  EXPECT_TRUE(std::regex_search(
      text.back(), std::regex(R"(Printed By labuser @ 15 Jul 2011 09:36 AM\s+Signed_{40}\s+Date _{8} Verified_{40}\s+Date _{8})")));

  // Stamps end at 200 mm; the code is the same on every page.
  std::set<std::string> codes;
  int stampedPages = 0;
  const auto words = pdfWords(file);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const PdfWord& w = words[i];
    if (w.text == "of" && i >= 2 && words[i - 2].text == "page") {
      ++stampedPages;
      EXPECT_NEAR(words[i + 1].xMax, 566.93, 0.6);
      EXPECT_NEAR(words[i + 1].yMax, 792 - 20 * 72 / 25.4, 2.5);
    }
    if (std::regex_match(w.text, std::regex("[0-9A-F]{32}\\$qvmrt")) || std::regex_match(w.text, std::regex("[0-9A-F]{32}"))) {
      codes.insert(w.text);
      EXPECT_NEAR(w.xMax, 566.93, 0.6);
    }
  }
  EXPECT_EQ(stampedPages, pages);
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(*codes.begin(), buildComplianceReport(in).pageCode);
}

TEST(CompliancePdf, PageCodeFollowsTheTableContent) {
  const ComplianceReportInput in = fixture(5);
  const std::string code = buildComplianceReport(in).pageCode;
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9A-F]{32}"))) << code;
  EXPECT_EQ(buildComplianceReport(in).pageCode, code);

  const struct {
    int row, col;
  } changes[] = {{0, 0}, {4, 12}, {2, 14}, {3, 15}};
  for (const auto& c : changes) {
    ComplianceReportInput changed = in;
    changed.rows[static_cast<std::size_t>(c.row)][static_cast<std::size_t>(c.col)] += "x";
    EXPECT_NE(buildComplianceReport(changed).pageCode, code) << c.row << "," << c.col;
  }
  ComplianceReportInput relabelled = in;
  relabelled.labels[1] = "Meter";
  EXPECT_NE(buildComplianceReport(relabelled).pageCode, code);
  // The filters and the footer are not table content.
  ComplianceReportInput filtered = in;
  filtered.filterTexts = {"x"};
  filtered.footerText = "other";
  EXPECT_EQ(buildComplianceReport(filtered).pageCode, code);
}

TEST(CompliancePdf, ExtraRowsSortLabelsAndEscape) {
  const struct {
    std::vector<std::pair<std::string, std::string>> pairs;
    const char* markup;
  } cases[] = {
      {{{"b", "2"}, {"a", "1"}}, "<b>a:</b> <i>1</i>, <b>b:</b> <i>2</i>"},
      {{{"Zeta", "z"}, {"Annotation", ""}, {"batch", "x"}}, "<b>Zeta:</b> <i>z</i>, <b>batch:</b> <i>x</i>"},
      {{{"a", ""}}, ""},
      {{}, ""},
      {{{"A<B", "x & y > z"}}, "<b>A&lt;B:</b> <i>x &amp; y &gt; z</i>"},
  };
  for (const auto& c : cases) EXPECT_EQ(DictToText(c.pairs), c.markup);

  ComplianceReportInput narrow;
  narrow.labels = {"Device", "User"};
  narrow.rows = {{"M1", "u"}, {"M2", "v"}};
  const auto report = buildComplianceReport(narrow);
  ASSERT_EQ(report.tableRows.size(), 5u);
  EXPECT_EQ(report.tableRows[0].cells.size(), 2u);
  EXPECT_EQ(report.tableRows[0].cells[0].text, "DEVICE");
  EXPECT_TRUE(report.tableRows[2].spanAll);
  EXPECT_EQ(report.tableRows[2].cells[0].text, "");  // an empty second row, still there
  // Record 1 tinted, record 2 white; each second row darker by 0.95.
  const pdf::Colour tint = HexToPct(0xEDF4F5);
  EXPECT_EQ(*report.tableRows[1].background, tint);
  EXPECT_EQ(*report.tableRows[3].background, pdf::kWhite);
  EXPECT_DOUBLE_EQ(report.tableRows[2].background->g, tint.g * 0.95);
  EXPECT_DOUBLE_EQ(report.tableRows[4].background->r, 0.95);
}

TEST(CompliancePdf, ColoursAndLinesInThePageStreams) {
  const std::string file = pdfPath("colours.pdf");
  SavePDF(file, fixture(4));
  const std::string qdf = uncompressedPdf(file);
  const struct {
    const char* what;
    const char* op;
  } expected[] = {
      {"header background 168,191,212", "0.658824 0.74902 0.831373 rg"},
      {"record tint 237,244,245", "0.929412 0.956863 0.960784 rg"},
      {"tinted second row x 0.95", "0.882941 0.909020 0.912745 rg"},
      {"white record", "1 1 1 rg"},
      {"white second row x 0.95", "0.95 0.95 0.95 rg"},
      {"line colour 74,114,170", "0.290196 0.447059 0.666667 RG"},
      {"grid lines", "0.25 w"},
      {"header and record boxes", "1.25 w"},
  };
  for (const auto& e : expected) {
    // cairo drops trailing zeros; compare the operator with them dropped as well.
    std::string op = std::regex_replace(e.op, std::regex("(\\.\\d*?)0+ "), "$1 ");
    op = std::regex_replace(op, std::regex("\\. "), " ");
    EXPECT_NE(qdf.find(op), std::string::npos) << e.what << ": " << op;
  }
}

TEST(CompliancePdf, NoFiltersGiveOneSmallEmptyLine) {
  const std::string file = pdfPath("nofilter.pdf");
  ComplianceReportInput in = fixture(2);
  SavePDF(file, in);
  const auto text = pdfPages(file);
  ASSERT_EQ(text.size(), 1u);
  // The title, then nothing but blanks down to the table's header row.
  EXPECT_TRUE(std::regex_search(text[0], std::regex("^\\s*Orvath Report\\s+\\(2 Records\\)(\\s|\xC2\xA0)*DATE TIME")))
      << text[0];
}

TEST(CompliancePdf, WideTableIsScaledIntoTheFrame) {
  ComplianceReportInput in;
  for (int c = 0; c < 13; ++c) in.labels.push_back("Column" + std::to_string(c));
  std::vector<std::string> row;
  for (int c = 0; c < 13; ++c) row.push_back("wide" + std::to_string(c) + "-" + std::string(40, 'q'));
  in.rows = {row};
  const std::string file = pdfPath("wide.pdf");
  SavePDF(file, in);
  double right = 0;
  std::string all;
  for (const PdfWord& w : pdfWords(file)) {
    right = std::max(right, w.xMax);
    all += w.text;
  }
  EXPECT_LE(right, 612 - 21.6 + 0.5);  // nothing beyond the right margin
  for (int c = 0; c < 13; ++c) EXPECT_NE(all.find("wide" + std::to_string(c) + "-"), std::string::npos) << c;
}

TEST(CompliancePdf, RecordTallerThanAPageIsAnErrorNamingIt) {
  ComplianceReportInput in = fixture(3);
  std::string huge;
  for (int i = 0; i < 2500; ++i) huge += "word" + std::to_string(i) + " ";
  in.rows[1][14] = huge;  // the annotation of record 2, in its second row
  const std::string file = pdfPath("tall.pdf");
  writeFileAtomic(file, "old");
  try {
    SavePDF(file, in);
    ADD_FAILURE() << "no error";
  } catch (const VellError& e) {
    EXPECT_NE(std::string(e.what()).find("Record 2 (15 Jul 2011 09:36 AM)"), std::string::npos) << e.what();
  }
  EXPECT_EQ(readFileBytes(file), "old");
}

TEST(CompliancePdf, RepeatedAndRightToLeftTextsKeepTheirPlaces) {
  // A wide header keeps the second column wider than its values: a repeated
  // left-to-right value starts at the cell's left edge every time, a
  // right-to-left one ends at its right edge, as pango aligns it.
  ComplianceReportInput in = fixture(6);
  in.labels[1] = "Device of the measurement";
  const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";  // "shalom", read letter by letter
  for (std::size_t r = 0; r < in.rows.size(); ++r) in.rows[r][1] = r % 3 == 1 ? hebrew : "M7";
  const std::string file = pdfPath("places.pdf");
  SavePDF(file, in);
  double headerLeft = 0, nextHeaderLeft = 0;
  std::vector<double> repeatedLeft, rtlRight;
  for (const PdfWord& w : pdfWords(file)) {
    if (w.text == "DEVICE") headerLeft = w.xMin;
    if (w.text == "WATER" && nextHeaderLeft == 0) nextHeaderLeft = w.xMin;
    if (w.text == "M7") repeatedLeft.push_back(w.xMin);
    if (w.text == "\xD7\xA9") rtlRight.push_back(w.xMax);  // its first letter, the rightmost
  }
  ASSERT_GT(headerLeft, 0);
  ASSERT_GT(nextHeaderLeft, headerLeft);
  ASSERT_EQ(repeatedLeft.size(), 4u);
  ASSERT_EQ(rtlRight.size(), 2u);
  for (double x : repeatedLeft) EXPECT_NEAR(x, headerLeft, 0.5);
  // The cell ends one padding before the next column's text, which starts one padding after it.
  for (double x : rtlRight) EXPECT_NEAR(x, nextHeaderLeft - 12, 0.5);
}
