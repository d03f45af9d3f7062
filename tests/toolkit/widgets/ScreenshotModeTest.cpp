// Screenshot mode of the message boxes, the modal forms, the feedback form and the
// erase question, with real windows: with the mode on nothing waits for a user,
// each distinct window is saved once as a picture for the manuals, and nothing is
// sent or erased; with it off nothing is saved anywhere.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/textctrl.h>

#include "support/LoopbackHttpServer.h"
#include "support/PngPixels.h"
#include "support/PrintCapture.h"
#include "support/ProxyIsolation.h"
#include "support/TestEnv.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/comm/LinkRig.h"
#include "toolkit/controller/ConnectionController.h"
#include "toolkit/devaids/Screenshots.h"
#include "toolkit/widgets/ButtonDialog.h"
#include "toolkit/widgets/GuiHooks.h"
#include "toolkit/widgets/MainGUI.h"
#include "toolkit/widgets/PromptString.h"
#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/locale/VellLocale.h"
#include "toolkit/net/Feedback.h"
#include "toolkit/net/WebReqTools.h"
#include "toolkit/util/GuiYield.h"

namespace fs = std::filesystem;
using testsupport::ModalAnswers;

namespace {

std::set<std::string> filesIn(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
  return names;
}

// A picture of a window holds more than one colour: frame, text and buttons.
void expectAWindowPicture(const std::string& png) {
  SCOPED_TRACE(png);
  testsupport::Ppm p = testsupport::decodePng(png);
  EXPECT_GT(p.width, 100);
  EXPECT_GT(p.height, 50);
  std::set<unsigned> colours;
  for (int y = 0; y < p.height; y += 2)
    for (int x = 0; x < p.width; x += 2) colours.insert(p.rgb(x, y));
  EXPECT_GT(colours.size(), 3u);
}

// With ORVATH_SCREENSHOT_DIR set, the pictures are kept there for a look.
void keepPictures(const std::string& folder) {
  const char* keep = std::getenv("ORVATH_SCREENSHOT_DIR");
  if (keep == nullptr) return;
  for (const std::string& name : filesIn(folder))
    fs::copy_file(folder + "/" + name, std::string(keep) + "/" + name, fs::copy_options::overwrite_existing);
}

// The program's main window, with no menus of its own.
vellkit::MainGUI* shownMainWindow() {
  auto* w = new vellkit::MainGUI({"Screenshot Test", "Test", "", "", ""}, nullptr, wxID_ANY, {}, wxDefaultPosition,
                                 wxSize(500, 300), wxDEFAULT_FRAME_STYLE);
  w->init();
  testsupport::showAndSettle(w);  // on the screen before anything opens over it
  return w;
}

class ScreenshotMode : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testsupport::makeTestFolder("screenshots");
    fs::remove_all(root_);
    vellkit::setScreenshotRoot(root_);
    vellkit::setGuiYield([] { wxTheApp->Yield(true); });  // as the program installs it
    // A language of its own, so the picture folder's name is known.
    auto locale = std::make_unique<vellkit::VellLocale>(
        std::make_unique<vellkit::SimpleCfg>(testsupport::makeTestFolder("screenshot-locale")), root_);
    locale->language_code = "de";
    vellkit::setVellLocaleForTest(std::move(locale));
  }
  void TearDown() override {
    vellkit::screenshotMode() = false;
    vellkit::prepareScreenshotFolder("de");  // BASEPATH back to empty
    vellkit::setScreenshotRoot({});
    vellkit::setGuiYield({});
    vellkit::setVellLocaleForTest(nullptr);
  }
  // Screenshot mode on and the picture folder made ready, as at start.
  void turnOn() {
    vellkit::screenshotMode() = true;
    vellkit::installMessageBoxes();
  }
  std::string folder() const { return root_ + "/de"; }

  std::string root_;
  testsupport::PrintCapture printed_;
};

}  // namespace

TEST_F(ScreenshotMode, StartPreparesTheLanguageFolderOnlyWhenOn) {
  vellkit::installMessageBoxes();
  EXPECT_EQ(vellkit::BASEPATH(), "");
  EXPECT_FALSE(fs::exists(root_));

  fs::create_directories(folder() + "/old/deeper");
  std::ofstream(folder() + "/old picture.png") << "x";
  turnOn();
  EXPECT_EQ(vellkit::BASEPATH(), folder());
  EXPECT_TRUE(filesIn(folder()).empty()) << "emptied once a run";
}

TEST_F(ScreenshotMode, MessageBoxesArePicturedOnceAndAnswerAsTheirCloseBox) {
  turnOn();
  ModalAnswers noModalRun;  // any modal box fails the test
  EXPECT_EQ(vellkit::showinfo("Saved", "The file was saved."), wxID_OK);
  EXPECT_EQ(vellkit::showwarning("Careful", "The meter is warm."), wxID_OK);
  EXPECT_EQ(vellkit::showerror("Broken", "Something broke.\nSecond line."), wxID_OK);
  EXPECT_FALSE(vellkit::askyesno("Erase Data", "Erase every record of the meter?"));
  EXPECT_EQ(vellkit::askyesnocancel("Save Changes", "Save the changes?"), std::nullopt);
  const std::set<std::string> first{"info Saved.png", "warning Careful.png", "error Broken.png",
                                    "yesno Erase Data.png", "yesnocancel Save Changes.png"};
  EXPECT_EQ(filesIn(folder()), first);
  for (const std::string& name : first) expectAWindowPicture(folder() + "/" + name);
  EXPECT_TRUE(printed_.saw("Saving Image:"));
  EXPECT_TRUE(printed_.saw(folder() + "/info Saved.png"));

  // The same kind and title again is not pictured again (even with another
  // message), and is not shown: it answers at once.
  EXPECT_EQ(vellkit::showinfo("Saved", "Another file was saved."), wxID_OK);
  EXPECT_FALSE(vellkit::askyesno("Erase Data", "Erase every record of the meter?"));
  EXPECT_EQ(filesIn(folder()), first);

  // The same title under another kind is a picture of its own; a title that names
  // folders stays one file in the picture folder; titles that become the same
  // file name keep apart.
  vellkit::showerror("Saved", "It was not saved.");
  vellkit::showinfo("../../escape", "x");
  vellkit::showinfo("a/b", "x");
  vellkit::showinfo("a_b", "x");
  std::set<std::string> now = filesIn(folder());
  for (const char* added : {"error Saved.png", "info ______escape.png", "info a_b.png", "info a_b 2.png"})
    EXPECT_EQ(now.count(added), 1u) << added;
  EXPECT_EQ(now.size(), first.size() + 4);
  EXPECT_EQ(filesIn(root_), std::set<std::string>{"de"});
  EXPECT_TRUE(noModalRun.shown().empty());
  keepPictures(folder());
}

TEST_F(ScreenshotMode, FormsArePicturedOnceAndEndWithoutAValue) {
  turnOn();
  ModalAnswers noModalRun;
  vellkit::ButtonDialog form;
  EXPECT_FALSE(form.run());
  EXPECT_FALSE(form.rval.has_value());
  EXPECT_EQ(vellkit::PromptString("Identify Device", "Please specify a unique identifier:", "QM7 Device", 30),
            std::nullopt);
  const std::set<std::string> first{"form Button Dialog Base.png", "form Identify Device.png"};
  EXPECT_EQ(filesIn(folder()), first);
  for (const std::string& name : first) expectAWindowPicture(folder() + "/" + name);

  EXPECT_EQ(vellkit::PromptString("Identify Device", "Again"), std::nullopt);
  EXPECT_EQ(filesIn(folder()), first);
  EXPECT_TRUE(noModalRun.shown().empty());
  keepPictures(folder());
}

TEST_F(ScreenshotMode, TheFeedbackFormIsPicturedOnceAndSendsNothing) {
  // Where a send would go: the connectivity probe and the form's server.
  testsupport::ProxyIsolation iso;
  testsupport::LoopbackHttpServer server(
      [](const testsupport::HttpRequestSeen&) { return testsupport::LoopbackHttpServer::reply(200, "thank you"); });
  const std::vector<std::string> probeHosts = vellkit::defaultProbeHosts();
  vellkit::setDefaultProbeHosts({server.hostPort()});
  vellkit::FeedbackAddresses to;
  to.server = server.url();
  vellkit::setFeedbackAddresses(to);

  turnOn();
  ModalAnswers noModalRun;
  vellkit::MainGUI* frame = shownMainWindow();
  wxCommandEvent ev;
  frame->OnFeedback(ev);
  frame->OnFeedback(ev);  // pictured already: not shown again
  // Ended as after Cancel: neither the thank-you nor the failure message follows.
  const std::set<std::string> pictures{"form Send Feedback to Quillmont.png"};
  EXPECT_EQ(filesIn(folder()), pictures);
  expectAWindowPicture(folder() + "/" + *pictures.begin());
  EXPECT_TRUE(noModalRun.shown().empty());
  EXPECT_TRUE(server.requests().empty());
  keepPictures(folder());
  frame->Destroy();
  wxYield();
  vellkit::setFeedbackAddresses({});
  vellkit::setDefaultProbeHosts(probeHosts);
}

TEST_F(ScreenshotMode, TheEraseQuestionIsPicturedAndNothingIsErased) {
  testsupport::LinkRig rig;
  vellkit::installGuiHooks();  // after the rig, which takes the yield away when it ends
  rig.configure([](sim::MeterModel& m) { m.records = {"record 1", "record 2", "record 3"}; });
  turnOn();
  ModalAnswers noModalRun;
  {
    vellkit::ConnectionController ctl;  // with the program's own message boxes
    vellkit::MainGUI* frame = shownMainWindow();
    ctl.attachWindow(frame);
    ctl.comm = rig.link();
    ctl.eraseData();
    ctl.eraseData();
    EXPECT_EQ(filesIn(folder()), std::set<std::string>{"yesno Confirm Erase.png"});
    expectAWindowPicture(folder() + "/yesno Confirm Erase.png");
    EXPECT_FALSE(ctl.timerRunning);
    ctl.comm->close();
    frame->Destroy();
    wxYield();
  }
  EXPECT_TRUE(noModalRun.shown().empty());
  EXPECT_EQ(rig.sim->received().find("erase"), std::string::npos) << "the meter was told to erase";
  EXPECT_EQ(rig.configure([](sim::MeterModel& m) { return m.records.size(); }), 3u);
  keepPictures(folder());
  vellkit::removeGuiHooks();
}

TEST_F(ScreenshotMode, WithoutAPreparedFolderTheLanguageFolderIsMadeAndKept) {
  vellkit::installMessageBoxes();  // mode off at start: nothing prepared
  vellkit::screenshotMode() = true;
  fs::create_directories(folder());
  std::ofstream(folder() + "/earlier.png") << "x";
  vellkit::showinfo("Kept", "x");
  EXPECT_EQ(filesIn(folder()), (std::set<std::string>{"earlier.png", "info Kept.png"}));
}

TEST_F(ScreenshotMode, OffTheWindowsRunForTheUserAndNothingIsSaved) {
  vellkit::installMessageBoxes();
  ModalAnswers answers;
  answers.answer(wxID_YES);
  answers.answer(wxID_OK);
  answers.respond([](wxDialog& d) {
    testsupport::findChild<wxTextCtrl>(&d)->SetValue("SN-1");
    return wxID_OK;
  });
  EXPECT_TRUE(vellkit::askyesno("Erase Data", "Erase?"));
  EXPECT_EQ(vellkit::showinfo("Saved", "x"), wxID_OK);
  EXPECT_EQ(vellkit::PromptString("Identify Device", "Id:"), "SN-1");
  EXPECT_EQ(answers.shown().size(), 3u);
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_FALSE(printed_.saw("Saving Image:"));
}
