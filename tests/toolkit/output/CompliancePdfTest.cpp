// The compliance report PDF, read back with poppler's tools and qpdf.
#include "toolkit/output/CompliancePdf.h"

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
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

// The fourteen default columns in their default order, with texts as the grid
// shows them (raw meter numbers among them), the longer values in some records.
ComplianceReportInput defaultColumns(int records) {
  ComplianceReportInput in;
  in.labels = {"Date Time", "Device", "Water Activity", "Water Potential", "% M.C.", "Model", "\xC2\xB0" "C",
               "Test Time", "User", "Type", "Sensor", "Mode", "Event", "Annotation"};
  for (int i = 0; i < records; ++i) {
    const bool longer = i % 5 == 0;
    in.rows.push_back({fmt::format("2013-Feb-{:02d} {:02d}:{:02d}:00", 1 + i / 24 % 28, i % 24, i % 60),
                       fmt::format("SN{}", 4000 + i), fmt::format("0.{:04d}", 3000 + i),
                       longer ? "-28.2796995490785" : fmt::format("-{}.{:02d}", 20 + i % 9, i % 100),
                       i % 3 ? "" : "12.3456", i % 3 ? "" : "GAB", longer ? "24.5" : "25.01",
                       longer ? "3" : "300.0", longer ? "Administrator" : "Admin",
                       longer ? "Calibration" : "Normal", longer ? "Capacitance" : "Dew Pt.",
                       longer ? "Continuous" : "Single", i % 7 ? "" : "Event", "dry, then wet"});
  }
  in.footerText = kFooter;
  return in;
}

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
  double headerLeft = 0, nextHeaderLeft = 0, headerHeight = 0, titleHeight = 0;
  std::vector<double> repeatedLeft, rtlRight;
  for (const PdfWord& w : pdfWords(file)) {
    if (w.text == "Orvath") titleHeight = w.yMax - w.yMin;  // 8 point, never shrunk
    if (w.text == "DEVICE") headerLeft = w.xMin, headerHeight = w.yMax - w.yMin;
    if (w.text == "WATER" && nextHeaderLeft == 0) nextHeaderLeft = w.xMin;
    if (w.text == "M7") repeatedLeft.push_back(w.xMin);
    if (w.text == "\xD7\xA9") rtlRight.push_back(w.xMax);  // its first letter, the rightmost
  }
  ASSERT_GT(headerLeft, 0);
  ASSERT_GT(nextHeaderLeft, headerLeft);
  ASSERT_EQ(repeatedLeft.size(), 4u);
  ASSERT_EQ(rtlRight.size(), 2u);
  for (double x : repeatedLeft) EXPECT_NEAR(x, headerLeft, 0.5);
  // The cell ends one padding before the next column's text, which starts one
  // padding after it; a table too wide for the frame is set smaller, padding and
  // all, in the ratio of its 6-point type on the page to 6 points.
  ASSERT_GT(titleHeight, 0);
  const double scale = headerHeight / titleHeight * 8 / 6;
  EXPECT_LE(scale, 1.001);
  for (double x : rtlRight) EXPECT_NEAR(x, nextHeaderLeft - 12 * scale, 0.5);
}

// Every cell of the default columns keeps its text on one line: each record's
// first row reads back as one line of its cells, the header as one line of the
// labels on every page, and nothing lies beyond the margins.
TEST(CompliancePdf, DefaultColumnsKeepEveryCellOnOneLine) {
  const ComplianceReportInput in = defaultColumns(300);
  const std::string file = pdfPath("default-columns.pdf");
  const int pages = SavePDF(file, in);
  const auto words = pdfWords(file);
  const auto lines = pdfLines(words);
  ASSERT_EQ(static_cast<int>(lines.size()), pages + 1);

  std::string header;
  for (std::size_t c = 0; c < kReportMainColumns; ++c) {
    std::string label = in.labels[c];
    std::transform(label.begin(), label.end(), label.begin(), [](unsigned char ch) { return std::toupper(ch); });
    header += (c ? " " : "") + label;
  }
  std::map<std::string, int> seen;
  for (int p = 1; p <= pages; ++p) {
    const auto& onPage = lines[static_cast<std::size_t>(p)];
    EXPECT_EQ(std::count(onPage.begin(), onPage.end(), header), 1) << "page " << p;
    for (const std::string& line : onPage) ++seen[line];
  }
  int split = 0;
  for (const auto& row : in.rows) {
    std::string line;
    for (std::size_t c = 0; c < kReportMainColumns; ++c)
      if (!row[c].empty()) line += (line.empty() ? "" : " ") + row[c];
    if (seen[line] != 1) ++split;
    EXPECT_EQ(seen[line], 1) << line;
    if (split > 5) break;  // the first few tell the fault
  }
  for (const PdfWord& w : words) {
    EXPECT_GE(w.xMin, 21.6 - 0.5) << w.text;
    EXPECT_LE(w.xMax, 612 - 21.6 + 0.5) << w.text;
  }
}

// A long text moved among the table's columns: the table is set at its smallest
// size and that column wraps at its blanks; no word is broken and the other
// cells keep their lines.
TEST(CompliancePdf, LongTextInATableColumnWrapsAtBlanksOnly) {
  ComplianceReportInput in = defaultColumns(20);
  std::string note;
  for (int i = 0; i < 60; ++i) note += (i ? " " : "") + fmt::format("word{}", i);
  for (auto& row : in.rows) std::swap(row[12], row[13]), row[12] = note;  // Annotation in Event's place
  std::swap(in.labels[12], in.labels[13]);
  const std::string file = pdfPath("long-text.pdf");
  SavePDF(file, in);
  const auto words = pdfWords(file);
  std::map<std::string, int> counted;
  for (const PdfWord& w : words) {
    ++counted[w.text];
    EXPECT_LE(w.xMax, 612 - 21.6 + 0.5) << w.text;
  }
  for (int i = 0; i < 60; ++i) EXPECT_EQ(counted[fmt::format("word{}", i)], 20) << i;
  std::map<std::string, int> seen;
  const auto lines = pdfLines(words);
  for (const auto& page : lines)
    for (const std::string& line : page) ++seen[line];
  for (const auto& row : in.rows) {
    // The first line of the row: the cells before the long text, then its first words.
    std::string start;
    for (std::size_t c = 0; c < 12; ++c)
      if (!row[c].empty()) start += (start.empty() ? "" : " ") + row[c];
    bool found = false;
    for (const auto& [line, n] : seen)
      if (line.rfind(start + " word0 ", 0) == 0) found = true;
    EXPECT_TRUE(found) << start;
  }
}

// How a table wider than its frame is fitted: set smaller as a whole down to the
// smallest scale, then its widest columns narrow to their longest words, then it
// is set smaller again.
TEST(CompliancePdf, ShrinkingFitsTheFrame) {
  const struct {
    const char* what;
    std::vector<double> natural, longest;
    double frame;
    std::vector<double> widths;
    double scale;
  } cases[] = {
      {"fits", {100, 200}, {50, 50}, 400, {100, 200}, 1},
      {"a little too wide", {100, 200}, {50, 50}, 285, {100, 200}, 0.95},
      {"the widest column narrows", {100, 400}, {50, 50}, 200, {100, 300}, 0.5},
      {"both narrow alike", {300, 400}, {50, 50}, 200, {200, 200}, 0.5},
      {"never below the longest word", {300, 400}, {250, 250}, 200, {250, 250}, 0.4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const pdf::ShrunkTable t = pdf::shrinkTable(c.natural, c.longest, c.frame, 0.5);
    ASSERT_EQ(t.widths.size(), c.widths.size());
    for (std::size_t i = 0; i < c.widths.size(); ++i) EXPECT_NEAR(t.widths[i], c.widths[i], 1e-6) << i;
    EXPECT_NEAR(t.scale, c.scale, 1e-9);
  }
}
