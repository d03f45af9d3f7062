/*
 * Exercises the mdlx reader with texts built by nested helpers: gab() makes a full equation, and
 * body() and file() put it in a document. parseMdlxText has three outcomes: a model becomes a
 * store record in models, one outside the name or temperature limits leaves a message in
 * invalidModels, and a damaged or oversized text raises FormatError for the whole file. parseMdlx
 * reads the same format from disk. The last test compares records through sameModel and
 * modelDifferences, without parsing.
 */
#include "model/ModelFile.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestEnv.h"
#include "toolkit/util/Errors.h"

using namespace orvath;
using vellkit::CellNull;
using vellkit::CellValue;

namespace {

/// One equation element with the given data elements.
std::string equation(const std::string& element, const std::string& data) { return "<" + element + ">" + data + "</" + element + ">"; }

// Writes nine data elements, with capitals in the tags and blanks around the K value, so a plain
// read also covers tag case and trimming. The bounds test repeats the count as inGab, which must
// change with it. Name and temperature go in unescaped, which lets a case pass "&n;" as an entity
// reference.
std::string gab(const std::string& name, const std::string& temperature, const std::string& extra = "") {
  return equation("GABModel", "<Name>" + name + "</Name><Created>2013-01-15T10:00:00</Created><Temperature>" +
                                  temperature + "</Temperature><C1>1.5</C1><K> 0.8 </K><Mo>7</Mo>"
                                  "<RSquared>0.99</RSquared><SSE>0.01</SSE><Basis>wet</Basis>" + extra);
}

// Leaves out the XML declaration, which must stand at the very start of a document: the DOCTYPE
// cases put their own text before the root element.
std::string body(const std::string& equations) {
  return "<ZAVModelFile>\n <Group>\n  " + equations + "\n </Group>\n</ZAVModelFile>\n";
}

std::string file(const std::string& equations) { return "<?xml version=\"1.0\"?>\n" + body(equations); }

TEST(ModelFile, ValidModelBecomesAStoreRecord) {
  const auto got = parseMdlxText(file(gab("Oats", "25") + equation("DLPx", "<name>Rice</name><created>2013-01-15T10:00:00</created>"
                                                                             "<temperature>25.5</temperature><b0>-1e-3</b0>"
                                                                             "<rsquared>1</rsquared><sse>0</sse>")));
  ASSERT_EQ(got.models.size(), 2u);
  EXPECT_TRUE(got.invalidModels.empty());
  // GABModel is stored as GAB, K as kb and Mo as m0. Coefficients the file lacks are present as
  // null, while RSquared and SSE are dropped. `created` counts seconds from 2000-01-01: 4763 days
  // and 10 hours are 4763 * 86400 + 36000 = 411559200.
  const EntryDict expected{{"equationType", "GAB"}, {"offset", 0.0},          {"b0", CellNull{}},
                           {"b1", CellNull{}},      {"b2", CellNull{}},       {"b3", CellNull{}},
                           {"c1", 1.5},             {"kb", 0.8},              {"m0", std::int64_t{7}},
                           {"c", CellNull{}},       {"name", "Oats"},         {"created", std::int64_t{411559200}},
                           {"basis", "wet"},        {"temp", std::int64_t{25}}};
  EXPECT_EQ(got.models[0], expected);
  EXPECT_EQ(got.models[1].at("equationType"), CellValue("DLP"));
  EXPECT_EQ(got.models[1].at("b0"), CellValue(-0.001));
  EXPECT_EQ(got.models[1].at("temp"), CellValue(25.5));
}

TEST(ModelFile, NameAndTemperatureLimitsSkipOnlyThatModel) {
  struct Case {
    std::string name;
    std::string temperature;
    bool valid;
  };
  // Both ends of each range are valid: 20 characters pass and 21 fail, 15 and 50 pass while 14.9
  // and 50.01 fail. Length is counted in characters, or the last name would fail with its 23
  // bytes.
  const Case cases[] = {
      {"Oats 678901234567890", "25", true}, {"Oats 6789012345678901", "25", false},
      {"A", "15", true},                      {"A", "14.9", false},
      {"A", "50", true},                      {"A", "50.01", false},
      {"\xc3\x84pfel-\xc3\x84pfel-\xc3\x84pfel-12", "25", true},  // 20 characters, 23 bytes
  };
  for (const auto& c : cases) {
    const auto got = parseMdlxText(file(gab(c.name, c.temperature)));
    EXPECT_EQ(got.models.size(), c.valid ? 1u : 0u) << c.name << " " << c.temperature;
    EXPECT_EQ(got.invalidModels.size(), c.valid ? 0u : 1u) << c.name << " " << c.temperature;
  }
  // One valid and one invalid: the valid one is read, the other gives one message
  // listing each of its problems.
  const auto got = parseMdlxText(file(gab("Good", "25") + gab("A name of more than twenty", "14")));
  ASSERT_EQ(got.models.size(), 1u);
  EXPECT_EQ(got.models[0].at("name"), CellValue("Good"));
  ASSERT_EQ(got.invalidModels.size(), 1u);
  EXPECT_EQ(got.invalidModels[0],
            "Model \"A name of more than twenty\" is invalid and cannot be imported\n\n"
            "-Model names must contain between 1 and 20 characters\n"
            "-Temperature data must be between 15 and 50 degrees");
}

TEST(ModelFile, FilesThatAreRefusedWhole) {
  const std::string noFit = equation("GAB", "<name>A</name><created>2013-01-15T10:00:00</created>"
                                             "<temperature>25</temperature><rsquared>1</rsquared>");
  struct Case {
    std::string text;
    const char* why;  // a part of the refusal's message
  };
  const std::string good = file(gab("A", "25"));
  // The date case overwrites the 19 characters of the timestamp in a copy of the valid text. The
  // size case appends kMaxMdlxBytes blanks to valid text, so its length is the one thing wrong
  // with it.
  const Case cases[] = {
      {"", "No document element"},
      {"<ZAVModelFile><Group>", "not well-formed"},  // cut short
      {file(noFit), "no <sse>"},
      {file(gab("A", "25") + noFit), "no <sse>"},  // a valid model does not save a bad file
      {file(gab("1234", "25")), "no text name"},  // a name that is a number
      {file(gab("   ", "25")), "<Name> is empty"},
      {file(gab("A", "")), "<Temperature> is empty"},
      {file(gab("A", "warm")), "no number temperature"},
      {file(gab("A", "25", "<c>  </c>")), "<c> is empty"},
      {file(gab("A", "25", "<c><v>1</v></c>")), "<c> holds elements"},
      {file(equation("XYZModel", "<name>A</name>")), "no known type"},
      {"<?xml version=\"1.0\"?><OtherRoot><Group>" + gab("A", "25") + "</Group></OtherRoot>",
       "Bad mdlx file (missing ZAVModelFile key!)"},
      {"<!DOCTYPE ZAVModelFile [<!ENTITY n \"Oats\">]>" + body(gab("&n;", "25")), "declares a document type"},
      {"<?xml version=\"1.0\"?><!DOCTYPE ZAVModelFile SYSTEM \"file:///etc/passwd\">" + body(gab("A", "25")),
       "declares a document type"},
      {std::string(good).replace(good.find("2013-01-15T10:00:00"), 19, "15 Jan 2013"), "15 Jan 2013"},
      {file(gab("A", "25") + std::string(kMaxMdlxBytes, ' ')), "too large"},
  };
  for (const auto& c : cases) {
    try {
      parseMdlxText(c.text);
      // ADD_FAILURE records the failure and goes on, so one accepted text does not hide the cases
      // after it. The cut to 300 characters keeps the oversized text out of the log.
      ADD_FAILURE() << "accepted: " << c.text.substr(0, 300);
    } catch (const vellkit::FormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what() << " for " << c.text.substr(0, 300);
    }
  }
  try {
    parseMdlxText("<Models/>");
    ADD_FAILURE();
  } catch (const vellkit::FormatError& e) {
    EXPECT_STREQ(e.what(), "Bad mdlx file (missing ZAVModelFile key!)");
  }
}

// The reader looks each data element up among the equation's earlier ones, so both
// the equations and their data elements are bounded: a 3 MB file of one equation
// with 160,000 data elements is refused as soon as the bound is passed; files at
// the bounds read whole.
TEST(ModelFile, EquationsAndTheirDataElementsAreBounded) {
  auto extras = [](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "<x" + std::to_string(i) + ">1</x" + std::to_string(i) + ">";
    return out;
  };
  auto models = [](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += gab("M" + std::to_string(i), "25");
    return out;
  };
  const std::size_t inGab = 9;  // the data elements gab() writes
  const std::size_t keys = 14;  // of a model read from gab()
  struct Case {
    std::string text;
    std::size_t models;  // read; 0 when refused
    std::size_t lastKeys;
    const char* why;
  };
  // With a bound of 64 and nine elements from gab(), 55 extras fill it exactly and 56 go over.
  // Each unknown element becomes a key of its own, so the full model has 14 + 64 - 9 = 69 keys.
  const Case cases[] = {
      {file(gab("A", "25", extras(160000))), 0, 0, "holds more than 64 data elements"},
      {file(gab("A", "25", extras(kMaxMdlxDataElements - inGab + 1))), 0, 0, "holds more than 64 data elements"},
      {file(gab("A", "25", extras(kMaxMdlxDataElements - inGab))), 1, keys + kMaxMdlxDataElements - inGab, ""},
      {file(models(kMaxMdlxModels + 1)), 0, 0, "more than 1000 models"},
      {file(models(kMaxMdlxModels)), kMaxMdlxModels, keys, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    // A text above the byte limit could be refused for its size, and the bound under test would
    // not show.
    ASSERT_LE(c.text.size(), kMaxMdlxBytes);
    if (c.models) {
      const auto got = parseMdlxText(c.text);
      ASSERT_EQ(got.models.size(), c.models);
      EXPECT_EQ(got.models.back().size(), c.lastKeys);
      continue;
    }
    try {
      parseMdlxText(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const vellkit::FormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
}

TEST(ModelFile, ReadsAFileAndRefusesOneThatIsNotThere) {
  const std::string path = testsupport::makeTestFolder("ModelFile") + "/models.mdlx";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before parseMdlx opens it.
  std::ofstream(path) << file(gab("Oats", "25"));
  EXPECT_EQ(parseMdlx(path).models.size(), 1u);
  EXPECT_THROW(parseMdlx(path + ".gone"), vellkit::FileError);
}

TEST(ModelFile, ComparisonAndDifferencesText) {
  const EntryDict stored{{"name", "Oats"}, {"equationType", "GAB"}, {"temp", std::int64_t{25}},
                         {"c1", 1.123456},  {"kb", 0.8},              {"b0", CellNull{}}};
  EntryDict same = stored;
  same.set("temp", 25.0);
  EXPECT_TRUE(sameModel(stored, same));  // 25 and 25.0 are one value
  EntryDict close = stored;
  // Both values round to 1.12346. sameModel calls the pair different while modelDifferences
  // reports nothing, so the two answers may disagree.
  close.set("c1", 1.1234561);
  EXPECT_FALSE(sameModel(stored, close));
  EXPECT_TRUE(modelDifferences(stored, close, "Calvane").empty());  // equal to five decimals

  EntryDict other{{"name", "Oats"}, {"equationType", "GAB"}, {"temp", std::int64_t{30}},
                  {"c1", 1.12346},  {"kb", "high"},           {"m0", 7.0},
                  {"offset", 0.0}};
  // Missing keys come first, then differing values by coefficient name: kb before temp, though
  // `stored` lists temp first. c1 gets no message because 1.123456 rounds to 1.12346.
  EXPECT_EQ(modelDifferences(stored, other, "imported file"),
            (std::vector<std::string>{
                "imported file missing: ['b0']",
                "Orvath missing: ['m0', 'offset']",
                "Orvath and imported file have different values for coefficient 'kb' (0.8 vs high)!",
                "Orvath and imported file have different values for coefficient 'temp' (25 vs 30)!",
            }));
  EntryDict gone = stored;
  // A key that holds null counts as present, so it is reported as a differing value, printed None,
  // and not as missing.
  gone.set("b0", 1.0);
  EXPECT_EQ(modelDifferences(stored, gone, "Calvane"),
            (std::vector<std::string>{"Orvath and Calvane have different values for coefficient 'b0' (None vs 1.0)!"}));
}

}  // namespace
