// The test set-up editor's state without windows: the stage check, the locks
// while a test runs, the list limits and commands, the checks before sending,
// and stage files taken over or refused whole.
#include "model/StageEditor.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestEnv.h"
#include "toolkit/util/Errors.h"

using namespace orvath;

namespace {

// A valid QRX stage, from which the tests change one field at a time. A set cb flag switches its
// value off, so timeoutcb = true means that this stage has no time-out.
StageDict qrx() {
  StageDict s;
  s.starttc = "0.10";
  s.finaltc = "0.90";
  s.temperaturetc = "25.0";
  s.resolutiontc = "0.01";
  s.flowtc = "100.0";
  s.timeoutcb = true;
  return s;
}

// Stage type 1 is DVS. It starts from the QRX values and so carries a flow as well, which the
// check ignores for this type.
StageDict dvs() {
  StageDict s = qrx();
  s.stagetype = 1;
  s.steptc = "0.10";
  s.triggerch = 2;
  s.triggertc = "0.01";
  return s;
}

StageDict withFinal(StageDict s, const std::string& final) {
  s.finaltc = final;
  return s;
}

// `running` counts stages from 0, and without it no test is running. The stages go in first, so
// that the index has a list to refer to.
StageEditor editorWith(std::vector<StageDict> stages, std::optional<int> running = std::nullopt) {
  StageEditor e;
  TestInfo info;
  info.name = "Sorb test";
  e.setStages(std::move(stages), info);
  e.setRunningStage(running);
  return e;
}

}  // namespace

TEST(StageEditor, StageCheck) {
  struct Case {
    const char* name;
    StageDict stage;
    bool valid;
  };
  // A time-out with its switch on. Units are 0 for minutes, 1 for hours and 2 for days, and the
  // permitted range depends on the unit: 59 passes as minutes but 24 already fails as hours.
  auto timeout = [](std::string text, int unit) {
    StageDict s = qrx();
    s.timeoutcb = false;
    s.timeouttc = std::move(text);
    s.timeoutch = unit;
    return s;
  };
  // The field is passed as a pointer to member, so one helper can change whichever text field a
  // case is about.
  auto set = [](StageDict s, std::string StageDict::*field, std::string v) {
    s.*field = std::move(v);
    return s;
  };
  // Text that would fail by itself is paired with its switch, here and in the two stages below, to
  // show that a switched-off value is not checked.
  StageDict startCurrent = set(qrx(), &StageDict::starttc, "junk");
  startCurrent.startcb = true;
  StageDict tempOff = set(qrx(), &StageDict::temperaturetc, "");
  tempOff.temperaturecb = true;
  StageDict triggerOff = set(dvs(), &StageDict::triggertc, "5");
  triggerOff.triggerch = 0;
  // Limits are tested from both sides where they matter: 0.03 passes as a start and 0.029 fails,
  // 0.95 passes as a final value and 0.96 fails. Comparisons are on the number, so \"5.0\" minutes
  // is exactly the lower limit, while \"0,5\" with a comma is refused.
  const std::vector<Case> cases = {
      {"60 Minutes", timeout("60", 0), false},
      {"59 Minutes", timeout("59", 0), true},
      {"5 Minutes", timeout("5.0", 0), true},
      {"4.9 Minutes", timeout("4.9", 0), false},
      {"1 Hour", timeout("1", 1), true},
      {"23 Hours", timeout("23", 1), true},
      {"24 Hours", timeout("24", 1), false},
      {"30 Days", timeout("30", 2), true},
      {"31 Days", timeout("31", 2), false},
      {"time-out empty", timeout("", 0), false},
      {"time-out off, any text", set(qrx(), &StageDict::timeouttc, "x"), true},
      {"start 0.03", set(qrx(), &StageDict::starttc, "0.03"), true},
      {"start 0.029", set(qrx(), &StageDict::starttc, "0.029"), false},
      {"start current", startCurrent, true},
      {"final 0.95", set(qrx(), &StageDict::finaltc, "0.95"), true},
      {"final 0.96", set(qrx(), &StageDict::finaltc, "0.96"), false},
      {"final empty", set(qrx(), &StageDict::finaltc, ""), false},
      {"temperature 15.0", set(qrx(), &StageDict::temperaturetc, "15.0"), true},
      {"temperature 60.1", set(qrx(), &StageDict::temperaturetc, "60.1"), false},
      {"temperature 14.9", set(qrx(), &StageDict::temperaturetc, "14.9"), false},
      {"temperature off", tempOff, true},
      {"resolution 0.001", set(qrx(), &StageDict::resolutiontc, "0.001"), true},
      {"resolution 0.0009", set(qrx(), &StageDict::resolutiontc, "0.0009"), false},
      {"resolution 1.01", set(qrx(), &StageDict::resolutiontc, "1.01"), false},
      {"flow 10", set(qrx(), &StageDict::flowtc, "10"), true},
      {"flow 600", set(qrx(), &StageDict::flowtc, "600"), true},
      {"flow 601", set(qrx(), &StageDict::flowtc, "601"), false},
      {"QRX ignores step", set(qrx(), &StageDict::steptc, "junk"), true},
      {"DVS ignores flow", set(dvs(), &StageDict::flowtc, "junk"), true},
      {"step 0.003", set(dvs(), &StageDict::steptc, "0.003"), true},
      {"step 0.002", set(dvs(), &StageDict::steptc, "0.002"), false},
      {"step 1.1", set(dvs(), &StageDict::steptc, "1.1"), false},
      {"trigger 0.1", set(dvs(), &StageDict::triggertc, "0.1"), true},
      {"trigger 0.11", set(dvs(), &StageDict::triggertc, "0.11"), false},
      {"trigger 0.0009", set(dvs(), &StageDict::triggertc, "0.0009"), false},
      {"trigger Off ignores its text", triggerOff, true},
      {"a decimal comma", set(qrx(), &StageDict::finaltc, "0,5"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(StageEditor::isValid(c.stage), c.valid) << c.name;
}

TEST(StageEditor, LocksWhileTheSecondStageRuns) {
  struct Case {
    int selected;
    bool controls, add, remove, up, down;
  };
  // Stage 0 is completed and stage 1 is running. From the running stage a new one can be added, as
  // it goes in behind it. Stage 2 is the first still to come and cannot move up, which would put
  // it ahead of the running stage; stage 3 is last and cannot move down.
  const std::vector<Case> cases = {
      {0, false, false, false, false, false},
      {1, false, true, false, false, false},
      {2, true, true, true, false, true},
      {3, true, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected);
    StageEditor e = editorWith({qrx(), dvs(), qrx(), withFinal(qrx(), "0.50")}, 1);
    e.select(c.selected);
    EditorStates st = e.updateStates();
    EXPECT_EQ(st.stageControls, c.controls);
    EXPECT_EQ(st.addButton, c.add);
    EXPECT_EQ(st.removeButton, c.remove);
    EXPECT_EQ(st.upButton, c.up);
    EXPECT_EQ(st.downButton, c.down);
    EXPECT_FALSE(st.loadButton);
    EXPECT_TRUE(st.testBox);
  }
  StageEditor e = editorWith({qrx(), dvs(), qrx()}, 1);
  // The position relative to the running stage decides the suffix, and values are shown with three
  // decimals, so \"0.10\" appears as 0.100.
  EXPECT_EQ(e.captions(), (std::vector<std::string>{"1: QRX, 0.100 aw, 0.900 aw (Completed)",
                                                    "2: DVS, 0.100 aw, 0.900 aw (Running)", "3: QRX, 0.100 aw, 0.900 aw"}));
  // No test: everything open, plain captions.
  StageEditor idle = editorWith({qrx(), dvs()});
  EditorStates st = idle.updateStates();
  EXPECT_TRUE(st.stageControls && st.addButton && st.removeButton && st.loadButton);
  EXPECT_EQ(idle.captions()[0], "1: QRX, 0.100 aw, 0.900 aw");
}

TEST(StageEditor, ListLimits) {
  StageEditor full = editorWith(std::vector<StageDict>(20, qrx()));
  // Commands return a notice when they refuse and nothing when they succeed. Twenty stages are the
  // limit, and the refused add leaves the list at 20.
  auto notice = full.add();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->first, "Stage Limit Reached");
  // rfind with position 0 finds a match at the start or not at all, so this compares how the
  // message begins and leaves its remainder open.
  EXPECT_EQ(notice->second.rfind("You cannot add more stages.", 0), 0u);
  EXPECT_EQ(full.stages().size(), 20u);

  StageEditor one = editorWith({qrx()});
  notice = one.remove();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->second.rfind("You cannot delete all stages.", 0), 0u);
  EXPECT_EQ(one.captions().size(), 1u);
  EXPECT_EQ(one.selection(), 0);
}

TEST(StageEditor, ListCommandsKeepFieldsAndSelectionTogether) {
  // Removing the middle of three shows the stage before it.
  StageEditor e = editorWith({withFinal(qrx(), "0.50"), withFinal(qrx(), "0.60"), withFinal(qrx(), "0.70")});
  e.select(1);
  // False means that no notice came back, so the removal was done.
  EXPECT_FALSE(e.remove());
  EXPECT_EQ(e.selection(), 0);
  EXPECT_EQ(e.fields.finaltc, "0.50");
  EXPECT_EQ(e.stages().size(), 2u);
  EXPECT_EQ(e.stages().stages()[1].finaltc, "0.70");
  // Removing the first shows the new first.
  EXPECT_FALSE(e.remove());
  EXPECT_EQ(e.selection(), 0);
  EXPECT_EQ(e.fields.finaltc, "0.70");

  // Edits in the fields go into the stage shown when another is chosen.
  StageEditor f = editorWith({qrx(), qrx()});
  f.fields.finaltc = "0.80";
  // select() first writes the fields into the stage shown until now and then loads the chosen one;
  // without that order the 0.80 would be lost.
  f.select(1);
  EXPECT_EQ(f.stages().stages()[0].finaltc, "0.80");
  // Add: a copy of the shown stage right after it, shown.
  f.fields.finaltc = "0.85";
  // The list becomes 0.80, 0.85, 0.85: the edit is written to stage 1 before it is copied, so the
  // original and the copy both have it.
  EXPECT_FALSE(f.add());
  EXPECT_EQ(f.selection(), 2);
  EXPECT_EQ(f.stages().stages()[1].finaltc, "0.85");
  EXPECT_EQ(f.stages().stages()[2].finaltc, "0.85");
  // Moves follow the stage.
  f.fields.finaltc = "0.40";
  // The pending 0.40 is stored before the move, giving 0.80, 0.40, 0.85. The second move gives
  // 0.40, 0.80, 0.85, and at the top a third is refused.
  EXPECT_TRUE(f.shiftUp());
  EXPECT_EQ(f.selection(), 1);
  EXPECT_EQ(f.stages().stages()[1].finaltc, "0.40");
  EXPECT_TRUE(f.shiftUp());
  EXPECT_FALSE(f.shiftUp());
  EXPECT_EQ(f.stages().stages()[0].finaltc, "0.40");

  // With no stage the form's values become the first stage.
  StageEditor empty = editorWith({});
  EXPECT_FALSE(empty.selection());
  EXPECT_FALSE(empty.updateStates().stageControls);
  EXPECT_FALSE(empty.add());
  EXPECT_EQ(empty.selection(), 0);
  EXPECT_EQ(empty.stages().stages()[0], StageEditor::initialFields());
}

TEST(StageEditor, SwitchedOffTextsAreEmptied) {
  StageEditor e = editorWith({dvs()});
  e.fields.finalcb = true;
  e.fields.triggerch = 0;
  e.fields.timeouttc = "30";
  e.fields.timeoutcb = true;
  // updateStates does more than report: it empties the texts that are switched off and writes the
  // fields into the stage, so it has to run before the stage is looked at.
  EditorStates st = e.updateStates();
  EXPECT_FALSE(st.finalText);
  EXPECT_FALSE(st.triggerText);
  EXPECT_FALSE(st.timeoutText);
  EXPECT_TRUE(st.startText);
  EXPECT_TRUE(st.showDvs);
  EXPECT_FALSE(st.showQrx);
  const StageDict& s = e.stages().stages()[0];
  EXPECT_EQ(s.finaltc, "");
  EXPECT_EQ(s.triggertc, "");
  EXPECT_EQ(s.timeouttc, "");
  EXPECT_EQ(s.starttc, "0.10");
}

TEST(StageEditor, ChecksBeforeSending) {
  StageEditor e = editorWith({qrx(), dvs()});
  e.updateStates();
  EXPECT_TRUE(e.nextAllowed());
  EXPECT_FALSE(e.leaveForward());

  // The content check runs on what updateStates last saw, so it is called after each change and
  // before nextAllowed.
  for (const char* imc : {"101", "-1", "abc"}) {
    e.test.imc = imc;
    e.updateStates();
    EXPECT_FALSE(e.nextAllowed()) << imc;
  }
  e.test.imc = "12.5";
  // The moisture text is acceptable again here, so the blank name alone must block the way.
  e.test.name = " ";
  e.updateStates();
  EXPECT_FALSE(e.nextAllowed());

  e.test.name = "a*b";
  // A forbidden character is reported by leaveForward with a message, unlike a blank name, which
  // already turns nextAllowed off.
  auto n = e.leaveForward();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, Notice("Illegal Name", "The test name cannot contain '*'!"));

  // The second stage, DVS, with its trigger "Off" and no time-out.
  e.test.name = "ok";
  e.select(1);
  e.fields.triggerch = 0;
  e.fields.timeoutcb = true;
  e.updateStates();
  // With neither a trigger nor a time-out the DVS stage has no condition to end on. The message
  // counts stages from 1, so index 1 is named as stage 2.
  n = e.leaveForward();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, Notice("Incomplete data", "DVS stage 2 must have either a timeout or a trigger!"));
}

TEST(StageEditor, StageFilesAreTakenWholeOrNotAtAll) {
  const std::string path = testsupport::makeTestFolder("stage-editor") + "/set.vconfig";
  StageEditor e = editorWith({qrx(), dvs()});
  e.test = TestForm{"Saved test", 1, "7.5"};
  e.saveConfiguration(path);

  StageEditor back = editorWith({qrx()});
  back.loadConfiguration(path);
  EXPECT_EQ(back.test.name, "Saved test");
  EXPECT_EQ(back.test.basis, 1);
  EXPECT_EQ(back.test.imc, "7.5");
  // The loaded stages replace the one that was there, and the first of them is selected with its
  // values in the fields.
  EXPECT_EQ(back.stages().size(), 2u);
  EXPECT_EQ(back.selection(), 0);
  EXPECT_EQ(back.fields, qrx());

  // A refused file changes nothing.
  std::string text;
  {
    // The inner block closes the input file before the same path is opened again for writing.
    std::ifstream in(path);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto at = text.find("Saved test");
  ASSERT_NE(at, std::string::npos);
  // The 10 characters of the saved name give way to 31, which is too long for a name; the rest of
  // the file stays as it was saved.
  text.replace(at, 10, std::string(31, 'n'));
  // The temporary stream is destroyed at the end of this statement, so the text is on file before
  // it is loaded.
  std::ofstream(path, std::ios::trunc) << text;
  // This editor has one stage and another test name, while the file has two stages, so a load that
  // stopped halfway would show in the checks below.
  StageEditor kept = editorWith({qrx()});
  EXPECT_THROW(kept.loadConfiguration(path), vellkit::FormatError);
  EXPECT_EQ(kept.test.name, "Sorb test");
  EXPECT_EQ(kept.stages().size(), 1u);
}
