// Workbooks written by the spreadsheet writer, read back with FreeXL and xlrd.
#include "toolkit/output/SpreadsheetWriter.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "support/PrintCapture.h"
#include "support/Shell.h"
#include "support/StatusRecorder.h"
#include "support/TestEnv.h"
#include "toolkit/locale/VellLocale.h"
#include "toolkit/locale/RegionalFormats.h"
#include "toolkit/output/XlsReaders.h"
#include "toolkit/util/AtomicFile.h"

using namespace vellkit;
using outputtest::readWithFreeXL;
using outputtest::readWithXlrd;
using vellkit::xls::kMaxTextLength;

namespace {

// The first entry of the data is the column's heading, not a value, so the value at index 1 lands
// in row 1 of the sheet. A width left out stays unset, and the column then keeps the default
// width.
ExcelColumn column(std::vector<CellValue> data, std::string type,
                   std::optional<std::string> numFormat = std::nullopt,
                   std::optional<double> width = std::nullopt) {
  ExcelColumn c;
  c.columnData = std::move(data);
  c.cellType = std::move(type);
  c.cellStyle = txtStyleWithFormat(numFormat);
  c.cellWidth = width;
  return c;
}

ExcelColumn withFont(ExcelColumn c, std::string font) {
  c.cellStyle.fontName = std::move(font);
  return c;
}

// The count is of copies, not bytes: 255 copies of a three-byte UTF-8 character give 255
// characters in 765 bytes. The tests of the length limits rely on that difference.
std::string repeated(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// A language object of the given code for the life of the object (no catalogue).
class ScopedLanguage {
 public:
  // The language code is set on the finished object before it is installed, so the writer meets it
  // from the first call on. The store finds nothing and drops what is written, which keeps stored
  // settings out of the tests.
  explicit ScopedLanguage(const std::string& code) {
    struct NoStore : LocaleStore {
      std::optional<std::string> Read(std::string_view) override { return std::nullopt; }
      void Write(std::string_view, std::string_view) override {}
      void Remove(std::string_view) override {}
    };
    auto locale = std::make_unique<VellLocale>(std::make_unique<NoStore>(), "");
    locale->language_code = code;
    setVellLocaleForTest(std::move(locale));
  }
  // This clears the installed object rather than bringing back an earlier one, so two of these
  // must not be nested: the end of the inner one would leave the outer one without its language.
  ~ScopedLanguage() { setVellLocaleForTest(nullptr); }
};

std::string path(const std::string& name) { return testsupport::makeTestFolder("xls") + "/" + name; }

// Three columns of each type, with the values that need care.
ExcelSheet sampleSheet() {
  // The columns hold 10, 5 and 6 entries, headings included, so the sheet is as long as the first
  // column and the others end early. Several tests count on these exact rows; a value put in
  // between shifts their expectations and the pinned digests.
  ExcelSheet s;
  s.name = "OrvathReport";
  // Blanks around a number are accepted, so " 2.5 " becomes the number 2.5. The texts "nan" and
  // "inf" stay texts, although common number parsers would take them, and "1,5" depends on the
  // language in force.
  s.columns.push_back(column({std::string("Record"), std::string("1"), std::string(" 2.5 "),
                              std::string("***"), std::string("nan"), std::string("inf"),
                              std::int64_t{7}, 0.25, std::string("1,5"), CellNull{}},
                             "float", "0", 8.43));
  // Dates are whole seconds from the start of 2000, given as an integer, as text or as a double
  // without a fraction. 86399 is the last second of the first day.
  s.columns.push_back(column({std::string("Date/Time"), std::int64_t{0}, std::int64_t{86399},
                              std::string("3600"), 31536000.0},
                             "date", default_num_format_str, 20.86));
  s.columns.push_back(column({std::string("Annotation"), std::string("plain"),
                              std::string("\xC2\xB0" "C & <b>"), std::string("bad \xFF\xFE bytes"),
                              std::string("\xE6\x97\xA5\xE6\x9C\xAC"), std::string("")},
                             "text"));
  return s;
}

}  // namespace

TEST(SpreadsheetWriter, CellsReadBackWithTheirTypesInFreeXL) {
  // The language is fixed because "1,5" is expected to stay text here; under a language with a
  // decimal comma it would become the number 1.5 and also vanish from the log.
  ScopedLanguage english("en");
  testsupport::PrintCapture printed;
  const std::string file = path("cells.xls");
  ASSERT_TRUE(BuildExcelFile(file, {sampleSheet()}));
  const auto sheets = readWithFreeXL(file);
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].name, "OrvathReport");
  const auto& rows = sheets[0].rows;
  // Ten rows come from the longest column. The check stops the test on a mismatch, since the loop
  // below indexes the rows directly.
  ASSERT_EQ(rows.size(), 10u);

  // Row 0 is the heading row. For a number the text field is not looked at, and for a text the
  // value field is not, so those are just fillers.
  const struct {
    int row, col;
    bool number;
    const char* text;
    double value;
  } expected[] = {
      {0, 0, false, "Record", 0},      {1, 0, true, "", 1},
      {2, 0, true, "", 2.5},           {3, 0, false, "***", 0},
      {4, 0, false, "nan", 0},         {5, 0, false, "inf", 0},
      {6, 0, true, "", 7},             {7, 0, true, "", 0.25},
      {8, 0, false, "1,5", 0},         {9, 0, false, "", 0},
      {0, 2, false, "Annotation", 0},  {2, 2, false, "\xC2\xB0" "C & <b>", 0},
      {3, 2, false, "???", 0},         {4, 2, false, "\xE6\x97\xA5\xE6\x9C\xAC", 0},
  };
  for (const auto& e : expected) {
    const auto& cell = rows[static_cast<std::size_t>(e.row)][static_cast<std::size_t>(e.col)];
    SCOPED_TRACE(testing::Message() << "row " << e.row << " col " << e.col);
    if (e.number) {
      // FreeXL may report a stored number as an integer or as a double, so both types pass and
      // only the value has to match exactly.
      EXPECT_TRUE(cell.type == FREEXL_CELL_DOUBLE || cell.type == FREEXL_CELL_INT) << cell.type;
      EXPECT_DOUBLE_EQ(cell.number, e.value);
    } else {
      // A cell without content is accepted only where the expected text is empty, as at row 9 of
      // the first column; a lost text elsewhere still fails.
      EXPECT_TRUE(cell.type == FREEXL_CELL_SST_TEXT || cell.type == FREEXL_CELL_TEXT ||
                  (cell.type == FREEXL_CELL_NULL && std::string(e.text).empty()))
          << cell.type;
      EXPECT_EQ(cell.text, e.text);
    }
  }
  // Date cells carry the date-time they stand for.
  EXPECT_EQ(rows[1][1].type, FREEXL_CELL_DATETIME);
  EXPECT_EQ(rows[1][1].text, "2000-01-01 00:00:00");
  EXPECT_EQ(rows[2][1].text, "2000-01-01 23:59:59");
  EXPECT_EQ(rows[3][1].text, "2000-01-01 01:00:00");
  // 31536000 seconds are 365 days, and as 2000 is a leap year they end on 31 December, not on the
  // first day of 2001.
  EXPECT_EQ(rows[4][1].text, "2000-12-31 00:00:00");
  // Values that are no number are logged as they are.
  const std::vector<std::string> logged = {"***(-1) is not a float", "nan(-1) is not a float",
                                           "inf(-1) is not a float", "1,5(-1) is not a float"};
  // The whole log is compared, in row order, so it also proves what is not logged: the heading
  // "Record", the blank cell, and anything in the date and text columns.
  EXPECT_EQ(printed.lines, logged);
}

TEST(SpreadsheetWriter, FormattingReadsBackInXlrd) {
  testsupport::PrintCapture quiet;
  const std::string file = path("formats.xls");
  ASSERT_TRUE(BuildExcelFile(file, {sampleSheet()}));
  const auto book = readWithXlrd(file);
  ASSERT_EQ(book["sheets"].size(), 1u);
  const auto& sh = book["sheets"][0];
  EXPECT_TRUE(sh["frozen"].get<bool>());
  EXPECT_EQ(sh["horz_split"], 1);
  // Only the heading row is frozen; no column is.
  EXPECT_EQ(sh["vert_split"], 0);
  // 8.43 and 20.86 characters at 300 units; the column without a width keeps the default.
  EXPECT_EQ(sh["widths"], nlohmann::json({{"0", 2529}, {"1", 6258}}));

  const auto& header = sh["rows"][0][1];
  EXPECT_EQ(header["font"], "Arial");
  EXPECT_TRUE(header["bold"].get<bool>());
  EXPECT_EQ(header["borders"], nlohmann::json({1, 1, 1, 1}));
  EXPECT_EQ(header["align"], nlohmann::json({2, 1, 1}));  // centred both ways, wrapped
  EXPECT_EQ(header["pattern"], nlohmann::json({1, 0x16, 0x0A}));

  const auto& date0 = sh["rows"][1][1];
  EXPECT_EQ(date0["type"], 3);  // a date cell
  // 36526 is the serial day number of 2000-01-01 in the spreadsheet's 1900 date system, so second
  // 0 must give it without a fraction.
  EXPECT_DOUBLE_EQ(date0["value"].get<double>(), 36526.0);
  EXPECT_EQ(date0["format"], "d MMM yyy H:mm:ss AM/PM");
  EXPECT_FALSE(date0["bold"].get<bool>());
  EXPECT_EQ(date0["borders"], nlohmann::json({1, 1, 0, 0}));
  EXPECT_EQ(date0["align"], nlohmann::json({2, 1, 1}));
  // Pattern 0 means no fill, so the two colour entries after it have no effect and are not
  // compared.
  EXPECT_EQ(date0["pattern"][0], 0);
  // Seconds become a fraction of a day: 86399 / 86400 is added to the day number, which stays just
  // short of 36527.
  EXPECT_DOUBLE_EQ(sh["rows"][2][1]["value"].get<double>(), 36526.0 + 86399.0 / 86400.0);

  const auto& stars = sh["rows"][3][0];
  EXPECT_EQ(stars["type"], 1);  // text, in the column's style
  EXPECT_EQ(stars["value"], "***");
  // A text that failed to convert still carries the number format of its column, so only its type
  // tells it from its neighbours.
  EXPECT_EQ(stars["format"], "0");
  // xlrd's type 2 is a number: the text "1" was converted, not stored as typed.
  EXPECT_EQ(sh["rows"][1][0]["type"], 2);
  EXPECT_EQ(sh["rows"][1][2]["format"], "General");
}

TEST(SpreadsheetWriter, DecimalCommaReadsOnlyInACommaLanguage) {
  testsupport::PrintCapture quiet;
  for (const char* code : {"en", "de"}) {
    ScopedLanguage language(code);
    ExcelSheet s;
    s.name = "S";
    // The first entry is the heading, so "1,5" is read back from row 1 and "2.25" from row 2.
    s.columns.push_back(column({std::string("v"), std::string("1,5"), std::string("2.25")}, "float"));
    const std::string file = path(std::string("comma-") + code + ".xls");
    ASSERT_TRUE(BuildExcelFile(file, {s}));
    // The rows are copied out of the result, so they stay usable after the full list of sheets is
    // gone.
    const auto rows = readWithFreeXL(file)[0].rows;
    SCOPED_TRACE(code);
    if (std::string(code) == "de") {
      EXPECT_EQ(rows[1][0].type, FREEXL_CELL_DOUBLE);
      EXPECT_DOUBLE_EQ(rows[1][0].number, 1.5);
    } else {
      EXPECT_EQ(rows[1][0].text, "1,5");
    }
    // The decimal point is read in both languages; a comma language adds a way to write numbers
    // and takes none away.
    EXPECT_DOUBLE_EQ(rows[2][0].number, 2.25);
  }
}

TEST(SpreadsheetWriter, ProgressOfThreeSheets) {
  testsupport::StatusRecorder status;
  std::vector<ExcelSheet> sheets;
  for (const char* name : {"First", "Second", "Third"}) {
    ExcelSheet s;
    s.name = name;
    s.columns.push_back(column({std::string("h"), std::string("v")}, "text"));
    sheets.push_back(s);
  }
  const std::string file = path("three.xls");
  ASSERT_TRUE(BuildExcelFile(file, sheets));
  // The sheets share the first 95 percent evenly: the second starts at 95 / 3 = 31.67 and the
  // third at 63.33. Writing begins at 95, and the closing "Ready" sets the bar back to 0.
  const struct {
    double percent;
    const char* text;
  } expected[] = {{0, "Adding Sheet \"First\"..."},  {31.67, "Adding Sheet \"Second\"..."},
                  {63.33, "Adding Sheet \"Third\"..."}, {95, "Writing file..."},
                  {100, "Cleaning up..."},            {0, "Ready"}};
  ASSERT_EQ(status.messages.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    // The expected percentages are rounded to two decimals, so 31.67 stands for 31.666..., a
    // difference of about 0.0033 that the tolerance has to cover.
    EXPECT_NEAR(status.messages[i].percent, expected[i].percent, 0.005) << i;
    EXPECT_EQ(status.messages[i].text, expected[i].text) << i;
  }
  // A small workbook's stream is padded out of the compound file's mini stream.
  EXPECT_GE(readFileBytes(file).size(), 512u + 4096u);
  std::vector<std::string> names;
  for (const auto& s : readWithFreeXL(file)) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"First", "Second", "Third"}));
}

TEST(SpreadsheetWriter, LongTextsSpanContinueRecordsIntact) {
  // Texts longer than one record, 8-bit and 16-bit, and enough short ones to need
  // several continuation records and index buckets.
  std::vector<std::string> texts = {"Text", std::string(9000, 'a')};
  std::string wide;
  for (int i = 0; i < 5000; ++i) wide += "\xE6\x97\xA5";  // U+65E5
  // These 5,003 characters take two bytes each, 10,006 bytes in all, which is more than the 8,224
  // bytes a single record can hold but still fits into two.
  texts.push_back(wide + "end");
  texts.push_back(std::string(8219, 'b'));  // ends right at a record boundary
  // The accented letter is two bytes in UTF-8 but one in Latin-1, so the whole text can be stored
  // with one byte per character.
  texts.push_back("\xC3\xA9" + std::string(6000, 'x'));  // Latin-1, written 8-bit
  // The dash lies outside Latin-1 and forces 16-bit storage, and the running number makes the
  // 3,000 texts distinct, so none of them can share an entry.
  for (int i = 0; i < 3000; ++i) texts.push_back("row " + std::to_string(i) + " \xE2\x80\x94 text");
  // The cells are copied before the two longest texts are appended below. That order keeps those
  // texts out of the sheet FreeXL reads.
  const std::vector<CellValue> data(texts.begin(), texts.end());
  ExcelSheet s;
  s.name = "Long";
  s.columns.push_back(column(data, "text"));
  const std::string file = path("long.xls");
  ASSERT_TRUE(BuildExcelFile(file, {s}));

  const auto rows = readWithFreeXL(file)[0].rows;
  ASSERT_EQ(rows.size(), data.size());
  // FreeXL (1.0.6) gives up on a text spread over more than two records, so the
  // longest texts are left to xlrd below.
  for (std::size_t r = 0; r < data.size(); ++r)
    ASSERT_EQ(rows[r][0].text, texts[r]) << "FreeXL row " << r;
  ExcelSheet longest;
  longest.name = "Longest";
  // At one byte per character this text needs about four records; the next, with 60,000 bytes,
  // needs about eight. Both go well past the two records FreeXL copes with.
  texts.push_back(std::string(kMaxTextLength, 'z'));
  texts.push_back(wide + wide + wide + wide + wide + wide);  // 30,000 16-bit characters
  longest.columns.push_back(column(std::vector<CellValue>(texts.begin(), texts.end()), "text"));
  ASSERT_TRUE(BuildExcelFile(file, {longest}));
  const auto book = readWithXlrd(file);
  const auto& xrows = book["sheets"][0]["rows"];
  ASSERT_EQ(xrows.size(), texts.size());
  for (std::size_t r = 0; r < texts.size(); ++r)
    ASSERT_EQ(xrows[r][0]["value"].get<std::string>(), texts[r]) << "xlrd row " << r;
}

namespace {

// The digest has 32 bytes, giving 64 lower-case digits with the high half of each byte first. The
// bytes are unsigned, so the shift yields an index from 0 to 15.
std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) out += {hex[digest[i] >> 4], hex[digest[i] & 15]};
  return out;
}

// The stream is opened as binary and read through buffer iterators, which skip no blanks or line
// ends; otherwise the digest would not be that of the file. A file that cannot be opened gives an
// empty text, which matches no pinned digest.
std::string fileText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(SpreadsheetWriter, WorkbooksKeepTheirExactBytes) {
  // Workbooks that reach every path of the writer, pinned to the bytes readers
  // were checked against: a change to how they are made must not change them.
  struct Case {
    const char* name;
    std::function<void(xls::Workbook&)> fill;
    const char* sha256;
  };
  // The cases fill the workbook directly through its sheets instead of through BuildExcelFile. A
  // deliberate change of the output needs new digests here, after the new files have been checked
  // in the readers again.
  const Case cases[] = {
      {"typed columns of two sheets",
       [](xls::Workbook& wb) {
         sampleSheet().genSheet(wb.addSheet("OrvathReport"));
         ExcelSheet second = sampleSheet();
         // With two heading rows, the boundary between headings and values moves down by one, so
         // the same data takes another path than in the first sheet.
         second.numHeaderRows = 2;
         second.genSheet(wb.addSheet("Second"));
       },
       "302931d56753f1911963118100db75e60d18a5111f31ad93fe1e5936cfdff021"},
      {"long, wide and many texts in continuation records",
       [](xls::Workbook& wb) {
         ExcelSheet s;
         s.name = "Long";
         std::vector<std::string> texts = {"Text", std::string(9000, 'a'), std::string(8219, 'b'),
                                           "\xC3\xA9" + std::string(6000, 'x')};
         std::string wide;
         for (int i = 0; i < 5000; ++i) wide += "\xE6\x97\xA5";
         texts.push_back(wide + "end");
         // The 3,000 cells use just 1,700 different texts, numbers 0 to 1299 turning up twice. The
         // shared string table therefore has to count uses and distinct texts separately.
         for (int i = 0; i < 3000; ++i) texts.push_back("row " + std::to_string(i % 1700) + " \xE2\x80\x94 text");
         s.columns.push_back(column(std::vector<CellValue>(texts.begin(), texts.end()), "text", std::nullopt, 30));
         s.genSheet(wb.addSheet(s.name));
       },
       "a50acc9b1a48063f08cf727c66f5952f2b68009bc9f4c54e2718cd203d6768e2"},
      {"cells written out of order, again and blank, frozen both ways",
       [](xls::Workbook& wb) {
         xls::Sheet& ws = wb.addSheet("Order");
         ws.freezePanes(1, 2);
         // Widths are given out of column order, and column 3 gets two of them, so both the
         // ordering and the repeated setting affect the pinned bytes.
         ws.setColumnWidth(3, 4000);
         ws.setColumnWidth(1, 2000);
         ws.setColumnWidth(3, 5000);
         xls::CellFormat bold;
         bold.bold = true;
         bold.numFormat = "0.00";
         // Rows run backwards from 40 to 1 in steps of 3 and columns from 5 to 0, so cells arrive
         // in the reverse of their order in the sheet, with gaps between the rows and row 0 left
         // empty.
         for (int r = 40; r >= 0; r -= 3)
           for (int c = 5; c >= 0; --c) {
             // At row 40, column 4 the sum 44 is divisible by 4, so the number 40 * 1.5 - 4 = 56
             // is written. At column 5 the sum 45 is divisible by 5 only, so the text there is
             // empty.
             if ((r + c) % 4 == 0)
               ws.writeNumber(r, c, r * 1.5 - c, bold);
             else
               ws.writeText(r, c, (r + c) % 5 ? "t" + std::to_string(r * c % 7) : "", xls::CellFormat{});
           }
         // The cell at row 40, column 5 was blank and now gets a text; the next line turns the
         // text "t0" at row 1, column 0 into a number. A second write may thus change a cell's
         // kind.
         ws.writeText(40, 5, "replaced", xls::CellFormat{});
         ws.writeNumber(1, 0, 7, xls::CellFormat{});
         wb.addSheet("Empty");
       },
       "a608b46253023b3bc967e804f48b84d15d02f4cab1dc3af120b0e12ccdf24538"},
      {"a stream smaller than the mini stream's cutoff",
       [](xls::Workbook& wb) { wb.addSheet("Tiny").writeText(0, 0, "x", xls::CellFormat{}); }, "e5a6ad876c3cb437ad0a39d1598ada7f8d0980cbe17d3028b102e6a1e357aded"},
  };
  for (const Case& c : cases) {
    // Each case starts from a new workbook, so texts and formats collected by one cannot alter the
    // bytes of the next.
    xls::Workbook wb;
    c.fill(wb);
    const std::string file = path("pinned.xls");
    wb.save(file);
    EXPECT_EQ(sha256Hex(fileText(file)), c.sha256) << c.name;
  }
}

TEST(SpreadsheetWriter, RowsGivenOneAtATimeMakeTheFileOfTheWholeSheet) {
  // Columns of each type with different numbers of their own cells (one of them
  // fewer than the header rows), then rows given one at a time whose texts are
  // met row by row in another order than column by column: "shared" and "late"
  // first turn up in a later column at an earlier row. Texts repeat down a
  // column and across columns; there are blanks, bytes that are no UTF-8,
  // numbers in a text column and texts that are no number.
  testsupport::PrintCapture quiet;
  // The columns hold 2, 1 and 3 cells of their own, and further cells follow directly after them.
  // Cell i therefore lands in row 2 + i, 1 + i or 3 + i, depending on the column.
  ExcelSheet own;
  own.name = "Rows";
  own.numHeaderRows = 2;
  own.columns.push_back(column({std::string("Text"), std::string("unit")}, "text", std::nullopt, 12));
  own.columns.push_back(column({std::string("Number")}, "float", "0.00"));
  own.columns.push_back(column({std::string("When"), std::string("s"), std::string("3600")}, "date",
                               default_num_format_str, 20));
  // Both ways of building the file take their cells from here, so they differ only in the order of
  // the calls. "shared" is at row 8 of the first column but already at row 3 of the second; "late"
  // is at row 14 and row 4.
  auto cellOf = [](std::size_t c, std::size_t i) -> CellValue {
    switch (c) {
      case 0:
        if (i == 6) return std::string("shared");
        if (i == 9) return std::string("bad \xFF");
        if (i == 11) return std::int64_t{42};
        if (i % 5 == 4) return std::string();
        return std::string(i < 12 ? "same" : "late");
      case 1:
        if (i == 2) return std::string("shared");
        if (i == 3) return std::string("late");
        if (i == 7) return CellNull{};
        // For i = 0 this gives "0.25", which lands in row 1. The second column has only one cell
        // of its own, so that value fills the second heading row.
        return i % 4 == 1 ? CellValue(std::string("n/a")) : CellValue(std::to_string(i) + ".25");
      default:
        // Whole days come as integers and minutes as text: i = 1 gives 86400 seconds, the start of
        // the second day, and i = 3 gives "180", three minutes after midnight.
        return i % 3 ? CellValue(std::int64_t(i) * 86400) : CellValue(std::to_string(i * 60));
    }
  };
  const std::size_t moreRows = 20;
  ExcelSheet whole = own;
  for (std::size_t c = 0; c < whole.columns.size(); ++c)
    for (std::size_t i = 0; i < moreRows; ++i) whole.columns[c].columnData.push_back(cellOf(c, i));

  const std::string byColumn = path("columns.xls"), byRow = path("rows.xls");
  ASSERT_TRUE(BuildExcelFile(byColumn, {whole}));
  std::vector<CellValue> held(own.columns.size());  // the texts given stay here until the next row
  // The callback gets the index of the further row, counted from 0 without the sheet's own cells,
  // and a span with one place for each column to fill.
  ASSERT_TRUE(BuildExcelFile(byRow, own, moreRows, [&](std::size_t i, std::span<SheetCell> into) {
    ASSERT_EQ(into.size(), own.columns.size());
    // The assignment comes first and its result, the element of held, is what gets passed on.
    // Passing the value of cellOf directly would leave the cell referring to a temporary that is
    // gone when the row is written.
    for (std::size_t c = 0; c < into.size(); ++c) into[c] = sheetCell(held[c] = cellOf(c, i));
  }));
  EXPECT_EQ(sha256Hex(fileText(byRow)), sha256Hex(fileText(byColumn)));
  const auto rows = readWithFreeXL(byRow)[0].rows;
  // The third column is the longest, with 3 cells of its own and 20 more.
  ASSERT_EQ(rows.size(), 23u);
  EXPECT_EQ(rows[8][0].text, "shared");
  EXPECT_EQ(rows[3][1].text, "shared");
  EXPECT_EQ(rows[11][0].text, "???");

  // A sheet written after one written row by row finds the texts at their places
  // in column order: "p r q" by columns, "p q r" as met row by row.
  auto twoSheets = [](bool byRows) {
    // Read down the columns the texts are p, r, q, p; read along the rows they are p, q, r, p. The
    // repeated p takes no new place, so the two orders differ just in q and r.
    const char* texts[2][2] = {{"p", "q"}, {"r", "p"}};
    xls::Workbook wb;
    xls::Sheet& first = wb.addSheet("First");
    // The format is looked up once and the same id serves both sheets, so it does not belong to
    // the sheet that handed it out.
    const xls::FormatId plain = first.formatId(xls::CellFormat{});
    first.beginColumnOrder();
    for (int i = 0; i < 4; ++i) {
      // By rows the cells come as (0,0), (0,1), (1,0), (1,1); by columns the middle two change
      // places.
      const int r = byRows ? i / 2 : i % 2, c = byRows ? i % 2 : i / 2;
      first.writeText(r, c, texts[r][c], plain);
    }
    // The column order has to be closed before the second sheet looks up its texts, because places
    // given out while rows are still arriving follow the order of arrival.
    first.endColumnOrder();
    xls::Sheet& second = wb.addSheet("Second");
    // The four texts go to the same cell, one over another. Three are already known and must be
    // found at their final places, while "new" has to be added behind them.
    for (const char* t : {"r", "q", "p", "new"}) second.writeText(0, 0, t, plain);
    return wb.fileBytes();
  };
  EXPECT_EQ(sha256Hex(twoSheets(true)), sha256Hex(twoSheets(false)));
}

TEST(SpreadsheetWriter, RefusesWhatTheFormatCannotHoldAndKeepsTheOldFile) {
  testsupport::PrintCapture quiet;
  // The name is "S" unless a case gives another, and the date error quotes it. The cases about
  // names use a column without cells, so that nothing but the name can be refused.
  auto sheetOf = [](ExcelColumn c, std::string name = "S") {
    ExcelSheet s;
    s.name = std::move(name);
    s.columns.push_back(std::move(c));
    return s;
  };
  // One row more than the 65536 a sheet can hold, heading included.
  std::vector<CellValue> tooMany(65537, std::string("x"));
  const struct {
    const char* what;
    std::vector<ExcelSheet> sheets;
    // Only this part has to occur in the error. Positions in errors count from 1 with the heading
    // included, so the value at index 2 is reported as row 3; in that case "1" before it is a
    // valid date.
    const char* message;
  } cases[] = {
      {"rows", {sheetOf(column(tooMany, "text"))}, "beyond the 65536 rows"},
      {"text length", {sheetOf(column({std::string("h"), std::string(32768, 'x')}, "text"))},
       "longer than the 32767"},
      {"date", {sheetOf(column({std::string("h"), std::string("1"), std::string("yesterday")}, "date"))},
       "Row 3, column 1 of sheet \"S\": the cell must hold a date-time"},
      {"fractional date", {sheetOf(column({std::string("h"), 1.5}, "date"))}, "must hold a date-time"},
      {"type", {sheetOf(column({std::string("h")}, "number"))}, "unknown cell type \"number\""},
      {"no sheets", {}, "at least one sheet"},
      {"empty name", {sheetOf(column({}, "text"), "")}, "1 to 31 characters"},
      {"long name", {sheetOf(column({}, "text"), std::string(32, 'n'))}, "1 to 31 characters"},
      {"slash", {sheetOf(column({}, "text"), "a/b")}, "may not hold"},
      {"bracket", {sheetOf(column({}, "text"), "[x]")}, "may not hold"},
      {"apostrophe", {sheetOf(column({}, "text"), "'x")}, "may not hold"},
      {"same name", {sheetOf(column({}, "text"), "Data"), sheetOf(column({}, "text"), "DATA")},
       "already has a sheet named \"DATA\""},
      // A FORMAT record holds 255 characters and a FONT record's name has a
      // one-byte length: counted in characters, not bytes.
      {"number format", {sheetOf(column({std::string("h"), 1.0}, "float", std::string(8300, '0')))},
       "a number format of 8300 characters is longer than the 255"},
      {"wide number format", {sheetOf(column({std::string("h"), 1.0}, "float", "0" + repeated("\xE6\x97\xA5", 255)))},
       "a number format of 256 characters"},
      {"font name", {sheetOf(withFont(column({std::string("h")}, "text"), std::string(256, 'F')))},
       "a font name of 256 characters is longer than the 255"},
  };
  const std::string file = path("kept.xls");
  // The target exists before the first case, so a writer that opened or emptied it before finding
  // the fault would be caught.
  writeFileAtomic(file, "old content");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      BuildExcelFile(file, c.sheets);
      // This records a failure without throwing, so the handler below does not swallow it. An
      // exception of another type is not caught here and fails the test as a whole.
      ADD_FAILURE() << "no error";
    } catch (const VellError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // The content is checked after every case, not just at the end, so the trace names the case
    // that damaged the file.
    EXPECT_EQ(readFileBytes(file), "old content");
  }
  // The limits themselves are still written.
  ExcelSheet ok = sheetOf(column(std::vector<CellValue>(65536, std::string("x")), "text"),
                          std::string(31, 'n'));
  // This goes to the same path as the refused workbooks, which shows that the earlier failures do
  // not stand in the way of a later save.
  ASSERT_TRUE(BuildExcelFile(file, {ok}));
  EXPECT_EQ(readWithFreeXL(file)[0].rows.size(), 65536u);
}

// At their limits a number format and a font name are written whole, and both
// independent readers open the workbook and read them back.
TEST(SpreadsheetWriter, NumberFormatsAndFontNamesAtTheirLimitsReadBack) {
  testsupport::PrintCapture quiet;
  // A limit counted in UTF-8 bytes would refuse this format. The wide characters stand inside
  // quotes, so they are literal text and the leading 0 remains the only digit place.
  const std::string wideFormat = "0\" " + repeated("\xE6\x97\xA5", 251) + "\"";  // 255 characters, 757 bytes
  const std::string longFormat = "0.00" + std::string(251, '#');
  // 255 is the largest length that one byte can hold; one more character is refused in the test
  // above.
  const std::string longFont = std::string(255, 'F');
  ExcelSheet s;
  s.name = "Limits";
  s.columns.push_back(column({std::string("wide"), 1.5}, "float", wideFormat));
  s.columns.push_back(column({std::string("long"), 2.5}, "float", longFormat));
  s.columns.push_back(withFont(column({std::string("font"), std::string("text")}, "text"), longFont));
  const std::string file = path("limits.xls");
  ASSERT_TRUE(BuildExcelFile(file, {s}));

  const auto sheets = readWithFreeXL(file);
  ASSERT_EQ(sheets.size(), 1u);
  ASSERT_EQ(sheets[0].rows.size(), 2u);
  // The values are checked along with the formats, since a format record of the wrong length would
  // also upset the records that follow it.
  EXPECT_DOUBLE_EQ(sheets[0].rows[1][0].number, 1.5);
  EXPECT_DOUBLE_EQ(sheets[0].rows[1][1].number, 2.5);
  EXPECT_EQ(sheets[0].rows[1][2].text, "text");

  const auto book = readWithXlrd(file);
  ASSERT_EQ(book["sheets"].size(), 1u);
  const auto& row = book["sheets"][0]["rows"][1];
  EXPECT_EQ(row[0]["format"], wideFormat);
  EXPECT_EQ(row[1]["format"], longFormat);
  EXPECT_EQ(row[2]["font"], longFont);
}

TEST(SpreadsheetWriter, LibreOfficeReadsTheSameValues) {
  testsupport::PrintCapture quiet;
  ExcelSheet s = sampleSheet();
  // The conversion writes cells as they are displayed, so the formats shape the expected text.
  // These two give a plain form with fixed digits, such as 1.00 for the value 1.
  s.columns[1].cellStyle = txtStyleWithFormat("yyyy-mm-dd hh:mm:ss");
  s.columns[0].cellStyle = txtStyleWithFormat("0.00");
  const std::string dir = testsupport::makeTestFolder("libreoffice");
  const std::string file = dir + "/sample.xls";
  ASSERT_TRUE(BuildExcelFile(file, {s}));
  // A private profile, so the conversion never meets a running office or the user's settings.
  const auto r = testsupport::runCommand(
      "soffice -env:UserInstallation=file://" + dir + "/profile --headless --convert-to "
      "'csv:Text - txt - csv (StarCalc):44,34,76,1' --outdir " + testsupport::shellQuote(dir) + " " +
      testsupport::shellQuote(file) + " >/dev/null 2>&1 && cat " + testsupport::shellQuote(dir + "/sample.csv"));
  ASSERT_EQ(r.status, 0) << r.output;
  // Quotes mark the cells that are texts, so "***" and "1,5" appear quoted while " 2.5 " became
  // the bare number 2.50. Lines after the end of the shorter columns keep their commas with
  // nothing between them.
  const std::string expected =
      "\"Record\",\"Date/Time\",\"Annotation\"\n"
      "1.00,2000-01-01 00:00:00,\"plain\"\n"
      "2.50,2000-01-01 23:59:59,\"\xC2\xB0" "C & <b>\"\n"
      "\"***\",2000-01-01 01:00:00,\"???\"\n"
      "\"nan\",2000-12-31 00:00:00,\"\xE6\x97\xA5\xE6\x9C\xAC\"\n"
      "\"inf\",,\n"
      "7.00,,\n"
      "0.25,,\n"
      "\"1,5\",,\n";  // the last row holds only blank cells, which CSV leaves out
  EXPECT_EQ(r.output, expected);
}
