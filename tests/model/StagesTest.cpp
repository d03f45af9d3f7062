// The stage list: captions, moves, and the stage file read back strictly.
#include "model/Stages.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/TestEnv.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"

using namespace orvath;
using vellkit::FormatError;

namespace {

// Every text here is one that a stage file accepts, so a test that spoils one field has just that
// one fault. The optional `triggercb` is left unset on purpose: the round-trip test uses it to
// tell "unset" from "false".
StageDict qrx(std::string start, std::string final, bool startCurrent = false) {
  StageDict s;
  s.stagetype = 0;
  s.starttc = std::move(start);
  s.startcb = startCurrent;
  s.finaltc = std::move(final);
  s.temperaturetc = "25";
  s.resolutiontc = "0.01";
  s.flowtc = "100.0";
  s.steptc = "0.1";
  s.triggertc = "0.01";
  s.timeouttc = "10";
  return s;
}

// Starts from `qrx` and overwrites what differs, so temperature, resolution and flow stay the same
// in both. `finalcb` is true although a final text of "0.9" is present, which lets the caption
// test show that the flag outranks the text. `triggercb` holds an explicit false, the counterpart
// of the unset one in `qrx`.
StageDict dvs() {
  StageDict s = qrx("0.1", "0.9");
  s.stagetype = 1;
  s.steptc = "0.05";
  s.triggertc = "0.2";
  s.triggerch = 3;
  s.timeouttc = "2.0";
  s.timeoutch = 1;
  s.looprb = 1;
  s.finalcb = true;
  s.triggercb = false;
  return s;
}

// The comma and blank in the name are allowed characters. `initWeight` is empty, so the files also
// carry a null, and 0.25 has an exact binary form, so comparing the tare after a round trip needs
// no tolerance.
TestInfo info() {
  TestInfo t;
  t.name = "Apple, dried";
  t.basis = 1;
  t.imc = "12.5";
  t.tare = 0.25;
  t.initWeight = std::nullopt;
  t.mode = 6;
  return t;
}

// Binary mode lets carriage returns, NULs and bytes above 127 reach the file as given. The stream
// is a temporary, so it is flushed and closed at the end of its statement, before the caller can
// open the path.
std::string writeText(const std::string& name, const std::string& text) {
  std::string path = testsupport::makeTestFolder(name) + "/t.vconfig";
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

}  // namespace

// Captions count from 1 while indices count from 0. A set flag gives "current aw" and hides its
// text; otherwise a number gets three decimals ("0.25" becomes "0.250") and a text that is no
// number stays as it is. The empty final text of the fourth stage therefore leaves two blanks
// before "aw".
TEST(Stages, CaptionsShowCurrentFixedDecimalsOrTheRawText) {
  Stages list({qrx("0.2", "0.7", true), qrx("0.25", "0.7"), dvs(), qrx("abc", "")});
  EXPECT_EQ(list.getList(), (std::vector<std::string>{"1: QRX, current aw, 0.700 aw",
                                                       "2: QRX, 0.250 aw, 0.700 aw",
                                                       "3: DVS, 0.100 aw, current aw",
                                                       "4: QRX, abc aw,  aw"}));
}

// Up swaps a stage with the one before it, down with the one after it. With a, b, c, `shiftup(2)`
// gives a, c, b and `shiftdown(0)` gives b, a, c. The first stage can't go up, the last can't go
// down, and an index outside the list is refused in both directions. The return value tells
// whether anything moved.
TEST(Stages, ShiftMovesOneStageAndRefusesTheEdges) {
  struct Case {
    bool up;
    int index;
    bool moved;
    std::vector<std::string> order;
  } cases[] = {
      {true, 0, false, {"a", "b", "c"}},  {true, -1, false, {"a", "b", "c"}},
      {true, 2, true, {"a", "c", "b"}},   {true, 3, false, {"a", "b", "c"}},
      {false, 2, false, {"a", "b", "c"}}, {false, 5, false, {"a", "b", "c"}},
      {false, 0, true, {"b", "a", "c"}},  {false, -1, false, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    // Each case needs its own list, because a successful move would change the starting order of
    // the next case.
    Stages list({qrx("a", "1"), qrx("b", "1"), qrx("c", "1")});
    EXPECT_EQ(c.up ? list.shiftup(c.index) : list.shiftdown(c.index), c.moved) << c.up << c.index;
    std::vector<std::string> order;
    for (const auto& s : list.stages()) order.push_back(s.starttc);
    EXPECT_EQ(order, c.order) << c.up << c.index;
  }
}

TEST(Stages, UpdateStagesKeepsTheExtraDataAndRefusesMoreThanTwenty) {
  Stages list({qrx("0.1", "0.2")}, info());
  // Only the stages are replaced; the extra data given to the constructor must survive.
  list.updateStages({dvs(), dvs()});
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(list.extraData(), info());
  // Twenty-one is the first count that is refused. The check has to come before the old stages are
  // dropped, so the size is still 2 afterwards.
  EXPECT_THROW(list.updateStages(std::vector<StageDict>(21, dvs())), FormatError);
  EXPECT_EQ(list.size(), 2u);
}

TEST(Stages, SaveAndLoadGiveEqualStagesAndExtraData) {
  std::string path = testsupport::makeTestFolder("roundtrip") + "/test.vconfig";
  Stages saved({qrx("0.2", "0.7", true), dvs()}, info());
  saved.save(path);

  // The target already holds a different stage, so equality after loading also proves that `load`
  // replaces the list and does not append to it.
  Stages loaded({qrx("x", "y")});
  loaded.load(path);
  EXPECT_EQ(loaded.stages(), saved.stages());
  EXPECT_EQ(loaded.extraData(), saved.extraData());
  // Unset and false are two separate states of `triggercb`. Comparing an optional with false holds
  // only if it contains false, so the next check would fail for an unset value.
  EXPECT_FALSE(loaded.stages()[0].triggercb.has_value());
  EXPECT_EQ(loaded.stages()[1].triggercb, false);

  // Booleans, whole numbers and texts stay apart in the file itself.
  auto doc = nlohmann::json::parse(vellkit::readFileBytes(path));
  EXPECT_TRUE(doc["stages"][1]["finalcb"].is_boolean());
  EXPECT_TRUE(doc["stages"][1]["triggerch"].is_number_integer());
  EXPECT_TRUE(doc["stages"][1]["timeouttc"].is_string());
  EXPECT_TRUE(doc["extraData"]["initWeight"].is_null());

  // Saving again gives the same bytes.
  std::string again = testsupport::makeTestFolder("roundtrip2") + "/test.vconfig";
  // Comparing bytes is stricter than comparing stages: it would also show a changed key order or a
  // number written in another form.
  loaded.save(again);
  EXPECT_EQ(vellkit::readFileBytes(again), vellkit::readFileBytes(path));

  // An empty list round-trips too.
  Stages empty;
  empty.save(again);
  // `loaded` still holds two stages and the filled-in extra data here, so reading the empty file
  // must clear both.
  loaded.load(again);
  EXPECT_TRUE(loaded.stages().empty());
  EXPECT_EQ(loaded.extraData(), TestInfo{});
}

TEST(Stages, SaveRefusesWhatAFileMayNotHoldAndLeavesTheOldFile) {
  std::string path = testsupport::makeTestFolder("saverefuse") + "/test.vconfig";
  Stages good({dvs()}, info());
  good.save(path);
  // Both refused saves below go to this same path, so one comparison at the end shows that neither
  // of them touched the file.
  const std::string before = vellkit::readFileBytes(path);
  TestInfo badName = info();
  // The rest of the name is acceptable; the carriage return inside it is what gets it refused. The
  // stage text below is refused in the same way for its ">".
  badName.name = "Apple\rerase -y";
  EXPECT_THROW(Stages({dvs()}, badName).save(path), FormatError);
  StageDict badStage = dvs();
  badStage.starttc = "0.5>";
  EXPECT_THROW(Stages({badStage}, info()).save(path), FormatError);
  EXPECT_EQ(vellkit::readFileBytes(path), before);
}

TEST(Stages, AStageFileIsAnOrdinaryDocumentUnderTheUsersUmask) {
  // The expected mode is 0666 with the umask's bits removed: 022 leaves 0644, 077 leaves 0600 and
  // 002 leaves 0664. A writer that goes through a private temporary file would have to widen its
  // mode to pass the first and last case.
  const struct {
    unsigned umask, mode;
  } masks[] = {{022, 0644}, {077, 0600}, {002, 0664}};
  for (const auto& m : masks) {
    const std::string path = testsupport::makeTestFolder("stagemode") + "/test.vconfig";
    // Set after the folder is made, so the case's umask applies to the stage file and not to the
    // folder around it.
    testsupport::ScopedUmask mask(m.umask);
    Stages({dvs()}, info()).save(path);
    EXPECT_EQ(testsupport::modeOf(path), m.mode) << "umask 0" << std::oct << m.umask;
  }
}

TEST(Stages, HostileFilesAreRefusedAndNothingIsTakenOver) {
  const std::string good = Stages::toFileText({qrx("0.2", "0.7", true), dvs()}, info());
  // Parses the good text anew for every call, so edits never add up from case to case. The invalid
  // UTF-8 case has to patch its byte in after the dump, because the JSON library refuses to dump a
  // string that is not UTF-8.
  auto edited = [&](auto edit) {
    auto doc = nlohmann::json::parse(good);
    edit(doc);
    return doc.dump();
  };
  using J = nlohmann::json;
  // `messagePart` ties each refusal to its own cause; without it, a case could pass because some
  // other check fired first. The pickle text is built with an explicit length of 5 because its
  // last byte is NUL. The huge number is 2^64 - 1, which no signed 64-bit integer holds.
  struct Case {
    const char* what;
    std::string text;
    const char* messagePart;
  } cases[] = {
      {"empty", "", "not a readable"},
      {"cut short", good.substr(0, good.size() / 2), "not a readable"},
      {"not json", "stages = [1, 2]", "not a readable"},
      {"a python pickle", std::string("\x80\x04\x95\x10\x00", 5), "not a readable"},
      {"invalid utf-8", edited([](J& d) { d["extraData"]["name"] = "x"; }).replace(
                            edited([](J& d) { d["extraData"]["name"] = "x"; }).find("\"x\""), 3, "\"\xff\""),
       "not a readable"},
      {"top level is a list", "[1,2,3]", "object was expected"},
      {"other format", edited([](J& d) { d["format"] = "something"; }), "not a stage file"},
      {"newer version", edited([](J& d) { d["version"] = 2; }), "version 2"},
      {"version as text", edited([](J& d) { d["version"] = "1"; }), "whole number"},
      {"unknown top key", edited([](J& d) { d["code"] = "import os"; }), "unknown key \"code\""},
      {"unknown stage key", edited([](J& d) { d["stages"][0]["__reduce__"] = 1; }), "unknown key"},
      {"missing stage key", edited([](J& d) { d["stages"][0].erase("flowtc"); }), "\"flowtc\" is missing"},
      {"boolean as number", edited([](J& d) { d["stages"][0]["startcb"] = 1; }), "true or false"},
      {"number as boolean", edited([](J& d) { d["stages"][0]["stagetype"] = true; }), "whole number"},
      {"text as number", edited([](J& d) { d["stages"][0]["starttc"] = 0.2; }), "text was expected"},
      {"real choice", edited([](J& d) { d["stages"][0]["timeoutch"] = 1.5; }), "whole number"},
      {"choice out of range", edited([](J& d) { d["stages"][1]["triggerch"] = 11; }), "11 is not a choice"},
      {"negative choice", edited([](J& d) { d["stages"][1]["timeoutch"] = -1; }), "-1 is not a choice"},
      {"huge number", edited([](J& d) { d["extraData"]["mode"] = 18446744073709551615ull; }), "too large"},
      {"stage is a list", edited([](J& d) { d["stages"][0] = J::array(); }), "object was expected"},
      {"21 stages", edited([](J& d) { while (d["stages"].size() < 21) d["stages"].push_back(d["stages"][0]); }),
       "at most 20"},
      {"carriage return in a stage text",
       edited([](J& d) { d["stages"][0]["finaltc"] = "0.7\rerase -y"; }), "cannot be sent"},
      {"prompt in a stage text", edited([](J& d) { d["stages"][0]["flowtc"] = "1>"; }), "cannot be sent"},
      {"overlong stage text", edited([](J& d) { d["stages"][0]["flowtc"] = std::string(65, '1'); }),
       "longer than 64"},
      {"name with a star", edited([](J& d) { d["extraData"]["name"] = "a*b"; }), "\"*\""},
      {"name of 31 characters", edited([](J& d) { d["extraData"]["name"] = std::string(31, 'n'); }),
       "longer than 30"},
      {"name with a line feed", edited([](J& d) { d["extraData"]["name"] = "a\nb"; }), "cannot be sent"},
      {"tare as text", edited([](J& d) { d["extraData"]["tare"] = "0.25"; }), "number or null"},
      {"basis out of range", edited([](J& d) { d["extraData"]["basis"] = 2; }), "2 is not a choice"},
      {"missing extra key", edited([](J& d) { d["extraData"].erase("mode"); }), "\"mode\" is missing"},
      {"deep nesting", edited([](J& d) { d["stages"][0]["steptc"] = J::parse("[[[[[[1]]]]]]"); }), "nested deeper"},
      {"huge file", std::string(2 << 20, ' '), "far too large"},
  };
  // A repeated key would otherwise keep its last value silently.
  std::string twice = good;
  // Inserted as text because a parsed JSON object can't hold one key twice. The file then says
  // basis 0 first and basis 1, from `info`, after it.
  twice.insert(twice.find("\"basis\""), "\"basis\": 0,\n");
  for (const auto& c : cases) {
    std::string path = writeText("hostile", c.text);
    // A recognisable stage and known extra data, so that a load which fails halfway through would
    // show up in the checks after the catch.
    Stages list({qrx("keep", "me")}, info());
    try {
      list.load(path);
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const FormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << c.what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << c.what;
    }
    // Must stop the test on failure, since the next check indexes the first stage.
    ASSERT_EQ(list.size(), 1u) << c.what;
    EXPECT_EQ(list.stages()[0].starttc, "keep") << c.what;
    EXPECT_EQ(list.extraData(), info()) << c.what;
  }
  Stages list;
  EXPECT_THROW(list.load(writeText("twice", twice)), FormatError);
  // The unedited text is accepted, so the cases above fail for their one fault.
  EXPECT_NO_THROW(list.load(writeText("good", good)));
}

TEST(Stages, AMissingFileIsAFileError) {
  Stages list({dvs()});
  // A file that can't be opened is reported as `FileError`, apart from the `FormatError` for bad
  // contents, so callers can tell the two situations apart. The list stays as it was here too.
  EXPECT_THROW(list.load(testsupport::makeTestFolder("missing") + "/none.vconfig"), vellkit::FileError);
  EXPECT_EQ(list.size(), 1u);
}
