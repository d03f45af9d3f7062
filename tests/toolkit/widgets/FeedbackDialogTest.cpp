// The feedback form driven as a user drives it: typing, clicks and keys under Xvfb,
// sending to loopback servers (plain HTTP for the connectivity probe, HTTPS with a
// certificate trusted for the run for the form itself).
#include "toolkit/widgets/FeedbackDialog.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/stopwatch.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "support/LoopbackHttpServer.h"
#include "support/MultipartBody.h"
#include "support/ProxyIsolation.h"
#include "support/TestEnv.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/widgets/ScreenCapture.h"
#include "toolkit/net/Feedback.h"
#include "toolkit/net/WebReqTools.h"

using testsupport::findChildren;
using testsupport::HttpRequestSeen;
using testsupport::LoopbackHttpServer;
using testsupport::ModalAnswers;
using namespace vellkit;

namespace {

/// Lets the window system deliver what was simulated.
wxButton* button(wxWindow& dialog, const wxString& label) {
  // The label must match exactly, and the first button that has it is taken.
  for (auto* b : findChildren<wxButton>(&dialog))
    if (b->GetLabel() == label) return b;
  // Records the failure without ending the test; the null returned here is then caught by the
  // check in click.
  ADD_FAILURE() << "no button " << label.utf8_str().data();
  return nullptr;
}

/// A left click in the middle of the window.
void click(wxWindow* w) {
  // A failed ASSERT returns from this helper only, before the null is used; the calling test runs
  // on with the failure recorded.
  ASSERT_NE(w, nullptr);
  testsupport::clickAt(w, wxPoint(w->GetClientSize().x / 2, w->GetClientSize().y / 2));
}

// The focus has to come first, because typed keys go to whichever window has it.
void typeInto(wxTextCtrl* field, const std::string& text) {
  testsupport::focusOn(field);
  testsupport::typeText(text);
}

/// Waits until the dialog is on the screen, so clicks reach it.
void waitShown(wxWindow& dialog) {
  ASSERT_TRUE(testsupport::pumpUntil([&] { return dialog.IsShownOnScreen(); }));
  testsupport::settleEvents();
}

// Starts two loopback servers and points the shared settings of the feedback code at them: one
// answers the connectivity probe, the other takes the form over HTTPS. The settings outlive a
// single test, so the destructor resets the certificates, the addresses and the pause.
class FeedbackForm : public ::testing::Test {
 protected:
  FeedbackForm()
      : probe([](const HttpRequestSeen&) { return LoopbackHttpServer::reply(200, "up"); }),
        server([this](const HttpRequestSeen&) { return LoopbackHttpServer::reply(200, replyBody); },
               LoopbackHttpServer::Tls::On) {
    setDefaultProbeHosts({probe.hostPort()});
    // The replacement returns at once, so the tests do not wait in real time.
    setProbePauseForTest([](double) {});
    // The HTTPS server shows its own certificate, and the send would be refused unless that one is
    // trusted.
    NetDefaults::setTrustedCertificates(server.certificatePath());
    FeedbackAddresses a;
    a.server = server.url();
    setFeedbackAddresses(a);
    // Named after the running test, so tests do not share files.
    dir = testsupport::makeTestFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    logPath = dir + "/run.log";
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // dialog reads it.
    std::ofstream(logPath) << "[10:00:00AM, 15 Dec 2026]::1::started\n";
  }
  ~FeedbackForm() override {
    NetDefaults::setTrustedCertificates("");
    setFeedbackAddresses({});
    setProbePauseForTest({});
  }

  // Members are built in this order and destroyed in reverse: the proxy isolation is in place
  // before either server starts and outlasts both.
  testsupport::ProxyIsolation iso;
  // The server's handler reads this at each request, so a test can change the reply after the
  // server has started. It is declared before the server so that it exists for as long as the
  // handler does.
  std::string replyBody = "thank you";
  LoopbackHttpServer probe;
  LoopbackHttpServer server;
  std::string dir, logPath;
};

}  // namespace

TEST_F(FeedbackForm, TypedFormIsSentWithTheLogAndClosesWithOne) {
  FeedbackDialog dialog(nullptr, "Orvath4 Part11 v4.2.0", {logPath});
  ModalAnswers answers;
  // Set up before ShowModal, which blocks until the dialog ends; the steps run while it is open.
  answers.whileShown([&](wxDialog& d) {
    waitShown(d);
    typeInto(dialog.nameTC, "Ada");
    typeInto(dialog.feedbackTC, "The chart is fine");
    if (const char* keep = std::getenv("ORVATH_SCREENSHOT_DIR"))
      ScreenToPNG(&dialog, std::string(keep) + "/feedback-form.png");
    click(button(d, "Send"));
  });
  EXPECT_EQ(dialog.ShowModal(), 1);

  // The probe goes to the other server, so only the form itself is counted here.
  ASSERT_EQ(server.requests().size(), 1u);
  const HttpRequestSeen req = server.requests().at(0);
  auto parts = testsupport::parseMultipart(req.headers.at("content-type"), req.body);
  // Looking up a missing part gives an empty string, so a field that was not sent fails its
  // comparison below.
  std::map<std::string, std::string> byName;
  for (const auto& p : parts) byName[p.name] = p.data;
  EXPECT_EQ(byName["Name"], "Ada");
  EXPECT_EQ(byName["Feedback"], "The chart is fine");
  // The test touched neither this field nor the next, so both hold the form's own defaults.
  EXPECT_EQ(byName["EmailSubject"], "General Feedback");
  EXPECT_EQ(byName["Respond_Via"], "No response needed");
  EXPECT_EQ(byName["EmailTo"], feedbackAddresses().supportAddress);
  EXPECT_EQ(byName["Software_Version"], "Orvath4 Part11 v4.2.0");
  // The log travels as a part named after the file without its folder.
  EXPECT_EQ(byName["run.log"], "[10:00:00AM, 15 Dec 2026]::1::started\n");
}

TEST_F(FeedbackForm, ProblemsKeepTheFormOpenAndSendNothing) {
  std::string folder = dir + "/folder";
  std::filesystem::create_directory(folder);
  std::string large = dir + "/large.bin";
  // Exactly kFeedbackFileLimit bytes is already too large.
  std::ofstream(large, std::ios::binary) << std::string(kFeedbackFileLimit, 'x');
  struct Case {
    std::string file;
    bool online;
    std::string title;
  };
  // The first three cases fail on the file while the probe host answers; the last has no file and
  // fails on the connection alone.
  const Case cases[] = {
      {folder, true, "Cannot Send Directory"},
      {dir + "/absent.txt", true, "File Doesn't Exist"},
      {large, true, "File To Large"},
      {"", false, "Connectivity Error"},
  };
  for (const Case& c : cases) {
    // A port that refuses connections, as the only probe host, makes the machine look offline. The
    // end of the loop body puts the answering host back.
    if (!c.online) setDefaultProbeHosts({"127.0.0.1:" + std::to_string(testsupport::refusedPort())});
    FeedbackDialog dialog(nullptr, "Orvath4 Part11", {logPath});
    ModalAnswers answers;
    bool stillOpen = false;
    answers.whileShown([&](wxDialog& d) {
      waitShown(d);
      dialog.fileTC->SetValue(c.file);
      click(button(d, "Send"));
      // Noted between the two clicks: still modal after Send means the problem did not end the
      // form, and Cancel then closes it with 0.
      stillOpen = d.IsModal();
      click(button(d, "Cancel"));
    });
    answers.answer(wxID_OK);  // the error box
    EXPECT_EQ(dialog.ShowModal(), 0) << c.title;
    EXPECT_TRUE(stillOpen) << c.title;
    // The form is dialog 0 and the error box dialog 1.
    ASSERT_EQ(answers.shown().size(), 2u) << c.title;
    EXPECT_EQ(answers.shown()[1].title, c.title);
    EXPECT_TRUE(server.requests().empty()) << c.title;
    setDefaultProbeHosts({probe.hostPort()});
  }
}

TEST_F(FeedbackForm, AnEmptyReplyIsAFailedSendAndEnterCancels) {
  replyBody = "";
  {
    FeedbackDialog dialog(nullptr, "Orvath4 Part11", {});
    ModalAnswers answers;
    answers.whileShown([&](wxDialog& d) {
      waitShown(d);
      click(button(d, "Send"));
    });
    EXPECT_EQ(dialog.ShowModal(), -1);
    // The request did arrive; only the empty reply turns the result into -1, as against 1 for sent
    // and 0 for cancelled.
    EXPECT_EQ(server.requests().size(), 1u);
  }
  {
    // Cancel is the default button: Enter in a one-line field closes without sending.
    FeedbackDialog dialog(nullptr, "Orvath4 Part11", {});
    ModalAnswers answers;
    answers.whileShown([&](wxDialog& d) {
      waitShown(d);
      testsupport::focusOn(dialog.nameTC);
      testsupport::pressKey(WXK_RETURN);
    });
    EXPECT_EQ(dialog.ShowModal(), 0);
    // Still the one request from the first block, since both dialogs share the server.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}
