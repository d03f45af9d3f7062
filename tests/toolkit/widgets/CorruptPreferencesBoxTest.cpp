// A corrupted preferences file is reported to the user in an error box.
#include <fstream>

#include <gtest/gtest.h>
#include <wx/msgdlg.h>
#include <nlohmann/json.hpp>

#include "support/gui/ModalAnswers.h"
#include "toolkit/app/Preferences.h"

// Puts a file that cannot be parsed at the path getPrefsFile gives for the title, then loads that
// title with one OK queued, so the load has to report the damage in a single box.
TEST(CorruptPreferencesBox, ShownOnceAsAnErrorBox) {
  const std::string title = "Orvath4 Part11 box";
  std::ofstream(vellkit::getPrefsFile(title), std::ios::binary | std::ios::trunc) << "{broken";
  testsupport::ModalAnswers answers;
  answers.answer(wxID_OK);
  vellkit::Prefs defaults = {{"Application", {{"check_updates", false}}}};
  vellkit::loadPrefs(title, defaults);
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].className, "wxGenericMessageDialog");
  EXPECT_EQ(answers.shown()[0].title, "Corrupted Preferences");
  EXPECT_EQ(answers.shown()[0].message, "Preference file was corrupted.  Reverting to default preferences!");
  EXPECT_TRUE(answers.shown()[0].style & wxICON_ERROR);
  // The caller's defaults started without this key and must still lack it after the load.
  EXPECT_FALSE(defaults.contains("localeSelect"));
}
