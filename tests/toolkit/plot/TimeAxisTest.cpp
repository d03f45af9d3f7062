// Time-axis steps, tick times and the three label lines.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <tuple>

#include <gtest/gtest.h>

#include "toolkit/locale/VellSecond.h"
#include "toolkit/plot/TimeAxis.h"
#include "toolkit/util/Print.h"

using namespace vellkit::plot;

namespace {
constexpr double H = 3600, D = 86400, W = 7 * D;
}

TEST(TimeAxis, StepForTheSpacingOneLabelNeeds) {
  struct Case {
    double spacing;
    double step;
  };
  const Case cases[] = {
      {neededSpacing(50, 720 / (2 * H)), 600},   // 2 h on 720 px, 50 px label: 500 s
      {neededSpacing(50, 600 / (2 * H)), 1800},  // on 600 px exactly 600 s
      {59, 60},        {60, 300},      {H - 1, H},        {H, 2 * H},  // the limits are "below"
      {2 * H, D},      {1.5 * D, 2 * D}, {6 * D, W},       {13 * W, 26 * W},
      {200 * D, 52 * W},  // a "year" of 364 days
      {52 * W, 520 * W}, {520 * W, 520 * W}, {521 * W, 5200 * W}, {6000 * W, 52000 * W},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(snapGrid(c.spacing), c.step) << c.spacing;
}

TEST(TimeAxis, TicksAreMultiplesOfTheStepFromTheTimeBaseZero) {
  // 2 h from 10:05 on 2010-03-05 with 10-minute steps: :10, :20, ...
  double start = static_cast<double>(vellkit::vellsecond::getVellSec({2010, 3, 5, 10, 5, 0}));
  std::vector<double> t = timeTicks(start, start + 2 * H, 600);
  ASSERT_EQ(t.size(), 12u);
  EXPECT_DOUBLE_EQ(t[0], start + 300);
  EXPECT_EQ(std::fmod(t[0], 600), 0);

  // 2-day steps fall on the midnights of even day counts.
  std::vector<double> days = timeTicks(3 * D + 5, 20 * D, 2 * D);
  EXPECT_EQ(days.front(), 4 * D);
  EXPECT_EQ(days.back(), 20 * D);
  // Week steps fall on Saturdays, as 2000-01-01 was.
  auto bd = vellkit::vellsecond::vellToDatetime(static_cast<std::int64_t>(timeTicks(400 * D, 420 * D, W)[0]));
  EXPECT_EQ(bd.weekday, 6);
  // 52-week steps: each label moves back a day or two every year.
  std::vector<double> years = timeTicks(0, 10 * 365 * D, 52 * W);
  EXPECT_EQ(years[1] - years[0], 364 * D);

  vellkit::PrintSink old = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  std::vector<double> one = timeTicks(10 * H + 60, 10 * H + 120, H);  // narrower than a step
  vellkit::setPrintSink(old);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], 11 * H);  // outside the range
}

TEST(TimeAxis, AStepOrRangeThatIsNoNumberGivesNoTicks) {
  // An infinite or zero x scale makes such steps (snapGrid of NaN is NaN); the
  // count must still end.
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  vellkit::PrintSink old = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  for (auto [lower, upper, step] : {std::tuple{0.0, D, 0.0}, {0.0, D, nan}, {0.0, D, inf}, {0.0, D, -H},
                                    {0.0, inf, H}, {nan, D, H}, {0.0, D, snapGrid(nan)}})
    EXPECT_TRUE(timeTicks(lower, upper, step).empty()) << lower << " " << upper << " " << step;
  vellkit::setPrintSink(old);
}

TEST(TimeAxis, LabelLinesByTheFormOfTheText) {
  auto fixed = [](std::string text, bool clean) {
    return TimeFormatter{[text](std::int64_t) { return text; }, clean};
  };
  struct Case {
    TimeFormatter f;
    bool endsInP;
    std::array<std::string, 3> expected;
  };
  const Case cases[] = {
      {fixed("05 Mar 2010 02:30 PM", true), false, {"05 Mar", "2010", "02:30 PM"}},
      {fixed("05 Mar 2010 14:30", true), false, {"05 Mar", "2010", "14:30"}},
      {fixed("2010年3月5日 14:30", true), false, {"2010年3月5日", "14:30", ""}},
      {fixed("05/03/2010 14:30", false), false, {"05/03/2010", "14:30", ""}},
      {fixed("3/5/2010 2:30 PM", false), true, {"3/5/2010", "2:30 PM", ""}},
      {fixed("Fri 05.03.2010 14:30", false), false, {"Fri", "05.03.2010", "14:30"}},
  };
  for (const Case& c : cases) EXPECT_EQ(GetTimeForXAxis(1000, c.f, c.endsInP), c.expected);

  // The program's formatter in English; a negative time shows its absolute value.
  std::int64_t t = vellkit::vellsecond::getVellSec({2010, 3, 5, 14, 30, 0});
  EXPECT_EQ(GetTimeForXAxis(static_cast<double>(t) + 0.9, cleanTimeFormatter()),
            (std::array<std::string, 3>{"05 Mar", "2010", "02:30 PM"}));
  vellkit::PrintSink old = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  EXPECT_EQ(GetTimeForXAxis(-3600, cleanTimeFormatter()), GetTimeForXAxis(3600, cleanTimeFormatter()));
  vellkit::setPrintSink(old);
}

TEST(TimeAxis, LabelsNeverShiftWithDaylightSaving) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // The spring-forward gap and the autumn hour that repeats, in Berlin.
  struct Case {
    vellkit::vellsecond::BrokenDownTime wall;
    const char* time;
  };
  const Case cases[] = {{{2021, 3, 28, 2, 30, 0}, "02:30 AM"}, {{2021, 10, 31, 2, 30, 0}, "02:30 AM"},
                        {{2021, 10, 31, 3, 0, 0}, "03:00 AM"}, {{2021, 7, 1, 12, 0, 0}, "12:00 PM"}};
  for (const Case& c : cases)
    EXPECT_EQ(GetTimeForXAxis(static_cast<double>(vellkit::vellsecond::getVellSec(c.wall)), cleanTimeFormatter())[2],
              c.time);
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}
