#include "model/TableCsv.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The rows as Python's csv module reads the file in Latin-1.
json readWithPython(const std::string& path) {
  const std::string script =
      "import csv,json,sys\n"
      "with open(sys.argv[1], newline='', encoding='latin-1') as f:\n"
      "    print(json.dumps(list(csv.reader(f))))\n";
  const auto result = testsupport::runCommand("/usr/bin/python3 -c " + testsupport::shellQuote(script) + " " +
                                              testsupport::shellQuote(path));
  EXPECT_EQ(result.status, 0);
  return result.status == 0 ? json::parse(result.output) : json::array();
}

std::int64_t at(int year, int month, int day, int hour, int minute, int second) {
  vellkit::vellsecond::BrokenDownTime t;
  t.year = year, t.month = month, t.day = day, t.hour = hour, t.minute = minute, t.second = second;
  return vellkit::vellsecond::getVellSec(t);
}

class TableCsvTest : public ::testing::Test {
 protected:
  void TearDown() override { vellkit::setCalendarLanguage("en"); }
  const std::vector<std::string> columns{"Date Time", "Device", "Water Activity", "Annotation"};
};

}  // namespace

TEST_F(TableCsvTest, ReadsBackWithEnglishMonthsInEveryLanguage) {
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
    EXPECT_NE(bytes.find("\r\n2024-Aug-01 00:00:00,SN1,1,Caf\xE9\r\n"), std::string::npos) << "CR LF, Latin-1";
    EXPECT_EQ(bytes.find("\n\n"), std::string::npos);
  }
}

TEST_F(TableCsvTest, RefusesBeforeWritingAndNamesTheCell) {
  struct Case {
    std::vector<std::string> columns;
    std::vector<CellValue> second;  // the record after a good first one
    std::string named;
  };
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
