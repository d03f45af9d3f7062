/*
 * Checks the HTML audit report that AuditReportGenerator renders from column positions, current
 * cell values and the edit history of each cell. One test compares a whole report as text; others
 * parse the report with a separate Python script into a JSON tree and walk it with small helpers,
 * so that structure and escaping are judged by something other than the generator. The text of
 * single edits and the escaping function are tested directly. The fixture pins the clock and the
 * time zone before each test, because the closing line holds the time of rendering.
 */
#include "model/AuditReport.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/Shell.h"
#include "support/TestEnv.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Clock.h"
#include "toolkit/util/Errors.h"

using namespace orvath;
using vellkit::CellNull;
using vellkit::CellValue;
using json = nlohmann::json;

namespace {

// Holds a tag, an ampersand and quotes, so a value written without escaping would show up in the
// parsed tree as an element.
const std::string kTag = "<b>admin</b> & \"x\"";
// Seconds counted from 1 January 2000 UTC, not from the Unix epoch; SetUp adds 946684800, the Unix
// time of that moment, to turn this into clock time.
constexpr std::int64_t kImportTime = 400000000;  // 03 Sep 2012 15:06:40
constexpr std::int64_t kMeasured = 365012345;    // 26 Jul 2011 16:19:05

// Builds a std::string explicitly, so a literal enters the CellValue as text and is not left to
// the variant's conversion rules.
std::string text(const char* s) { return s; }

// The last argument is the additional remark of an edit; left out, it is null and the rendered
// edit carries no remark.
EditRow row(std::int64_t t, CellValue oldVal, CellValue newVal, CellValue by,
            CellValue extra = CellNull{}) {
  return EditRow{t, 0, 0, std::move(oldVal), std::move(newVal), std::move(by), std::move(extra)};
}

// The marker in the place of the old value is what makes a row an import. Every import here has
// the same time and user, so a record's imports can be gathered into one line.
EditRow imported(const char* value, const char* device = "SN1") {
  return row(kImportTime, text(kImportMarker), text(value), text("labuser"),
             std::string("DeviceSN:") + device);
}

/// The report time and the zone are pinned, so the closing line is fixed.
class AuditReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Times are rendered as calendar text, so the zone must be fixed as well as the clock; tzset
    // makes the C library take up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    vellkit::setClockForTest([] { return 946684800 + kImportTime; });
  }
  // The clock override outlives a single test, so it is taken out again here. The zone stays at
  // UTC.
  void TearDown() override { vellkit::setClockForTest({}); }

  /// Grid row 1: a downloaded record with a calibration, a model and two edits of
  /// its annotation. Grid row 3: a record with nothing but its imports.
  static AuditReportData fixture() {
    AuditReportData d;
    // The first number is the display position, and it also finds the value: position 3 reads the
    // third item of an entry. The degree sign is split from the "C" because C is a hex digit and
    // would otherwise be read as part of the escape.
    d.colMap = {{"Date Time", 1, 1},      {"Device", 2, 2},     {"Water Activity", 3, 3},
                {"\xC2\xB0" "C", 4, 4},   {"Annotation", 5, 5}, {"Model", 6, 6}};
    AuditRecordData& r = d.auditData[1];
    r.current_data.entry = {"365012345", "SN1", "0.500", "25.0", kTag, "Wheat"};
    r.current_data.row_id = 7;
    r.current_data.vellsec = kMeasured;
    r.audit_trail["Date Time"] = {imported("365012345")};
    r.audit_trail["Device"] = {imported("SN1")};
    // The calibration is dated one second before the measurement and stands ahead of the import,
    // so the import row has to be recognised by its marker and not by being first.
    r.audit_trail["Water Activity"] = {
        row(kMeasured - 1, text("0.501"), text("0.500"), text("DEVICE USER"),
            text("Device Calibration")),
        imported("0.500")};
    r.audit_trail["\xC2\xB0" "C"] = {imported("25.0")};
    // The blank import is left out of the import line. Once import rows are set aside, the edit to
    // "first" heads the trail with a blank old value and so counts as an initialisation; the next
    // edit is a change.
    r.audit_trail["Annotation"] = {
        imported(""),
        row(kImportTime + 60, text(""), text("first"), text("J\xC3\xBCrgen")),
        row(kImportTime + 120, text("first"), text(kTag.c_str()), text("labuser"))};
    r.audit_trail["Model"] = {
        row(kMeasured - 1, text(""), text("Wheat"), text("DEVICE USER"),
            text("Model Type:BET  -  Model Created:2011-Jul-26 16:19:05")),
        imported("Wheat")};
    // The key skips from 1 to 3, as grid rows need not be adjacent. The entry names a device, but
    // that cell has no history, so its column is not shown for this record.
    AuditRecordData& s = d.auditData[3];
    s.current_data.entry = {"365012400", "SN2", "0.250", "20.0", "", ""};
    s.audit_trail["Date Time"] = {imported("365012400", "SN2")};
    s.audit_trail["Water Activity"] = {imported("0.250", "SN2")};
    return d;
  }

  /// The report read back by Python's HTML parser; fails the test when the
  /// parser finds an element closed out of order.
  static json parse(const std::string& html) {
    const std::string path = testsupport::makeTestFolder("audit") + "/report.html";
    vellkit::writeFileAtomic(path, html);
    // Both paths are quoted for the shell, so a folder name with blanks or special characters
    // still arrives as one argument.
    const auto result = testsupport::runCommand(
        "/usr/bin/python3 " +
        testsupport::shellQuote(std::string(ORVATH_TEST_SOURCE_DIR) + "/model/html_tree.py") + " " +
        testsupport::shellQuote(path));
    EXPECT_EQ(result.status, 0) << "the HTML parser refused the report";
    // Output of a failed run need not be JSON and parsing it could throw, so it is not looked at.
    return result.status == 0 ? json::parse(result.output) : json::object();
  }
};

// Looks at direct children only and passes over text nodes, which are plain strings in the tree.
// Counting the tables under the root therefore counts record blocks and not the trail tables
// nested inside them.
std::vector<json> children(const json& node, const std::string& tag) {
  std::vector<json> out;
  for (const json& c : node["children"]) {
    if (c.is_object() && c["tag"] == tag) out.push_back(c);
  }
  return out;
}

// Joins the text in document order and adds nothing for tags, so words on either side of a line
// break run together, as in "WheatFrom Device" below.
std::string textOf(const json& node) {
  if (node.is_string()) return node.get<std::string>();
  std::string out;
  for (const json& c : node["children"]) out += textOf(c);
  return out;
}

// Searches the whole subtree, the given node included; text nodes can never match.
bool hasElement(const json& node, const std::string& tag) {
  if (!node.is_object()) return false;
  if (node["tag"] == tag) return true;
  for (const json& c : node["children"]) {
    if (hasElement(c, tag)) return true;
  }
  return false;
}

}  // namespace

// The columns are given out of order to show that the first number sorts them: Water Activity has
// position 2 and reads the second entry item, "0.500", whatever its other number is. Device has no
// history here, so it gets no heading and colspan is 2. Water Activity's import row goes to the
// import line, which leaves only the calibration edit in its trail.
TEST_F(AuditReportTest, GoldenLayoutOfOneRecordWithSignatures) {
  AuditReportData d;
  d.colMap = {{"Water Activity", 2, 3}, {"Date Time", 1, 1}, {"Device", 3, 2}};
  AuditRecordData& r = d.auditData[0];
  r.current_data.entry = {"365012345", "0.500"};
  r.audit_trail["Date Time"] = {imported("365012345")};
  r.audit_trail["Water Activity"] = {
      row(kMeasured - 1, text("0.501"), text("0.500"), text("DEVICE USER"),
          text("Device Calibration")),
      imported("0.500")};
  AuditReportGenerator g(d);
  const std::string line(54, '_');
  EXPECT_EQ(
      g.Render({std::vector<std::string>{"Analyst", "Reviewer"}}),
      "<h3>Audit Report</h3>\n"
      "<table border=\"1\">\n"
      "<tr bgcolor=\"#DEDEAD\"><th><b>Date Time</b></th><th><b>Water Activity</b></th></tr>\n"
      "<tr bgcolor=\"#FFFFFF\"><td>26/Jul/2011 16:19</td><td>0.500</td></tr>\n"
      "<tr bgcolor=\"#CDDEDE\"><td colspan=\"2\"><b>labuser</b> Imported Initial Values:<br>"
      "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;<i>Date Time=2011-Jul-26 16:19:05, Water Activity=0.500</i>"
      "<br>From Device: <b>SN1</b> @ 03/Sep/2012 15:06</td></tr>\n"
      "<tr><td colspan=\"2\"><table border=\"1\">\n"
      "<tr><td>Audit Trail For :Water Activity</td></tr>\n"
      "<tr bgcolor=\"#FFFFFF\"><td>Value <u>Changed</u> from \"0.501\" to \"<i>0.500</i>\" By "
      "<b>DEVICE USER</b> @ 26/Jul/2011 16:19 <br><b>Device Calibration</b></td></tr>\n"
      "</table>\n"
      "</td></tr>\n"
      "</table>\n"
      "<br><br>Analyst " + line + "   Date  ________"
      "<br><br>Reviewer " + line + "   Date  ________"
      "<br><div align=\"center\"><b>generated by Orvath4 on 03 Sep 2012 03:06 PM</b></div>\n");
  // The signatures stay set on the generator; an empty list takes them away.
  EXPECT_NE(g.Render().find("Reviewer"), std::string::npos);
  // This passes a list that is present but empty; the plain Render() before it passes no list and
  // so leaves the names in force.
  EXPECT_EQ(g.Render({std::vector<std::string>{}}).find("Analyst"), std::string::npos);
}

// Three wordings are told apart. The import marker gives "imported"; otherwise an old value that
// is empty, blank or null gives "Initialized", but only for the first edit of a trail; the
// remaining cases give "Changed". A null or empty remark adds no bold part, though the space after
// the time stays.
TEST_F(AuditReportTest, AnalyzeEditTexts) {
  struct Case {
    EditRow row;
    // Whether the edit heads its trail; the function sees a single row and cannot tell by itself.
    bool first;
    const char* html;
  } cases[] = {
      {imported("0.5"), true,
       "Value  \"<i>0.5</i>\" <u>imported From Device</u> :<b>DeviceSN:SN1</b> By <b>labuser</b> "
       "@ 03/Sep/2012 15:06"},
      {row(kImportTime, text(""), text("Wheat"), text("DEVICE USER"), text("Model Type:GAB")),
       true,
       "Value <u>Initialized</u> to \"<i>Wheat</i>\" By <b>DEVICE USER</b> @ 03/Sep/2012 15:06 "
       "<br><b>Model Type:GAB</b>"},
      {row(kImportTime, text("  "), text("a"), text("u")), true,
       "Value <u>Initialized</u> to \"<i>a</i>\" By <b>u</b> @ 03/Sep/2012 15:06 "},
      {row(kImportTime, CellNull{}, text("a"), text("u"), text("")), true,
       "Value <u>Initialized</u> to \"<i>a</i>\" By <b>u</b> @ 03/Sep/2012 15:06 "},
      // A blank old value later in the trail is a change, not an initialisation.
      {row(kImportTime, text(""), text("a"), text("u")), false,
       "Value <u>Changed</u> from \"\" to \"<i>a</i>\" By <b>u</b> @ 03/Sep/2012 15:06 "},
      {row(kImportTime, text("old"), text("new"), text("u")), true,
       "Value <u>Changed</u> from \"old\" to \"<i>new</i>\" By <b>u</b> @ 03/Sep/2012 15:06 "},
      // Numbers are written as their text; markup in values is text.
      {row(kImportTime, std::int64_t{3}, 0.25, std::int64_t{1001}), false,
       "Value <u>Changed</u> from \"3\" to \"<i>0.25</i>\" By <b>1001</b> @ 03/Sep/2012 15:06 "},
      {row(kImportTime, text("<i>"), text("</b></i><script>"), text("\"me\"")), false,
       "Value <u>Changed</u> from \"&lt;i&gt;\" to \"<i>&lt;/b&gt;&lt;/i&gt;&lt;script&gt;</i>\" "
       "By <b>&quot;me&quot;</b> @ 03/Sep/2012 15:06 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AuditReportGenerator::AnalyzeEdit(c.row, c.first), c.html) << c.html;
  }
}

// The order matters: were the references made first, the ampersand of "&#176;" would then be
// escaped and the reader would see the code instead of the degree sign. References count code
// points and not bytes, so a four-byte character gives one number, and a byte that is not valid
// UTF-8 becomes 65533, the replacement character.
TEST_F(AuditReportTest, HtmlTextEscapesMarkupThenReferencesNonAscii) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain 0.5", "plain 0.5"},
      {"a&b<c>\"d\"'", "a&amp;b&lt;c&gt;&quot;d&quot;'"},
      {"\xC2\xB0" "C", "&#176;C"},
      {"J\xC3\xBCrgen", "J&#252;rgen"},
      {"\xE6\x97\xA5", "&#26085;"},
      {"\xF0\x9F\x98\x80", "&#128512;"},  // one reference per code point
      {"&#176;", "&amp;#176;"},            // a typed reference stays text
      {"bad\xFF", "bad&#65533;"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(htmlText(c.in), c.out) << c.in;
}

TEST_F(AuditReportTest, IndependentParserSeesTheStructureAndValuesAsText) {
  AuditReportGenerator g(fixture());
  const std::string html = g.Render();
  // The bytes are taken as unsigned; with a signed char, bytes from 0x80 up would be negative and
  // pass this check.
  for (unsigned char ch : html) ASSERT_LT(ch, 0x80) << "the report is not ASCII";
  EXPECT_NE(html.find("<b>&#176;C</b>"), std::string::npos);

  const json root = parse(html);
  ASSERT_EQ(children(root, "h3").size(), 1u);
  EXPECT_EQ(textOf(children(root, "h3")[0]), "Audit Report");
  const auto tables = children(root, "table");
  ASSERT_EQ(tables.size(), 2u);  // one block per record
  ASSERT_EQ(children(root, "div").size(), 1u);
  EXPECT_EQ(children(root, "div")[0]["attrs"]["align"], "center");
  EXPECT_EQ(textOf(children(root, "div")[0]),
            "generated by Orvath4 on 03 Sep 2012 03:06 PM");

  // First record: header, values, import line, then the trails of the three
  // columns with history in display order.
  for (const json& t : tables) EXPECT_EQ(t["attrs"]["border"], "1");
  const auto rows = children(tables[0], "tr");
  // Header, values and import line, then one row each for Water Activity, Annotation and Model.
  // The other three columns have nothing but imports and get no trail.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0]["attrs"]["bgcolor"], "#DEDEAD");
  std::vector<std::string> headers;
  for (const json& th : children(rows[0], "th")) headers.push_back(textOf(th));
  EXPECT_EQ(headers, (std::vector<std::string>{"Date Time", "Device", "Water Activity",
                                               "\xC2\xB0" "C", "Annotation", "Model"}));
  EXPECT_EQ(rows[1]["attrs"]["bgcolor"], "#FFFFFF");
  const auto values = children(rows[1], "td");
  ASSERT_EQ(values.size(), 6u);
  EXPECT_EQ(textOf(values[0]), "26/Jul/2011 16:19");
  // The annotation holding markup is one text, with no element made of it.
  EXPECT_EQ(textOf(values[4]), kTag);
  EXPECT_FALSE(hasElement(values[4], "b"));

  EXPECT_EQ(rows[2]["attrs"]["bgcolor"], "#CDDEDE");
  const auto importCell = children(rows[2], "td");
  ASSERT_EQ(importCell.size(), 1u);
  EXPECT_EQ(importCell[0]["attrs"]["colspan"], "6");
  // Annotation is missing between the temperature and the model because it was imported blank. The
  // date has another form here than in the values row, and each \xC2\xA0 is one non-breaking
  // space.
  EXPECT_EQ(textOf(importCell[0]),
            "labuser Imported Initial Values:\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0"
            "Date Time=2011-Jul-26 16:19:05, Device=SN1, Water Activity=0.500, "
            "\xC2\xB0" "C=25.0, Model=WheatFrom Device: SN1 @ 03/Sep/2012 15:06");

  const char* trailOf[] = {"Water Activity", "Annotation", "Model"};
  for (int i = 0; i < 3; ++i) {
    const auto cell = children(rows[3 + i], "td");
    ASSERT_EQ(cell.size(), 1u);
    EXPECT_EQ(cell[0]["attrs"]["colspan"], "6");
    const auto nested = children(cell[0], "table");
    ASSERT_EQ(nested.size(), 1u);
    const auto trail = children(nested[0], "tr");
    // A trail has its heading and at least one edit; a column without edits would have no table.
    ASSERT_GE(trail.size(), 2u);
    EXPECT_EQ(textOf(trail[0]), std::string("Audit Trail For :") + trailOf[i]);
  }
  // The annotation, edited twice: "Initialized" on white, then "Changed" on grey,
  // its markup value shown as text.
  const auto annotation = children(children(children(rows[4], "td")[0], "table")[0], "tr");
  // Heading plus two edits: the blank import does not come back as a row of the trail.
  ASSERT_EQ(annotation.size(), 3u);
  EXPECT_EQ(annotation[1]["attrs"]["bgcolor"], "#FFFFFF");
  EXPECT_EQ(annotation[2]["attrs"]["bgcolor"], "#CECECE");
  EXPECT_EQ(textOf(annotation[1]),
            "Value Initialized to \"first\" By J\xC3\xBCrgen @ 03/Sep/2012 15:07 ");
  EXPECT_EQ(textOf(annotation[2]), "Value Changed from \"first\" to \"" + kTag +
                                       "\" By labuser @ 03/Sep/2012 15:08 ");
  const auto changedCell = children(annotation[2], "td")[0];
  EXPECT_EQ(children(changedCell, "b").size(), 1u);  // only the editor is bold
  const auto model = children(children(children(rows[5], "td")[0], "table")[0], "tr");
  ASSERT_EQ(model.size(), 2u);
  EXPECT_EQ(textOf(model[1]),
            "Value Initialized to \"Wheat\" By DEVICE USER @ 26/Jul/2011 16:19 "
            "Model Type:BET  -  Model Created:2011-Jul-26 16:19:05");

  // Second record: only imports, so its table of values and import line alone.
  const auto second = children(tables[1], "tr");
  // Header, values and import line; with no edits there is nothing to follow.
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(children(second[0], "th").size(), 2u);
  EXPECT_EQ(textOf(children(second[1], "td")[0]), "26/Jul/2011 16:20");
  EXPECT_EQ(textOf(children(second[1], "td")[1]), "0.250");  // display position 3 of its entry
  EXPECT_FALSE(hasElement(children(tables[1], "tr")[2], "table"));
  EXPECT_EQ(second[2]["attrs"]["bgcolor"], "#CDDEDE");
  EXPECT_NE(textOf(second[2]).find("From Device: SN2"), std::string::npos);
}

// The import rows are shown apart from the trails. Had rendering removed them from the generator's
// own data, the second report would lack its import lines, so both the text and the stored trails
// are compared.
TEST_F(AuditReportTest, RenderingTwiceGivesTheSameTextAndKeepsTheData) {
  const AuditReportData d = fixture();
  AuditReportGenerator g(d);
  const std::string first = g.Render();
  EXPECT_EQ(g.Render(), first);
  EXPECT_EQ(g.o_data.auditData.at(1).audit_trail, d.auditData.at(1).audit_trail);

  const std::string path = testsupport::makeTestFolder("save") + "/audit.html";
  // An older file is put in place first, to show that saving replaces its content and does not add
  // to it.
  vellkit::writeFileAtomic(path, "old report, longer than nothing");
  g.SaveHTML(path);
  EXPECT_EQ(vellkit::readFileBytes(path), first);
  // A missing folder is reported as an error and not created.
  EXPECT_THROW(g.SaveHTML(testsupport::makeTestFolder("gone") + "/no/such/folder/a.html"),
               vellkit::FileError);
}

TEST_F(AuditReportTest, RecordEdgeCases) {
  // A record whose chosen cells have no import row: no import line, the trail only.
  // A short entry gives empty cells.
  AuditReportData d;
  // Batch has 20 as its second number and is still shown first. The entry below has one item, so
  // Date Time at position 2 finds none and its cell is empty.
  d.colMap = {{"Batch", 1, 20}, {"Date Time", 2, 1}};
  d.auditData[0].current_data.entry = {"B-2"};
  d.auditData[0].audit_trail["Batch"] = {
      row(kImportTime, text(""), text("B-1"), text("u")),
      row(kImportTime + 60, text("B-1"), text("B-2"), text("u")),
      row(kImportTime + 120, text("B-2"), text("B-3"), text("u"))};
  d.auditData[0].audit_trail["Date Time"] = {row(kImportTime, text("1"), text("2"), text("u"))};
  // A date cell that is no whole number is shown as it stands; a second import
  // row of one cell stays in its trail.
  d.auditData[1].current_data.entry = {"x", "not a time"};
  // Only Date Time has history in this record, so "x" is never shown and the first cell of the
  // values row is "not a time". The first import goes to the import line, the second stays behind
  // as an edit.
  d.auditData[1].audit_trail["Date Time"] = {imported("later"), imported("again")};
  AuditReportGenerator g(d);
  const json root = parse(g.Render());
  const auto tables = children(root, "table");
  ASSERT_EQ(tables.size(), 2u);
  const auto rows = children(tables[0], "tr");
  ASSERT_EQ(rows.size(), 4u);  // header, values, two trails
  // Without an import line the third row is already a trail, and trail rows carry no colour of
  // their own.
  EXPECT_FALSE(rows[2]["attrs"].contains("bgcolor"));
  EXPECT_EQ(textOf(children(rows[1], "td")[1]), "");
  const auto batch = children(children(children(rows[2], "td")[0], "table")[0], "tr");
  ASSERT_EQ(batch.size(), 4u);
  std::vector<std::string> colours;
  // Starts at 1 to pass over the heading; the colours alternate by edit, beginning with white.
  for (std::size_t i = 1; i < batch.size(); ++i) colours.push_back(batch[i]["attrs"]["bgcolor"]);
  EXPECT_EQ(colours, (std::vector<std::string>{"#FFFFFF", "#CECECE", "#FFFFFF"}));
  EXPECT_EQ(textOf(batch[1]).rfind("Value Initialized to \"B-1\"", 0), 0u);

  const auto second = children(tables[1], "tr");
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(textOf(children(second[1], "td")[0]), "not a time");
  // The imported date is no number either, so it appears in the import line as it was given.
  EXPECT_NE(textOf(second[2]).find("Date Time=later"), std::string::npos);
  const auto again = children(children(children(second[3], "td")[0], "table")[0], "tr");
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(textOf(again[1]),
            "Value  \"again\" imported From Device :DeviceSN:SN1 By labuser @ 03/Sep/2012 15:06");
}
