// The device information form and the run's log name.
#include "gui/KSRInfoGUI.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>

#include "ProgramApp.h"
#include "toolkit/widgets/ImageSplash.h"
#include "support/gui/ModalAnswers.h"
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

TEST(ProgramSplash, TheAnalyserShowsItsPictureWithTheStatusAtTheFoot) {
  vellkit::SplashGUI* splash = programSplash(vellkit::AppModule::KSRDownloader);
  ASSERT_NE(splash, nullptr);
  EXPECT_EQ(splash->statusAnchor(), wxPoint(10, 380));
  EXPECT_TRUE(splash->picture().IsOk());
  testsupport::snapshot(splash, "ksr-splash");
  splash->Destroy();
}
