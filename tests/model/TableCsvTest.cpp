/*
 * Writes tables of records with `writeRecordsCsv` and checks the result from independent sides:
 * Python's csv module, the raw bytes, and the program's own import. A record is a row of
 * `CellValue` in column order, with its time given as whole seconds and written as text such as
 * "2024-Feb-29 13:05:09". Tables that must be refused are checked for the message and for the file
 * on disk, which has to stay as it was or not appear at all. The calendar language is state shared
 * by the whole process, so the fixture sets it back to English after each test.
 */
#include "model/TableCsv.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/Importer.h"
#include "support/Shell.h"
#include "support/TestEnv.h"
#include "toolkit/locale/CalendarNames.h"
#include "toolkit/locale/VellLocale.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"

using nlohmann::json;
using orvath::writeRecordsCsv;
using vellkit::CellValue;

namespace {

// Gives an empty string for a file that can't be opened, just as for an empty one. That is why the
// tests check for a missing file by opening it and not through this function.
std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The rows as Python's csv module reads the file in Latin-1.
json readWithPython(const std::string& path) {
  // `newline=''` leaves the line ends to the csv module. `json.dumps` escapes everything outside
  // ASCII, so the output does not depend on the encoding of Python's standard output.
  const std::string script =
      "import csv,json,sys\n"
      "with open(sys.argv[1], newline='', encoding='latin-1') as f:\n"
      "    print(json.dumps(list(csv.reader(f))))\n";
  const auto result = testsupport::runCommand("/usr/bin/python3 -c " + testsupport::shellQuote(script) + " " +
                                              testsupport::shellQuote(path));
  // A fatal assertion can't be used in a function that returns a value. The empty array returned
  // on failure makes the caller's comparison fail without a second error from parsing.
  EXPECT_EQ(result.status, 0);
  return result.status == 0 ? json::parse(result.output) : json::array();
}

// Months count from 1, so month 2 is written as "Feb". The result is an integer, the kind the time
// column requires; a real or a text there is refused.
std::int64_t at(int year, int month, int day, int hour, int minute, int second) {
  vellkit::vellsecond::BrokenDownTime t;
  t.year = year, t.month = month, t.day = day, t.hour = hour, t.minute = minute, t.second = second;
  return vellkit::vellsecond::getVellSec(t);
}

class TableCsvTest : public ::testing::Test {
 protected:
  // Runs after a failed test as well, so a language set by a test can't leak into the next one.
  void TearDown() override { vellkit::setCalendarLanguage("en"); }
  const std::vector<std::string> columns{"Date Time", "Device", "Water Activity", "Annotation"};
};

}  // namespace

TEST_F(TableCsvTest, ReadsBackWithEnglishMonthsInEveryLanguage) {
  // The whole number 1 is written as "1", without decimals. An empty cell and an empty text both
  // give an empty field, so the file does not keep them apart.
  const std::vector<std::vector<CellValue>> rows{
      {CellValue(at(2024, 2, 29, 13, 5, 9)), CellValue("SN1"), CellValue(0.5), CellValue("dry, then \"wet\"")},
      {CellValue(at(2024, 8, 1, 0, 0, 0)), CellValue("SN1"), CellValue(std::int64_t{1}), CellValue("Café")},
      {CellValue(at(2024, 12, 31, 23, 59, 59)), CellValue("SN2"), CellValue(), CellValue("")},
  };
  const json expected = json::array({
      {"Date Time", "Device", "Water Activity", "Annotation"},
      {"2024-Feb-29 13:05:09", "SN1", "0.5", "dry, then \"wet\""},
      {"2024-Aug-01 00:00:00", "SN1", "1", "Café"},
      {"2024-Dec-31 23:59:59", "SN2", "", ""},
  });
  const std::string folder = testsupport::makeTestFolder("tablecsv");
  for (const vellkit::LanguageRow& language : vellkit::languageTable()) {
    SCOPED_TRACE(language.code);
    vellkit::setCalendarLanguage(language.code);
    const std::string path = folder + "/records-" + language.code + ".csv";
    writeRecordsCsv(path, columns, rows);
    EXPECT_EQ(readWithPython(path), expected);
    const std::string bytes = readBytes(path);
    // The é takes two bytes in the UTF-8 text held in memory but the single byte E9 in the file.
    // The line end in front of the date shows that the record before it is closed by CR LF too.
    EXPECT_NE(bytes.find("\r\n2024-Aug-01 00:00:00,SN1,1,Caf\xE9\r\n"), std::string::npos) << "CR LF, Latin-1";
    EXPECT_EQ(bytes.find("\n\n"), std::string::npos);
  }
}

TEST_F(TableCsvTest, RefusesBeforeWritingAndNamesTheCell) {
  struct Case {
    std::vector<std::string> columns;
    // Placed second so that the expected "Record 2" settles the counting: records count from 1 and
    // the header line is not one of them.
    std::vector<CellValue> second;  // the record after a good first one
    std::string named;
  };
  // Two kinds of refusal are covered: characters that Latin-1 lacks, in a cell or in a column
  // name, and a time cell that is a text, a real or empty. In the last case the records are fine
  // and the column name alone stops the export.
  const std::vector<Case> cases{
      {columns, {CellValue(at(2024, 2, 1, 0, 0, 0)), CellValue("SN1"), CellValue(0.5), CellValue("Şubat")},
       "Record 2, column \"Annotation\""},
      {columns, {CellValue(at(2024, 2, 1, 0, 0, 0)), CellValue("Gerät 𝔸"), CellValue(0.5), CellValue("")},
       "Record 2, column \"Device\""},
      {columns, {CellValue("2024-Feb-01"), CellValue("SN1"), CellValue(0.5), CellValue("")},
       "Record 2, column \"Date Time\""},
      {columns, {CellValue(1.5), CellValue("SN1"), CellValue(0.5), CellValue("")}, "Record 2, column \"Date Time\""},
      {columns, {CellValue(), CellValue("SN1"), CellValue(0.5), CellValue("")}, "Record 2, column \"Date Time\""},
      {{"Date Time", "Device", "Water Activity", "Notiz ✓"},
       {CellValue(at(2024, 2, 1, 0, 0, 0)), CellValue("SN1"), CellValue(0.5), CellValue("")},
       "The column name \"Notiz ✓\""},
  };
  const std::string folder = testsupport::makeTestFolder("tablecsv-refused");
  const std::string kept = folder + "/kept.csv", fresh = folder + "/fresh.csv";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    vellkit::writeFileAtomic(kept, "earlier export\r\n");
    const std::vector<std::vector<CellValue>> rows{
        {CellValue(at(2024, 1, 1, 0, 0, 0)), CellValue("SN1"), CellValue(0.25), CellValue("ok")}, c.second};
    // The existing file must keep its contents and the new one must not come into being, so every
    // case is tried on both paths.
    for (const std::string& path : {kept, fresh}) {
      try {
        writeRecordsCsv(path, c.columns, rows);
        ADD_FAILURE() << "written";
      } catch (const vellkit::FormatError& e) {
        EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
      }
    }
    EXPECT_EQ(readBytes(kept), "earlier export\r\n");
    EXPECT_FALSE(std::ifstream(fresh).good());
  }
}

// A text that a spreadsheet would run as a formula is written with an apostrophe in
// front; numbers, negative ones included, and other texts are written as they are.
// The import takes exactly that apostrophe off, so every text reads back as it was,
// and a field of an older file that begins with an apostrophe keeps it.
TEST_F(TableCsvTest, FormulaTextsAreWrittenAsTextAndReadBack) {
  struct Case {
    std::string text;
    std::string written;  // the field as a CSV reader gives it
  };
  // The first character decides whether a text needs guarding, and a complete plain number is
  // exempt: "-28.5" stays, while "-2+3" and "-5 " with its trailing blank get the apostrophe.
  // "-inf" and "-0x10" count as texts too. A text that begins with an apostrophe gets a second
  // one, so "''" is written as three and loses just one on import.
  const std::vector<Case> cases{
      {"=1+2", "'=1+2"},
      {"+SUM(A1:A9)", "'+SUM(A1:A9)"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"=HYPERLINK(\"http://x\",\"y\")", "'=HYPERLINK(\"http://x\",\"y\")"},
      {"\t=1+2", "'\t=1+2"},
      {"\r=1+2", "'\r=1+2"},
      {"-", "'-"},
      {"- 5", "'- 5"},
      {"-5 ", "'-5 "},
      {"-inf", "'-inf"},
      {"-0x10", "'-0x10"},
      {"'quoted'", "''quoted'"},
      {"''", "'''"},
      {"-28.5", "-28.5"},
      {"+3", "+3"},
      {"-1e-3", "-1e-3"},
      {"-.5", "-.5"},
      {"0.52", "0.52"},
      {"a=b", "a=b"},
      {"it's", "it's"},
      {"", ""},
  };
  // Column names follow the same rule as cells, so "=Extra" is guarded in the header and comes
  // back without the apostrophe.
  const std::vector<std::string> names{"Date Time", "Device", "=Extra", "Annotation"};
  std::vector<std::vector<CellValue>> rows;
  json expected = json::array({{"Date Time", "Device", "'=Extra", "Annotation"}});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The index serves as the seconds, giving each record its own time; this holds while there are
    // at most sixty cases. The number -28.5 sits under the guarded heading to show that numeric
    // cells get no apostrophe.
    rows.push_back({CellValue(at(2024, 2, 1, 0, 0, int(i))), CellValue("SN1"), CellValue(-28.5), CellValue(cases[i].text)});
    expected.push_back({fmt::format("2024-Feb-01 00:00:{:02}", i), "SN1", "-28.5", cases[i].written});
  }
  const std::string path = testsupport::makeTestFolder("tablecsv-formulas") + "/records.csv";
  writeRecordsCsv(path, names, rows);
  EXPECT_EQ(readWithPython(path), expected);

  const orvath::ImportedTable back = orvath::OVimporter::importCSV(path);
  // The headers are dereferenced next, so the test must stop here if the import found none.
  ASSERT_TRUE(back.headers);
  EXPECT_EQ(*back.headers, names);
  ASSERT_EQ(back.rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].text);
    // The import gives the field back as text, so the number that was exported is compared with
    // "-28.5" and not with a real.
    EXPECT_EQ(back.rows[i].at("=Extra"), CellValue("-28.5"));
    // An empty field leaves no entry in the imported row, so the check is for its absence and not
    // for an empty value.
    if (cases[i].text.empty())
      EXPECT_FALSE(back.rows[i].contains("Annotation"));
    else
      EXPECT_EQ(back.rows[i].at("Annotation"), CellValue(cases[i].text));
  }

  // Fields that the export did not guard stay as they are.
  for (const char* field : {"'abc", "'-28.5", "'", "abc"})
    EXPECT_EQ(orvath::textFromSpreadsheetSafe(field), field);
}

// The export refuses what the import could not read back: more columns than it
// reads, or a line longer than it reads; nothing is written.
TEST_F(TableCsvTest, RefusesATableTheImportCouldNotReadBack) {
  // The loop stops at one name more than the import reads: with a bound of 1024, the last name
  // added is C1024 and the list holds 1025.
  std::vector<std::string> wide{"Date Time", "Device"};
  while (wide.size() <= orvath::kMaxImportColumns) wide.push_back("C" + std::to_string(wide.size()));
  // The annotation alone fills the line limit, so the time, the device and the commas push the
  // second record over it. The first record is short, which makes the number in the message
  // meaningful.
  const std::vector<std::vector<CellValue>> longLine{
      {CellValue(at(2024, 2, 1, 0, 0, 0)), CellValue("SN1"), CellValue(0.5), CellValue("ok")},
      {CellValue(at(2024, 2, 1, 0, 0, 1)), CellValue("SN1"), CellValue(0.5),
       CellValue(std::string(orvath::kMaxImportLineBytes, 'a'))}};
  struct Case {
    std::vector<std::string> columns;
    std::vector<std::vector<CellValue>> rows;
    const char* says;
  } cases[] = {
      {wide, {}, "more than the 1024 that the import reads back"},
      {columns, longLine, "Record 2 is longer than"},
  };
  const std::string path = testsupport::makeTestFolder("tablecsv-bounds") + "/records.csv";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    try {
      writeRecordsCsv(path, c.columns, c.rows);
      ADD_FAILURE() << "written";
    } catch (const vellkit::FormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::ifstream(path).good());
  }
  // At the bound the table is written and reads back.
  wide.pop_back();
  // Removing one name brings the table to exactly the bound, which pins the limit from both sides.
  // No records are needed, since the header alone carries the column count.
  writeRecordsCsv(path, wide, {});
  EXPECT_EQ(orvath::OVimporter::importCSV(path).headers->size(), orvath::kMaxImportColumns);
}
