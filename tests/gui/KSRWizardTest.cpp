// The test set-up wizard end to end against the simulated analyser on a
// pseudo-terminal, driven with the pointer and keys: refresh, edit, send with the
// exact commands, refusals, Cancel during a send, stage files refused at load,
// and the read-only stage viewer.
#include "gui/KSRWizard.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "support/AnalyserModel.h"
#include "support/TestEnv.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/comm/LinkRig.h"
#include "toolkit/comm/SerialCommKSR.h"
#include "toolkit/util/Bus.h"
#include "toolkit/widgets/AddSubListBox.h"
#include "toolkit/widgets/GuiHooks.h"
#include "toolkit/widgets/WxText.h"

using namespace orvath;
using testsupport::ModalAnswers;

namespace {

/// A stage as the analyser stores it: its eight words.
std::string stageLine(const StageDict& s) {
  std::string line;
  for (const auto& w : vellkit::ksr::encodeStage(s)) line += (line.empty() ? "" : " ") + w;
  return line;
}

StageDict qrx(const std::string& final) {
  StageDict s;
  s.starttc = "0.1";
  s.finaltc = final;
  s.temperaturetc = "25";
  s.resolutiontc = "0.01";
  s.flowtc = "100";
  s.timeoutcb = true;
  return s;
}

void press(wxWindow* w) {
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->IsEnabled()) << vellkit::fromWx(w->GetLabel());
  testsupport::clickAt(w, wxPoint(w->GetClientSize().x / 2, w->GetClientSize().y / 2));
}

struct WizardRig : testsupport::LinkRig {
  std::shared_ptr<sim::AnalyserModel> analyser;
  std::shared_ptr<vellkit::SerialCommKSR> comm;
  std::optional<int> running;
  WizardDevice dt;

  WizardRig() : LinkRig(std::make_shared<sim::AnalyserModel>()) {
    analyser = std::static_pointer_cast<sim::AnalyserModel>(model);
    sim->withModel([](sim::DeviceModel& m) {
      static_cast<sim::AnalyserModel&>(m).wizStages = {stageLine(qrx("0.5")), stageLine(qrx("0.9"))};
    });
    comm = link<vellkit::SerialCommKSR>();
    dt = WizardDevice{comm, [this] { return running; }};
    vellkit::installGuiHooks();
  }
  template <class F>
  auto analyserModel(F&& f) {
    return sim->withModel([&](sim::DeviceModel& m) { return f(static_cast<sim::AnalyserModel&>(m)); });
  }
};

wxWindow* button(wxWizard& w, int id) { return w.FindWindow(id); }

/// Drives a wizard from its first page to the stage editor, loaded.
void toStageEditor(KSRWizard& wiz) {
  press(button(wiz, wxID_FORWARD));
  ASSERT_TRUE(testsupport::pumpUntil([&] { return wiz.currentPage() == wiz.checks; })) << "the system check shows";
  press(button(wiz, wxID_FORWARD));
  ASSERT_TRUE(testsupport::pumpUntil([&] { return wiz.currentPage() == wiz.setup && wiz.setup->loaded; }))
      << "the stage editor shows the device's stages";
  testsupport::settleEvents();
}

/// Runs steps from the wizard's own event loop once their condition holds and
/// nothing waits for the analyser, never from inside such a wait, so the waits a
/// step starts let events run as they do in use. Each step is checked on a timer.
class Later {
 public:
  void then(KSRWizard& wiz, std::function<bool()> ready, std::function<void()> step) {
    auto& timer = timers_.emplace_back(std::make_unique<wxTimer>());
    wxTimer* t = timer.get();
    t->Bind(wxEVT_TIMER, [&wiz, t, ready, step](wxTimerEvent&) {
      if (!wiz.IsModal()) {
        t->Stop();
        return;
      }
      if (!wiz.allLoaded() || !ready()) return;  // again at the next tick
      t->Stop();
      step();
    });
    t->Start(20);
  }

 private:
  std::vector<std::unique_ptr<wxTimer>> timers_;
};

/// A click that returns at once: what it starts runs from the event loop.
void clickNow(wxWindow* w) {
  wxUIActionSimulator sim;
  sim.MouseMove(w->ClientToScreen(wxPoint(w->GetClientSize().x / 2, w->GetClientSize().y / 2)));
  sim.MouseClick();
}

void typeInto(wxTextCtrl* field, const std::string& text) {
  testsupport::focusOn(field);
  field->SelectAll();
  testsupport::typeText(text);
  EXPECT_TRUE(testsupport::pumpUntil([&] { return vellkit::fromWx(field->GetValue()) == text; }))
      << "the field shows \"" << text << "\"";
}

}  // namespace

TEST(KSRWizard, RefreshEditSendAndStart) {
  WizardRig rig;
  ModalAnswers answers;
  bool ok = false;
  std::vector<std::string> sent;
  answers.whileShown([&](wxDialog& d) {
    auto& wiz = static_cast<KSRWizard&>(d);
    ASSERT_TRUE(testsupport::waitShown(&wiz)) << "the wizard is shown";
    testsupport::snapshot(&wiz, "wizard-warning");
    press(button(wiz, wxID_FORWARD));
    testsupport::snapshot(&wiz, "wizard-system-check");
    press(button(wiz, wxID_FORWARD));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return wiz.currentPage() == wiz.setup && wiz.setup->loaded; }))
        << "the stage editor shows the device's stages";
    testsupport::settleEvents();
    StageEditorPanel* ed = wiz.setup->editor;
    // The device's wizard test and stages.
    EXPECT_EQ(vellkit::fromWx(ed->nameTC->GetValue()), "Wizard test");
    EXPECT_EQ(vellkit::fromWx(ed->imcTC->GetValue()), "");
    EXPECT_EQ(ed->list->GetStrings(),
              (std::vector<std::string>{"1: QRX, 0.100 aw, 0.500 aw", "2: QRX, 0.100 aw, 0.900 aw"}));
    EXPECT_EQ(ed->list->GetSelection(), 0);
    testsupport::snapshot(&wiz, "wizard-setup-stages");

    // Edit: a new name, the first stage's final value, a 2-hour time-out.
    typeInto(ed->nameTC, "Run 7");
    typeInto(static_cast<wxTextCtrl*>(ed->widgets["finaltc"]), "0.8");
    press(ed->widgets["timeoutcb"]);
    EXPECT_TRUE(ed->widgets["timeouttc"]->IsEnabled());
    static_cast<wxChoice*>(ed->widgets["timeoutch"])->SetSelection(1);
    typeInto(static_cast<wxTextCtrl*>(ed->widgets["timeouttc"]), "2");
    EXPECT_EQ(ed->list->GetStrings()[0], "1: QRX, 0.100 aw, 0.800 aw");
    EXPECT_TRUE(button(wiz, wxID_FORWARD)->IsEnabled());

    rig.sim->clearLog();
    press(button(wiz, wxID_FORWARD));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return wiz.currentPage() == wiz.complete && wiz.complete->loaded; }))
        << "the last page has sent the test";
    sent = rig.sim->commands();
    testsupport::snapshot(&wiz, "wizard-see-device");
    EXPECT_TRUE(d.IsModal());
    // The analyser's keep-alive: no stage running yet keeps the wizard open; the
    // first report of a running stage closes it.
    rig.analyserModel([](sim::AnalyserModel& m) { m.curStage = -1; });
    int reports = 0;
    auto heard = vellkit::bus().subscribe(vellkit::kUpdateRecordsTopic, [&](const std::any&) { ++reports; });
    rig.comm->startTimer();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return reports > 0; })) << "the keep-alive reports the analyser's state";
    testsupport::settleEvents();
    EXPECT_TRUE(d.IsModal());
    rig.analyserModel([](sim::AnalyserModel& m) { m.curStage = 0; });
    rig.comm->doPing();  // the keep-alive's next beat
    EXPECT_TRUE(testsupport::pumpUntil([&] { return !d.IsModal(); })) << "a running stage closes the wizard";
    rig.comm->stopTimer();
  });
  ok = RunWizard(nullptr, rig.dt, false);
  EXPECT_TRUE(ok);
  EXPECT_EQ(sent, (std::vector<std::string>{
                      "set -basis 0",
                      "get -wiztest",
                      "set -wiztest Run_7 6 0.3 -1 1.2",
                      "ping",
                      "set -wizstage 1",
                      "get -wizstage",
                      "set -wizstage 0 4608 0.1 0.8 25 0.01 7200.0 100 -1",
                      "get -wizstage 0",
                      "set -wizstage 1 4096 0.1 0.9 25 0.01 -1 100 -1",
                      "get -wizstage 1",
                      "ping",
                      "run -wizard",
                  }));
}

TEST(KSRWizard, RefusedSendLeavesBackOpenAndTheSetUp) {
  WizardRig rig;
  rig.analyserModel([](sim::AnalyserModel& m) { m.wizTestReply = "ERROR name"; });
  ModalAnswers answers;
  answers.whileShown([&](wxDialog& d) {
    auto& wiz = static_cast<KSRWizard&>(d);
    toStageEditor(wiz);
    typeInto(wiz.setup->editor->nameTC, "Kept name");
    press(button(wiz, wxID_FORWARD));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return wiz.currentPage() == wiz.complete && wiz.complete->loaded; }))
        << "the last page has sent the test";
    // Finish does not pretend; Back leads to the set-up as it was.
    press(button(wiz, wxID_FORWARD));
    EXPECT_TRUE(d.IsModal());
    press(button(wiz, wxID_BACKWARD));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return wiz.currentPage() == wiz.setup && wiz.setup->loaded; }))
        << "the stage editor shows the device\'s stages";
    EXPECT_EQ(vellkit::fromWx(wiz.setup->editor->nameTC->GetValue()), "Kept name");

    // A stage the analyser refuses: "Set stage failed".
    rig.analyserModel([](sim::AnalyserModel& m) {
      m.wizTestReply = "OK";
      m.refuseStageWrites = {0};
    });
    press(button(wiz, wxID_FORWARD));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return wiz.currentPage() == wiz.complete && wiz.complete->loaded; }))
        << "the last page has sent the test";
    press(button(wiz, wxID_CANCEL));
  });
  answers.answer(wxID_OK);  // the refused test
  answers.answer(wxID_OK);  // the refused stage
  EXPECT_FALSE(RunWizard(nullptr, rig.dt, false));
  ASSERT_EQ(answers.shown().size(), 3u);
  EXPECT_EQ(answers.shown()[1].title, "Set test failed");
  EXPECT_EQ(answers.shown()[1].message, "Set Wizard Test failed with: ERROR name");
  EXPECT_EQ(answers.shown()[2].title, "Set stage failed");
  EXPECT_EQ(answers.shown()[2].message, "Set Wizard Stage Failed with: ERROR stage refused");
  EXPECT_EQ(rig.sim->count("run -wizard"), 0);
}

TEST(KSRWizard, CancelDuringASendIsRefused) {
  WizardRig rig;
  ModalAnswers answers;
  bool modalAfterCancel = false, midSend = false;
  wxTimer clicker;
  Later later;
  answers.whileShown([&](wxDialog& d) {
    auto& wiz = static_cast<KSRWizard&>(d);
    toStageEditor(wiz);
    rig.analyserModel([](sim::AnalyserModel& m) { m.replyDelayMs = 120; });
    // Slow, not silent: on a busy computer its answers may come later than the
    // link's short time-out of the tests, which would fail the send.
    rig.comm->setTimeout(2.0);
    // Cancel and the close box while the analyser is slow to answer: the clicks
    // go once the send is seen running.
    wxWindow* cancel = button(wiz, wxID_CANCEL);
    clicker.Bind(wxEVT_TIMER, [&, cancel](wxTimerEvent&) {
      if (wiz.allLoaded()) return;  // again at the next tick
      clicker.Stop();
      midSend = true;
      clickNow(cancel);
      wxCloseEvent close(wxEVT_CLOSE_WINDOW, wiz.GetId());
      close.SetEventObject(&wiz);
      close.SetCanVeto(true);
      wiz.GetEventHandler()->ProcessEvent(close);
    });
    clicker.Start(5);
    clickNow(button(wiz, wxID_FORWARD));
    later.then(wiz, [&] { return wiz.currentPage() == wiz.complete && !clicker.IsRunning(); }, [&, cancel] {
      testsupport::settleEvents();
      modalAfterCancel = d.IsModal();
      EXPECT_EQ(rig.sim->count("run -wizard"), 1);
      rig.analyserModel([](sim::AnalyserModel& m) { m.replyDelayMs = 0; });
      press(cancel);  // now it closes
    });
  });
  EXPECT_FALSE(RunWizard(nullptr, rig.dt, false));
  EXPECT_TRUE(midSend);
  EXPECT_TRUE(modalAfterCancel);
}

// The list's refresh button reads the device with the page busy: Next pressed
// during that read changes no page and sends nothing over it.
TEST(KSRWizard, NextDuringARefreshIsRefused) {
  WizardRig rig;
  ModalAnswers answers;
  bool busyDuringRead = false;
  std::vector<std::string> sent;
  wxTimer clicker;
  Later later;
  answers.whileShown([&](wxDialog& d) {
    auto& wiz = static_cast<KSRWizard&>(d);
    toStageEditor(wiz);
    ASSERT_TRUE(button(wiz, wxID_FORWARD)->IsEnabled());
    answers.answer(wxID_YES);  // "Are you sure?": the stages are overwritten
    rig.analyserModel([](sim::AnalyserModel& m) { m.replyDelayMs = 120; });
    rig.comm->setTimeout(2.0);
    rig.sim->clearLog();
    wxWindow* next = button(wiz, wxID_FORWARD);
    // Next is clicked once the read is seen running.
    clicker.Bind(wxEVT_TIMER, [&, next](wxTimerEvent&) {
      if (wiz.setup->loaded) return;  // again at the next tick
      clicker.Stop();
      busyDuringRead = true;
      clickNow(next);
    });
    clicker.Start(5);
    clickNow(wiz.setup->editor->list->buttons.at("refresh"));
    later.then(wiz, [&] { return !clicker.IsRunning() && rig.sim->count("get -wizstage 1") == 1; }, [&] {
      testsupport::settleEvents();
      sent = rig.sim->commands();
      EXPECT_EQ(wiz.currentPage(), wiz.setup);
      rig.analyserModel([](sim::AnalyserModel& m) { m.replyDelayMs = 0; });
      press(button(wiz, wxID_CANCEL));
    });
  });
  EXPECT_FALSE(RunWizard(nullptr, rig.dt, false));
  EXPECT_TRUE(busyDuringRead);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "run -wizard"), 0);
  for (const std::string& c : sent) EXPECT_EQ(c.rfind("set -", 0), std::string::npos) << c;
}

TEST(KSRWizard, WhileATestRunsItOpensOnTheEditorAndCanSkip) {
  WizardRig rig;
  rig.running = 0;
  rig.analyserModel([](sim::AnalyserModel& m) { m.curStage = 0; });
  ModalAnswers answers;
  std::vector<std::string> sent;
  Later later;
  answers.whileShown([&](wxDialog& d) {
    auto& wiz = static_cast<KSRWizard&>(d);
    later.then(wiz, [&] { return wiz.currentPage() == wiz.setup && wiz.setup->loaded; }, [&] {
    testsupport::settleEvents();
    StageEditorPanel* ed = wiz.setup->editor;
    EXPECT_EQ(ed->list->GetStrings(),
              (std::vector<std::string>{"1: QRX, 0.100 aw, 0.500 aw (Running)", "2: QRX, 0.100 aw, 0.900 aw"}));
    EXPECT_FALSE(ed->widgets["finaltc"]->IsEnabled());  // the running stage is locked
    EXPECT_FALSE(ed->loadBtn->IsEnabled());
    ASSERT_NE(ed->endStageCB, nullptr);
    testsupport::snapshot(&wiz, "wizard-setup-stages-running");
    press(ed->endStageCB);
    rig.sim->clearLog();
    press(button(wiz, wxID_FORWARD));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return wiz.currentPage() == wiz.complete && wiz.complete->loaded; }))
        << "the last page has sent the test";
    sent = rig.sim->commands();
    press(button(wiz, wxID_CANCEL));
    });
  });
  RunWizard(nullptr, rig.dt, true);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), "run -nextstage");
  // Only the stage after the running one is written.
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& c) { return c.rfind("set -wizstage 0 ", 0) == 0; }),
            0);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "set -wizstage 1"), 1);
}

TEST(KSRWizard, TheCaptionsFollowTheAnalysersStageReplyAndTheLocksTheControllersStage) {
  WizardRig rig;
  rig.running = 0;  // the controller last heard stage 1 run; the analyser has gone on to stage 2
  rig.analyserModel([](sim::AnalyserModel& m) {
    m.curStage = 1;
    m.stages = m.wizStages;
  });
  ModalAnswers answers;
  std::vector<std::string> captions;
  bool firstLocked = false, secondLocked = false;
  Later later;
  answers.whileShown([&](wxDialog& d) {
    auto& wiz = static_cast<KSRWizard&>(d);
    later.then(wiz, [&] { return wiz.currentPage() == wiz.setup && wiz.setup->loaded; }, [&] {
      StageEditorPanel* ed = wiz.setup->editor;
      // The captions are marked once the analyser's stage reply is read.
      EXPECT_TRUE(testsupport::pumpUntil([&] {
        const std::vector<std::string> shown = ed->list->GetStrings();
        return std::any_of(shown.begin(), shown.end(),
                           [](const std::string& c) { return c.find("(Running)") != std::string::npos; });
      })) << "a caption is marked (Running)";
      captions = ed->list->GetStrings();
      firstLocked = !ed->widgets["finaltc"]->IsEnabled();
      wxRect r;
      ed->list->lb->GetItemRect(1, r);
      testsupport::clickAt(ed->list->lb, wxPoint(r.x + 20, r.y + r.height / 2));
      ASSERT_EQ(ed->model.selection(), 1);
      secondLocked = !ed->widgets["finaltc"]->IsEnabled();
      press(button(wiz, wxID_CANCEL));
    });
  });
  RunWizard(nullptr, rig.dt, true);
  EXPECT_EQ(captions, (std::vector<std::string>{"1: QRX, 0.100 aw, 0.500 aw (Completed)",
                                                "2: QRX, 0.100 aw, 0.900 aw (Running)"}));
  EXPECT_TRUE(firstLocked);
  EXPECT_FALSE(secondLocked);
}

TEST(KSRWizard, RemovingAMiddleStageHighlightsTheStageShown) {
  WizardRig rig;
  rig.analyserModel([](sim::AnalyserModel& m) {
    m.wizStages = {stageLine(qrx("0.5")), stageLine(qrx("0.6")), stageLine(qrx("0.7"))};
  });
  ModalAnswers answers;
  answers.whileShown([&](wxDialog& d) {
    auto& wiz = static_cast<KSRWizard&>(d);
    toStageEditor(wiz);
    StageEditorPanel* ed = wiz.setup->editor;
    wxRect r;
    ed->list->lb->GetItemRect(1, r);
    testsupport::clickAt(ed->list->lb, wxPoint(r.x + 20, r.y + r.height / 2));
    ASSERT_EQ(ed->model.selection(), 1);
    press(ed->list->buttons.at("remove"));
    EXPECT_EQ(ed->model.selection(), 0);
    EXPECT_EQ(ed->list->GetSelection(), 0);
    EXPECT_EQ(vellkit::fromWx(static_cast<wxTextCtrl*>(ed->widgets["finaltc"])->GetValue()), "0.5");
    EXPECT_EQ(ed->list->GetStrings().size(), 2u);
    press(button(wiz, wxID_CANCEL));
  });
  RunWizard(nullptr, rig.dt, false);
}

TEST(KSRWizard, StageFilesTheReaderRefusesChangeNothing) {
  WizardRig rig;
  const std::string dir = testsupport::makeTestFolder("wizard-files");
  // Files as the program writes them, then each spoiled.
  Stages good({qrx("0.5")}, TestInfo{"From file", 0, "", std::nullopt, std::nullopt, 0});
  const std::string text = Stages::toFileText(good.stages(), good.extraData());
  struct Case {
    const char* name;
    std::string from, to;
  };
  const std::vector<Case> cases = {
      {"a 31-character name", "From file", std::string(31, 'x')},
      {"a > in a stage", "\"0.5\"", "\"0.5>\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string spoiled = text;
    auto at = spoiled.find(c.from);
    ASSERT_NE(at, std::string::npos);
    spoiled.replace(at, c.from.size(), c.to);
    const std::string path = dir + "/bad.vconfig";
    std::ofstream(path, std::ios::trunc) << spoiled;
    ModalAnswers answers;
    Later later;
    answers.whileShown([&](wxDialog& d) {
      auto& wiz = static_cast<KSRWizard&>(d);
      toStageEditor(wiz);
      clickNow(wiz.setup->editor->loadBtn);
      later.then(wiz, [&] { return answers.shown().size() >= 3; }, [&] {
        testsupport::settleEvents();
        EXPECT_EQ(vellkit::fromWx(wiz.setup->editor->nameTC->GetValue()), "Wizard test");
        EXPECT_EQ(wiz.setup->editor->list->GetStrings().size(), 2u);
        press(button(wiz, wxID_CANCEL));
      });
    });
    answers.answerFile(path);
    answers.answer(wxID_OK);  // the refusal
    RunWizard(nullptr, rig.dt, false);
    ASSERT_EQ(answers.shown().size(), 3u);
    EXPECT_EQ(answers.shown()[1].title, "Choose ksr config file to restore");
    EXPECT_EQ(answers.shown()[2].title, "Load Failed");
    EXPECT_NE(answers.shown()[2].message.find("bad.vconfig"), std::string::npos) << answers.shown()[2].message;
  }
}

TEST(ViewStagesDialog, ShowsTheStagesReadOnly) {
  ViewStagesDefaults defaults;
  defaults.name = "Downloaded";
  defaults.initialMC = "12.5";
  defaults.basis = "Dry Basis";
  StageDict dvs = qrx("0.6");
  dvs.stagetype = 1;
  dvs.steptc = "0.1";
  dvs.triggerch = 2;
  dvs.triggertc = "0.01";
  defaults.stages = {qrx("0.5"), dvs};
  ModalAnswers answers;
  answers.whileShown([&](wxDialog& d) {
    auto& dialog = static_cast<ViewStagesDialog&>(d);
    ASSERT_TRUE(testsupport::waitShown(&dialog)) << "the stages are shown";
    ViewStagesPage* page = dialog.page;
    EXPECT_EQ(vellkit::fromWx(page->nameTC->GetValue()), "Downloaded");
    EXPECT_EQ(page->basisCH->GetSelection(), 1);
    EXPECT_EQ(vellkit::fromWx(page->imcTC->GetValue()), "12.5");
    EXPECT_FALSE(page->nameTC->IsEnabled());
    EXPECT_FALSE(page->loadBtn->IsEnabled());
    EXPECT_TRUE(page->saveBtn->IsEnabled());
    EXPECT_FALSE(page->widgets["finaltc"]->IsEnabled());
    EXPECT_FALSE(page->list->addbtn->IsEnabled());
    EXPECT_FALSE(page->list->minusbtn->IsEnabled());
    EXPECT_EQ(page->list->buttons.count("refresh"), 0u);
    testsupport::snapshot(static_cast<wxTopLevelWindow*>(&d), "stage-viewer");
    // The list stays usable: the second stage, DVS, is shown.
    wxRect r;
    page->list->lb->GetItemRect(1, r);
    testsupport::clickAt(page->list->lb, wxPoint(r.x + 20, r.y + r.height / 2));
    EXPECT_EQ(vellkit::fromWx(static_cast<wxTextCtrl*>(page->widgets["steptc"])->GetValue()), "0.1");
    EXPECT_TRUE(page->widgets["steptc"]->IsShown());
    EXPECT_FALSE(page->widgets["flowtc"]->IsShown());
    testsupport::snapshot(static_cast<wxTopLevelWindow*>(&d), "stage-viewer-dvs");
    press(dialog.okbtn);
  });
  ViewStagesDialog dialog(nullptr, defaults);
  dialog.run();
}
