// The radio modem's settings form under a real X display, typed into and clicked
// as a user does, with settings callbacks that answer, fail and give nothing.
#include "toolkit/widgets/RadioModemDialog.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/comm/LinkRig.h"
#include "toolkit/widgets/ScreenCapture.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/util/GuiYield.h"
#include "toolkit/util/Print.h"

using namespace vellkit;
using testsupport::ModalAnswers;

namespace {

// Puts RadioModemDialog through its three outcomes: settings shown and confirmed with OK, a modem
// that fails or gives nothing, and Cancel. Each test hands the form a callback that supplies the
// RadioSettings, prepares ModalAnswers, and then calls run(), which blocks while the prepared hook
// acts on the dialog. The hook therefore has to be in place before run(). What the user chose is
// read afterwards from the return value, rval or value<RadioModemChoice>().
void clickOn(wxWindow* w) { testsupport::clickAt(w, wxPoint(w->GetClientSize().x / 2, w->GetClientSize().y / 2)); }

/// Waits until the form is on screen with the modem's settings read and the
/// name field given the focus, as the user finds it.
bool ready(wxDialog& d) {
  // Visibility alone is not enough, because the form is already shown while the settings callback
  // is still running; the focus marks the end of that phase. Gives false if the wait runs out.
  return testsupport::pumpUntil([&] {
    return d.IsShownOnScreen() && wxWindow::FindFocus() == testsupport::findChild<wxTextCtrl>(&d);
  });
}

/// The form's status line (the label below the fields).
wxStaticText* statusLabel(wxWindow* form) {
  auto labels = testsupport::findChildren<wxStaticText>(form);
  // Takes the last label found, so a static text added after the status line would be picked in
  // its place.
  return labels.empty() ? nullptr : labels.back();
}

}  // namespace

TEST(RadioModemDialog, ShowsTheModemsSettingsAndGivesTheUsersChoice) {
  ModalAnswers answers;
  bool disabledWhileAsking = false;
  std::string labelWhileAsking;
  // The callback has to inspect the form it is passed to, which does not exist yet. The pointer is
  // filled in right after construction, so the callback must not run before run() is called.
  RadioModemDialog* formPtr = nullptr;
  RadioModemDialog form(nullptr, [&]() -> std::optional<RadioSettings> {
    auto spins = testsupport::findChildren<wxSpinCtrl>(formPtr);
    disabledWhileAsking = !formPtr->okbtn->IsEnabled() && !formPtr->cancelbtn->IsEnabled() &&
                          !testsupport::findChild<wxTextCtrl>(formPtr)->IsEnabled() && spins.size() == 2 &&
                          !spins[0]->IsEnabled() && !spins[1]->IsEnabled() && formPtr->IsShown();
    labelWhileAsking = fromWx(statusLabel(formPtr)->GetLabel());
    return RadioSettings{4, 300, "1075"};
  });
  formPtr = &form;
  answers.whileShown([&](wxDialog& d) {
    d.Raise();
    ASSERT_TRUE(ready(d));
    EXPECT_EQ(fromWx(statusLabel(&d)->GetLabel()), "Radio Firmware Version: 1075");
    auto spins = testsupport::findChildren<wxSpinCtrl>(&d);
    ASSERT_EQ(spins.size(), 2u);
    EXPECT_EQ(spins[0]->GetValue(), 4);
    EXPECT_EQ(spins[1]->GetValue(), 300);
    EXPECT_TRUE(form.okbtn->IsEnabled());
    EXPECT_EQ(wxWindow::FindFocus(), testsupport::findChild<wxTextCtrl>(&d));
    wxUIActionSimulator ui;
    ui.Text("plot7xyzw");  // the field keeps 8 characters
    testsupport::settleEvents();
    // Drops whatever is printed while the picture is taken; the earlier sink is put back right
    // after.
    PrintSink old = setPrintSink([](PrintStream, std::string_view) {});
    ScreenToPNG(&d, testsupport::shotPath("i17-radio-modem-dialog"));
    setPrintSink(old);
    clickOn(form.okbtn);
    // Were the form still modal here, run() would not return and the test would hang, so it is
    // ended by hand and recorded as a failure.
    if (d.IsModal()) {
      ADD_FAILURE() << "the OK click did not close the form";
      d.EndModal(wxID_CANCEL);
    }
  });
  EXPECT_TRUE(form.run());
  EXPECT_TRUE(disabledWhileAsking);
  EXPECT_EQ(labelWhileAsking, "Getting modem settings...");
  // Nine characters were typed and the ninth, "w", is gone; 4 and 300 come back just as the
  // callback supplied them.
  EXPECT_EQ(form.value<RadioModemChoice>(), (RadioModemChoice{"plot7xyz", 4, 300}));
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].title, "Radio Modem Configuration");
}

TEST(RadioModemDialog, AModemThatDoesNotAnswerIsReportedAndGivesNoValue) {
  struct Case {
    const char* what;
    RadioModemDialog::SettingsCallback callback;
    const char* message;
  };
  const Case cases[] = {
      {"callback fails", []() -> std::optional<RadioSettings> { throw VellError("Not an RQ5!"); },
       "Could not find a radio modem on the selected port!"},
      {"no settings", []() -> std::optional<RadioSettings> { return std::nullopt; },
       "Could not retrieve settings from your radio modem.\n\nPlease check that your modem is powered and "
       "connected to your computer."},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so the count of shown dialogs starts from zero.
    ModalAnswers answers;
    // Meant for the error box, the one dialog expected in these cases.
    answers.answer(wxID_OK);
    PrintSink old = setPrintSink([](PrintStream, std::string_view) {});
    RadioModemDialog form(nullptr, c.callback);
    EXPECT_FALSE(form.run()) << c.what;
    setPrintSink(old);
    EXPECT_FALSE(form.rval.has_value()) << c.what;
    // One dialog in total, and its title is the error's: the settings form itself is not run
    // modally when the settings are missing.
    ASSERT_EQ(answers.shown().size(), 1u) << c.what;
    EXPECT_EQ(answers.shown()[0].title, "Radio Modem Not Responding") << c.what;
    // The message passes through the translation, which folds it into lines.
    EXPECT_TRUE(testsupport::messageHolds(answers.shown()[0].message, c.message))
        << c.what << ": " << answers.shown()[0].message;
  }
}

TEST(RadioModemDialog, CancelGivesNoValue) {
  ModalAnswers answers;
  // Valid settings are needed here, or the form would end with the error box before Cancel could
  // be clicked.
  RadioModemDialog form(nullptr, [] { return std::optional<RadioSettings>(RadioSettings{1, 2, "x"}); });
  answers.whileShown([&](wxDialog& d) {
    d.Raise();
    ASSERT_TRUE(ready(d));
    clickOn(form.cancelbtn);
    if (d.IsModal()) d.EndModal(wxID_CANCEL);
  });
  EXPECT_FALSE(form.run());
  EXPECT_FALSE(form.rval.has_value());
}
