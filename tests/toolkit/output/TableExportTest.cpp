// Table exports: separated text, a one-sheet workbook and the landscape report.
#include "toolkit/output/TableExport.h"

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "support/TestEnv.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/output/PdfReaders.h"
#include "toolkit/output/XlsReaders.h"
#include "toolkit/util/AtomicFile.h"

using namespace vellkit;
using namespace outputtest;

namespace {

std::string exportPath(const std::string& name) { return testsupport::makeTestFolder("export") + "/" + name; }

// 2011-07-15 09:36:59 in the time base.
const std::int64_t kJuly15 = vellsecond::getVellSec({2011, 7, 15, 9, 36, 59});

// Two rows five hours apart: 09:36:59 plus 18000 s is 14:36:59, so one date falls before noon and
// one after, which exercises the AM/PM marker. The values mix a double and an integer in one
// column. Column 1 gets no style on purpose, so that its default width shows up in the sheet test.
TableExport dated() {
  TableExport t;
  t.labels = {"Date", "Device", "Value"};
  t.rows = {{kJuly15, std::string("M1"), 0.5}, {kJuly15 + 3600 * 5, std::string("M2"), std::int64_t{2}}};
  t.setCellStyle(0, "date", 120, "d MMM yyy H:mm:ss AM/PM");
  t.setCellStyle(2, "float", 60, "0.00");
  return t;
}

}  // namespace

TEST(TableExport, SeparatedTextQuotesOnlyWhatNeedsIt) {
  // A field is quoted only if it holds the separator, a quote or a line break (CR or LF), and
  // inner quotes are doubled; an empty string stays empty without quotes. The literal "\xC2\xB0"
  // "C" is split because C is a hex digit and would otherwise be read as part of the escape.
  const struct {
    const char* what;
    std::vector<CellValue> row;
    const char* csv;
  } cases[] = {
      {"plain text row", {std::string("alpha"), std::string("beta")}, "Name,Note\nalpha,beta\n"},
      {"separator", {std::string("a,b"), std::string("c")}, "Name,Note\n\"a,b\",c\n"},
      {"quote", {std::string("say \"hi\""), std::string("")}, "Name,Note\n\"say \"\"hi\"\"\",\n"},
      {"line breaks", {std::string("one\ntwo"), std::string("x\ry")}, "Name,Note\n\"one\ntwo\",\"x\ry\"\n"},
      {"numbers and UTF-8", {0.25, std::string("25 \xC2\xB0" "C")}, "Name,Note\n0.25,25 \xC2\xB0" "C\n"},
  };
  for (const auto& c : cases) {
    TableExport t;
    t.labels = {"Name", "Note"};
    t.rows = {c.row};
    const std::string file = exportPath("t.csv");
    t.genCSV(file);
    EXPECT_EQ(readFileBytes(file), c.csv) << c.what;
  }
  TableExport tabs;
  tabs.labels = {"A", "B"};
  tabs.rows = {{std::string("x,y"), std::string("p\tq")}};
  // Without the header only the data row is written. With tabs as separator the comma needs no
  // quotes, while the embedded tab does.
  tabs.writeHeader = false;
  const std::string file = exportPath("t.txt");
  tabs.genText(file);
  EXPECT_EQ(readFileBytes(file), "x,y\t\"p\tq\"\n");
}

TEST(TableExport, DatesBecomeTextWithoutChangingTheTable) {
  TableExport t = dated();
  // The export has to format dates on the side: if it replaced the numbers in rows by text, the
  // later workbook export could no longer write date cells.
  const auto before = t.rows;
  const std::string csv = exportPath("dates.csv");
  t.genCSV(csv);
  EXPECT_EQ(readFileBytes(csv),
            "Date,Device,Value\n15 Jul 2011 09:36:59 AM,M1,0.5\n15 Jul 2011 02:36:59 PM,M2,2\n");
  EXPECT_EQ(t.rows, before);

  // The same table still exports its dates as date cells afterwards.
  const std::string xls = exportPath("dates.xls");
  t.genExcel(xls);
  const auto book = readWithXlrd(xls);
  const auto& sh = book["sheets"][0];
  EXPECT_EQ(sh["name"], "Sheet 1");
  EXPECT_EQ(sh["rows"][1][0]["type"], 3);
  // Serial 40739 is 15 July 2011 in the 1900 date system, and the time is the fraction of a day:
  // 34619 s / 86400 is about 0.4007. Row 0 is the header, so the first data row is row 1.
  EXPECT_DOUBLE_EQ(sh["rows"][1][0]["value"].get<double>(), 40739.0 + (9 * 3600 + 36 * 60 + 59) / 86400.0);
  EXPECT_EQ(sh["rows"][1][2]["format"], "0.00");

  TableExport noFormat = t;
  // With its style entry gone, the date column has no format to be written with, and genCSV must
  // throw instead of writing the raw number.
  noFormat.cellStyles.erase(0);
  EXPECT_THROW(noFormat.genCSV(csv), FormatError);
}

TEST(TableExport, SheetHasLabelledColumnsFrozenHeaderAndWidths) {
  TableExport t = dated();
  t.rows[0] = {kJuly15, std::string("M1"), 0.5, std::string("beyond the labels")};
  t.vertSplit = 1;
  const std::string file = exportPath("sheet.xls");
  t.genExcel(file);
  const auto book = readWithXlrd(file);
  const auto& sh = book["sheets"][0];
  EXPECT_TRUE(sh["frozen"].get<bool>());
  EXPECT_EQ(sh["horz_split"], 1);
  EXPECT_EQ(sh["vert_split"], 1);
  // Widths are the styled widths times 37, for example 120 * 37 = 4440. Column 1 has no style and
  // falls back to 50.
  EXPECT_EQ(sh["widths"], nlohmann::json({{"0", 120 * 37}, {"1", 50 * 37}, {"2", 60 * 37}}));
  ASSERT_EQ(sh["rows"].size(), 3u);
  EXPECT_EQ(sh["rows"][0].size(), 3u);  // the fourth value has no label
  EXPECT_TRUE(sh["rows"][0][0]["bold"].get<bool>());
  EXPECT_EQ(sh["rows"][2][2]["value"], 2.0);

  TableExport bad = dated();
  // Column 2 is styled "float", so text in it is refused.
  bad.rows[1][2] = std::string("many");
  EXPECT_THROW(bad.genExcel(file), FormatError);
}

TEST(TableExport, ReportOfFortyRowsSpansLandscapePages) {
  TableExport t = dated();
  // Added to the two rows of dated(), these make forty. The labels M10 to M47 all have two digits,
  // so none is the beginning of another.
  for (int i = 0; i < 38; ++i) t.rows.push_back({kJuly15 + i, "M" + std::to_string(10 + i), 1.0 * i});
  ReportInfo info;
  info.dateStr = "15 Jul 2011";
  // The angle brackets here and the > and & in the constraint must reach the page literally; text
  // taken as markup would lose them.
  info.author = "Lab <North>";
  info.username = "labuser";
  info.constraints = {"Value > 3 & Device = M1"};
  const std::string file = exportPath("report.pdf");
  const int pages = t.genPdf(file, info);
  const PdfInfo pi = pdfInfo(file);
  // Points: 11 by 8.5 inches at 72 per inch, the long side horizontal.
  EXPECT_EQ(pi.pageSize, "792 x 612");
  EXPECT_EQ(pi.pages, pages);
  EXPECT_EQ(pi.title, kReportTitle);
  EXPECT_EQ(pi.author, kReportAuthor);
  ASSERT_GE(pages, 2);
  const auto text = pdfPages(file);
  // Fatal on a mismatch, because the loop below indexes text by page number.
  ASSERT_EQ(static_cast<int>(text.size()), pages);
  EXPECT_TRUE(std::regex_search(text[0], std::regex(R"(Created By:\s+Lab <North> \(labuser\))")));
  EXPECT_NE(text[0].find("Value > 3 & Device = M1"), std::string::npos);
  for (int p = 0; p < pages; ++p) {
    // The column labels have to be repeated on each page, not just the first.
    EXPECT_TRUE(std::regex_search(text[static_cast<std::size_t>(p)], std::regex(R"(Date\s+Device\s+Value)"))) << p;
    EXPECT_NE(text[static_cast<std::size_t>(p)].find("Page " + std::to_string(p + 1) + " of " + std::to_string(pages)),
              std::string::npos);
  }
  // Every row is printed once.
  std::string all;
  for (const auto& page : text) all += page;
  for (int i = 0; i < 38; ++i)
    EXPECT_NE(all.find("M" + std::to_string(10 + i) + " "), std::string::npos) << i;
  // "Page i of N" ends at 260 mm, 10 mm above the bottom edge.
  const auto words = pdfWords(file);
  int stamps = 0;
  // The match is centred on "of": the page number and "Page" lie before it, the total after it.
  // Hence the start at 2 and the bound i + 1.
  for (std::size_t i = 2; i + 1 < words.size(); ++i)
    if (words[i].text == "of" && words[i - 2].text == "Page") {
      ++stamps;
      // 260 mm is about 737 points, the right edge of the total.
      EXPECT_NEAR(words[i + 1].xMax, 260 * 72 / 25.4, 0.6);
      EXPECT_NEAR(words[i + 1].yMax, 612 - 10 * 72 / 25.4, 2.5);
    }
  // Without this count the loop would also pass if no stamp were found at all.
  EXPECT_EQ(stamps, pages);
}
