// The analyser's test record and its ".ksr" file: kinds of value kept apart, the
// keys with trailing blanks intact (read back by Python's own JSON reader), and
// malformed files refused with a message naming the file.
#include "model/TestRecord.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/Shell.h"
#include "support/TestEnv.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"

using namespace orvath;
using nlohmann::json;

namespace {

// Resolution, flow and the remaining choices keep their defaults. `triggerch` is 3 because the
// malformed-file test searches for that exact text and turns it into 11.
vellkit::StageDict dvsStage() {
  vellkit::StageDict s;
  s.stagetype = 1;
  s.starttc = "0.1";
  s.finaltc = "0.9";
  s.temperaturetc = "25";
  s.steptc = "0.05";
  s.triggertc = "0.2";
  s.triggerch = 3;
  s.timeouttc = "10";
  s.triggercb = false;
  return s;
}

// Fills the record with one value of each kind the file has to keep apart: whole number, real,
// null, text, list and flag. The texts are also search targets for the malformed-file test, so
// changing a value such as 1199.5 or 1349 here means changing the replacement there.
TestRecord downloadedTest() {
  TestRecord r;
  r.set("init_mc_percent", 10);     // whole
  r.set("dry_weight", 1199.5);      // real
  r.set("refWeightVal", nullptr);   // nothing
  r.set("basis", "wet");
  r.set("firmware", "KSR 1.27.21");
  r.set("software", json::array({4, 2, 1349}));
  r.setDirty(true);
  r.set("dtype", "DVS");
  r.set("name", "Stored test");
  // Each key is also its own value, so two values swapped on the way through the file would be
  // noticed.
  for (const char* k : {"weightref", "balance", "dewpoint", "capacitive", "serial", "p1offset"}) r.set(k, k);
  // The trailing blanks belong to the keys and pad both to ten characters. The spelling without
  // the blank is a different key, and a file that uses it is refused.
  r.set("wtfactory ", "1.0005");
  r.set("wtoffset  ", "0.25");
  r.set("refWeightType", "Initial Weight");
  r.appendData({"1,800000000,437,0.7221,986.4,,,17.8310,6,0,1,0,0,0,30,0.0000,0,9,0.000000"});
  r.setStages({dvsStage()});
  return r;
}

}  // namespace

TEST(TestRecord, FileRoundTripKeepsEveryKindAndKeyAndPythonReadsIt) {
  const TestRecord r = downloadedTest();
  // Nine keys are set singly before the loop, the flag among them; the loop adds six, three more
  // follow, and the data and the stages make twenty. Python counts the same number in the file
  // below.
  EXPECT_EQ(r.values().size(), 20u);
  const std::string path = testsupport::makeTestFolder("ksr") + "/run1.ksr";
  vellkit::writeFileAtomic(path, r.toFileText());

  TestRecord back = TestRecord::load(path);
  EXPECT_EQ(back, r);
  // The JSON library treats 10 and 10.0 as equal, so comparing values alone would not show a whole
  // number that came back as a real. The kinds are therefore asked for directly.
  EXPECT_TRUE(back.get("init_mc_percent").is_number_integer());
  EXPECT_TRUE(back.get("dry_weight").is_number_float());
  EXPECT_TRUE(back.get("refWeightVal").is_null());
  EXPECT_EQ(back.stages(), std::vector<vellkit::StageDict>{dvsStage()});

  // An independent reader: Python's json, which tells int, float, bool and None apart.
  const std::string script =
      "import json,sys\n"
      "d=json.load(open(sys.argv[1]))\n"
      "t=d['test']\n"
      "print(d['format'], d['version'])\n"
      "print(type(t['init_mc_percent']).__name__, type(t['dry_weight']).__name__, t['refWeightVal'], t['dirty'])\n"
      "print(repr(t['wtfactory ']), repr(t['wtoffset  ']), 'wtfactory' in t, 'wtoffset' in t)\n"
      "print(len(t), t['stages'][0]['stagetype'], len(t['data']))\n";
  // The script goes into a file of its own, so only two paths have to pass through the shell.
  const std::string scriptPath = testsupport::makeTestFolder("ksr-py") + "/read.py";
  vellkit::writeFileAtomic(scriptPath, script);
  auto result = testsupport::runCommand("/usr/bin/python3 " + testsupport::shellQuote(scriptPath) + " " +
                                        testsupport::shellQuote(path));
  ASSERT_EQ(result.status, 0) << result.output;
  // The second line confirms int, float, None and a true flag. On the third, the two False values
  // show that the names without blanks are absent. The last gives twenty keys, stage type 1 and
  // one data line.
  EXPECT_EQ(result.output,
            "orvath-ksr-test 1\n"
            "int float None True\n"
            "'1.0005' '0.25' False False\n"
            "20 1 1\n");
}

TEST(TestRecord, MalformedFilesAreRefusedNamingTheFile) {
  const std::string good = downloadedTest().toFileText();
  // Changes the first occurrence only and depends on the exact layout of `toFileText`, such as the
  // blank after a colon. If the layout changes, the lookup fails with the missing text named,
  // which explains why the unedited file is then accepted.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  struct Case {
    const char* what;
    std::string text;
  };
  // Each text differs from a good file in a single respect. Whole numbers are strict: 1.0 is no
  // valid version and 1349.0 no valid entry in the version list. For the repeated key, a second
  // "name" is slipped in before "basis", while the real one stays where it was.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() / 2)},
      {"a list at the top", "[1, 2]"},
      {"another format", replaced("orvath-ksr-test", "orvath-stages")},
      {"another version", replaced("\"version\": 1", "\"version\": 2")},
      {"a real version", replaced("\"version\": 1", "\"version\": 1.0")},
      {"an extra key in the test", replaced("\"basis\"", "\"colour\": \"red\",\n\t\t\"basis\"")},
      {"an extra key at the top", replaced("\"format\"", "\"extra\": 1,\n\t\"format\"")},
      {"a key given twice", replaced("\"basis\"", "\"name\": \"x\",\n\t\t\"basis\"")},
      {"text for a number", replaced("\"dry_weight\": 1199.5", "\"dry_weight\": \"1199.5\"")},
      {"number for the flag", replaced("\"dirty\": true", "\"dirty\": 1")},
      {"real in the version list", replaced("1349", "1349.0")},
      {"number as a record line", replaced("\"1,800000000", "7, \"1,800000000")},
      {"stage choice out of range", replaced("\"triggerch\": 3", "\"triggerch\": 11")},
      {"stage key missing", replaced("\"steptc\": \"0.05\",", "")},
      {"the key without its blank", replaced("\"wtfactory \"", "\"wtfactory\"")},
  };
  const std::string folder = testsupport::makeTestFolder("ksr-bad");
  for (const auto& c : cases) {
    const std::string path = folder + "/bad.ksr";
    vellkit::writeFileAtomic(path, c.text);
    try {
      TestRecord::load(path);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const vellkit::FormatError& e) {
      // The path must be in the message, since the loader is the last place that knows which file
      // was at fault.
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << c.what << ": " << e.what();
    }
  }
  EXPECT_THROW(TestRecord::load(folder + "/missing.ksr"), vellkit::FileError);
}

TEST(TestRecord, RecordRefusesKeysAndKindsItDoesNotHold) {
  TestRecord r;
  // Setting a value applies the same strictness as loading: an unknown key, a text for the flag
  // and a real inside the version list are all refused at once, so a record can't hold them until
  // it is saved.
  EXPECT_THROW(r.set("colour", "red"), vellkit::FormatError);
  EXPECT_THROW(r.set("dirty", "yes"), vellkit::FormatError);
  EXPECT_THROW(r.set("software", json::array({1.5})), vellkit::FormatError);
  // Null is a value in its own right: the key is then present, yet `text` has nothing to give.
  // Callers must not take `has` as a promise of a text.
  r.set("basis", nullptr);
  EXPECT_TRUE(r.has("basis"));
  EXPECT_FALSE(r.text("basis"));
  // A record without any data lines gives an empty list and does not throw.
  EXPECT_TRUE(r.data().empty());
}

TEST(TestRecord, BasisRuleReadsWetAndDryAlike) {
  struct Case {
    json basis;
    std::optional<bool> wet;
  };
  // Texts are read without regard to case, and "Wet Basis" counts like "wet". Numbers use 0 for
  // wet, whole or real, and 1 for dry. An empty text means dry, while null gives no answer at all,
  // so callers have three outcomes to handle.
  const std::vector<Case> cases = {
      {"wet", true}, {"Wet Basis", true}, {"WET", true}, {0, true}, {0.0, true},
      {"dry", false}, {"Dry Basis", false}, {1, false}, {"", false}, {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(basisIsWet(c.basis), c.wet) << c.basis.dump();
}
