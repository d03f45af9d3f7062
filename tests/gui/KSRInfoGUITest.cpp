// The device information form and the run's log name.
#include "gui/KSRInfoGUI.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>

#include "ProgramApp.h"
#include "toolkit/widgets/ImageSplash.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/ScreenPixels.h"
#include "support/gui/UiDriver.h"
#include "toolkit/locale/CalendarNames.h"
#include "toolkit/locale/VellSecond.h"

using namespace orvath;

namespace {
vellkit::DeviceInfo deviceInfo(std::int64_t measurements) {
  vellkit::DeviceInfo info;
  info.sn = "SN-0042";
  info.version = "KSR 1.27.21";
  info.firmwareStatus = "OK";
  info.measurements = measurements;
  info.velltime = 700000000;
  return info;
}
}  // namespace

TEST(KSRInfoGUI, ShowsTheFiveRowsWithTheMeasurementCountInWords) {
  EXPECT_EQ(measurementsText(1), "1 measurement");
  EXPECT_EQ(measurementsText(0), "0 measurements");
  EXPECT_EQ(measurementsText(12), "12 measurements");

  testsupport::ModalAnswers answers;
  std::vector<std::string> values;
  answers.respond([&](wxDialog& d) {
    values = static_cast<KSRInfoGUI&>(d).valueTexts();
    return wxID_CANCEL;
  });
  KSRInfoGUI form(nullptr, deviceInfo(1), {});
  EXPECT_FALSE(form.run());
  EXPECT_EQ(values, (std::vector<std::string>{"SN-0042", "KSR 1.27.21", "OK", "1 measurement",
                                              vellkit::vellsecond::vellToAsciiClean(700000000)}));
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].title, "KSR Information");
}

TEST(KSRInfoGUI, UpdateTimeShowsTheCallbacksTimeAndWithoutOneChangesNothing) {
  struct Case {
    bool withCallback;
    std::string shown;
  };
  const std::vector<Case> cases = {{true, "15 Jul 2011 09:36 AM"},
                                   {false, vellkit::vellsecond::vellToAsciiClean(700000000)}};
  for (const auto& c : cases) {
    testsupport::ModalAnswers answers;
    int calls = 0;
    std::vector<std::string> values;
    answers.whileShown([&](wxDialog& d) {
      auto& form = static_cast<KSRInfoGUI&>(d);
      wxCommandEvent click(wxEVT_BUTTON, form.updateTimeButton()->GetId());
      click.SetEventObject(form.updateTimeButton());
      form.updateTimeButton()->GetEventHandler()->ProcessEvent(click);
      values = form.valueTexts();
      testsupport::snapshot(&form, c.withCallback ? "ksr-information-updated" : "ksr-information");
      form.EndModal(wxID_CANCEL);
    });
    std::function<std::string()> callback;
    if (c.withCallback) callback = [&] {
      ++calls;
      return std::string("15 Jul 2011 09:36 AM");
    };
    KSRInfoGUI form(nullptr, deviceInfo(0), callback);
    form.run();
    EXPECT_EQ(calls, c.withCallback ? 1 : 0);
    ASSERT_EQ(values.size(), 5u);
    EXPECT_EQ(values[3], "0 measurements");
    EXPECT_EQ(values[4], c.shown);
  }
}

TEST(RunLog, NameUsesEnglishMonthsInEveryLanguage) {
  vellkit::vellsecond::BrokenDownTime t;
  t.year = 2026;
  t.month = 3;
  t.day = 3;
  t.hour = 9;
  t.minute = 5;
  t.second = 3;
  const std::int64_t at = vellkit::vellsecond::getVellSec(t);
  for (const char* code : {"en", "tr", "de"}) {
    vellkit::setCalendarLanguage(code);
    EXPECT_EQ(runLogName(at), "default-03Mar2026-09h05m03s.log") << code;
  }
  t.month = 2;
  t.day = 14;
  vellkit::setCalendarLanguage("tr");
  EXPECT_EQ(runLogName(vellkit::vellsecond::getVellSec(t)), "default-14Feb2026-09h05m03s.log");
  vellkit::setCalendarLanguage("en");
}

TEST(ProgramSplash, EachProgramShowsItsPictureWithItsAnchors) {
  struct Case {
    vellkit::AppModule module;
    wxPoint info, status;
    const char* snapshot;
  };
  const Case cases[] = {
      {vellkit::AppModule::KSRDownloader, {500, 290}, {10, 380}, "ksr-splash"},
      {vellkit::AppModule::Orvath, {370, 248}, {10, 360}, "orvath-splash"},
      {vellkit::AppModule::Orvath4Part11, {370, 248}, {10, 360}, "part11-splash"},
  };
  // The status line and the build line (info y + 112) lie within the picture.

  for (const Case& c : cases) {
    SCOPED_TRACE(c.snapshot);
    vellkit::SplashGUI* splash = programSplash(c.module);
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(splash->infoAnchor(), c.info);
    EXPECT_EQ(splash->statusAnchor(), c.status);
    ASSERT_TRUE(splash->picture().IsOk());
    const wxSize size = splash->picture().GetSize();
    EXPECT_TRUE(wxRect(size).Contains(splash->statusRect()));
    EXPECT_LE(c.info.y + 112 + 16, size.y);
    testsupport::snapshot(splash, c.snapshot);
    splash->Destroy();
  }
}

// The start handles no events between the splash and the main window: each
// program's picture stands on the screen as soon as its splash is made, read
// back from the display before anything else of the test runs.
TEST(ProgramSplash, EachProgramsPictureIsOnTheScreenAsItsSplashReturns) {
  for (vellkit::AppModule module :
       {vellkit::AppModule::Orvath, vellkit::AppModule::KSRDownloader, vellkit::AppModule::Orvath4Part11}) {
    SCOPED_TRACE(programLook(module).title);
    vellkit::SplashGUI* splash = programSplash(module);
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(splash->painted());
    const wxImage shown = testsupport::shownImage(splash);
    const wxImage picture = splash->picture().ConvertToImage();
    ASSERT_TRUE(shown.IsOk());
    // Every 16th pixel of the picture's upper half (the texts lie lower down and
    // in the top corner) is on the screen as the picture has it.
    int same = 0, sampled = 0;
    for (int y = 40; y < picture.GetHeight() / 2 && y < shown.GetHeight(); y += 16)
      for (int x = 0; x < picture.GetWidth() && x < shown.GetWidth(); x += 16) {
        if (picture.IsTransparent(x, y)) continue;
        ++sampled;
        same += std::abs(picture.GetRed(x, y) - shown.GetRed(x, y)) < 24 &&
                std::abs(picture.GetGreen(x, y) - shown.GetGreen(x, y)) < 24 &&
                std::abs(picture.GetBlue(x, y) - shown.GetBlue(x, y)) < 24;
      }
    ASSERT_GT(sampled, 100);
    EXPECT_GT(same, sampled * 9 / 10) << same << " of " << sampled << " pixels shown";
    splash->Destroy();
    testsupport::settleEvents();
  }
}

TEST(ProgramSplash, TheBaseEditionShowsAQuickSplashFirstAndTheComplianceEditionNone) {
  const auto base = quickSplash(vellkit::AppModule::Orvath);
  ASSERT_TRUE(base);
  EXPECT_EQ(base->pictureName(), "OrvathSplash.bmp");
  EXPECT_FALSE(base->valid());  // no native dialog functions here: it shows nothing
  EXPECT_FALSE(quickSplash(vellkit::AppModule::Orvath4Part11));
}
