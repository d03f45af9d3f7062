/*
 * Checks the profiling report and the screenshot helpers through their visible results: report
 * lines, files on disk and captured prints. The profiler, print sink, screenshot mode and root,
 * and GUI yield hook are process-wide, so a test that sets one puts it back or clears it before it
 * ends. The profiling tests go from hand-made entries with known times to scopes that are really
 * timed, and the screenshot tests build folders and links and then look at what a prepare call
 * left.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TestEnv.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/GuiYield.h"
#include "toolkit/util/Print.h"
#include "toolkit/devaids/ProfileReport.h"
#include "toolkit/devaids/Screenshots.h"

namespace fs = std::filesystem;
using namespace vellkit;

TEST(ProfileSummary, ListsTheTopFunctionsThatReachTenMilliseconds) {
  std::vector<ProfileEntry> entries = {
      {"/src/plot/Canvas.cpp", 10, "draw", 3, 0.0096},    // rounds to 0.010: listed
      {"/src/plot/Canvas.cpp", 50, "prune", 7, 0.0094},   // rounds to 0.009: not listed
      {"/src/plot/Legend.cpp", 5, "layout", 1, 0.030},
  };
  // Shares are taken from the rounded times of the listed entries: 0.030 / (0.030 + 0.010) gives
  // 75.0%, while the raw 0.030 / 0.0396 would give 75.8%.
  EXPECT_EQ(reportLines(entries), (std::vector<std::string>{"%\ttottime\tncalls\tname",
                                                            "75.0%\t0.03\t1\tLegend.cpp:5(layout)",
                                                            "25.0%\t0.01\t3\tCanvas.cpp:10(draw)",
                                                            "0.04s total"}));
  EXPECT_EQ(reportLines({{"a.cpp", 1, "f", 1, 0.001}}),
            (std::vector<std::string>{"%\ttottime\tncalls\tname", "0.00s total"}));
  // Only the top 80 count, even when more reach the threshold.
  std::vector<ProfileEntry> many;
  // Times rise with i, so the report has to sort: f99 comes first and f20 is the 80th. With the
  // heading and the total that makes 82 lines.
  for (int i = 0; i < 100; ++i) many.push_back({"m.cpp", i, "f" + std::to_string(i), 1, 0.5 + i});
  auto lines = reportLines(many);
  ASSERT_EQ(lines.size(), 82u);
  EXPECT_NE(lines[1].find("m.cpp:99(f99)"), std::string::npos);
  EXPECT_NE(lines[80].find("m.cpp:20(f20)"), std::string::npos);
}

TEST(ProfileSummary, ScopesMeasureOwnTimeAndReportWritesTheFile) {
  std::string dir = testsupport::makeTestFolder("prof");
  // report() puts result.prof in the working directory, so the test moves into its own folder
  // first.
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  Profiler& p = profiler();
  p.clear();
  p.enable();
  {
    ProfileScope outer("/x/outer.cpp", 1, "outer");
    for (int i = 0; i < 2; ++i) ProfileScope inner("/x/inner.cpp", 9, "inner");
  }
  p.disable();
  { ProfileScope ignored("/x/off.cpp", 1, "off"); }
  ASSERT_EQ(p.entries().size(), 2u);
  EXPECT_EQ(p.entries()[0].func, "inner");
  EXPECT_EQ(p.entries()[0].ncalls, 2);
  // addCall() records even while the profiler is disabled. The tiny scopes above stay under the
  // threshold, which leaves this entry with 100.0%.
  p.addCall("/x/slow.cpp", 3, "slow", 0.25);
  std::vector<std::string> printed;
  PrintSink old = setPrintSink([&](PrintStream, std::string_view s) { printed.emplace_back(s); });
  report(p);
  // The sink holds a reference to printed, so it must be replaced before that vector goes away.
  setPrintSink(old);
  EXPECT_TRUE(fs::exists(dir + "/result.prof"));
  EXPECT_EQ(printed, (std::vector<std::string>{"%\ttottime\tncalls\tname", "100.0%\t0.25\t1\tslow.cpp:3(slow)",
                                               "0.25s total"}));
  p.clear();
}

TEST(Screenshots, FolderIsPreparedOnlyInScreenshotMode) {
  std::string root = testsupport::makeTestFolder("shots") + "/screenshots";
  setScreenshotRoot(root);
  screenshotMode() = false;
  prepareScreenshotFolder("de");
  EXPECT_EQ(BASEPATH(), "");
  EXPECT_FALSE(fs::exists(root));

  screenshotMode() = true;
  fs::create_directories(root + "/de/sub/deeper");
  writeFileAtomic(root + "/de/old.png", "x");
  writeFileAtomic(root + "/de/sub/deeper/f", "x");
  // A link inside points elsewhere: the link goes, what it points to stays.
  std::string elsewhere = testsupport::makeTestFolder("keep");
  writeFileAtomic(elsewhere + "/precious", "x");
  fs::create_directory_symlink(elsewhere, root + "/de/link");
  prepareScreenshotFolder("de");
  EXPECT_EQ(BASEPATH(), root + "/de");
  EXPECT_TRUE(fs::is_empty(root + "/de"));
  EXPECT_TRUE(fs::exists(elsewhere + "/precious"));

  // A language folder that is a link is refused, and nothing behind it is touched.
  fs::create_directory_symlink(elsewhere, root + "/fr");
  EXPECT_THROW(prepareScreenshotFolder("fr"), FileError);
  EXPECT_TRUE(fs::exists(elsewhere + "/precious"));
  // The refusal also clears the path left by the earlier successful call.
  EXPECT_EQ(BASEPATH(), "");
  std::string linkedRoot = testsupport::makeTestFolder("linkroot") + "/screens";
  fs::create_directory_symlink(elsewhere, linkedRoot);
  setScreenshotRoot(linkedRoot);
  EXPECT_THROW(prepareScreenshotFolder("de"), FileError);
  EXPECT_THROW(prepareScreenshotFolder(".."), FileError);
  screenshotMode() = false;
  setScreenshotRoot("");
}

TEST(Screenshots, NamesAndWaits) {
  EXPECT_EQ(pngFileName("/shots/en/dlg"), "/shots/en/dlg.png");
  // The ending is compared without regard to case, and it needs its dot: plain "png" still gets
  // one added.
  EXPECT_EQ(pngFileName("/shots/en/X.PNG"), "/shots/en/X.PNG");
  EXPECT_EQ(pngFileName("a.Png"), "a.Png");
  EXPECT_EQ(pngFileName("png"), "png.png");
  int yields = 0;
  setGuiYield([&] { ++yields; });
  smartsleep(0);
  EXPECT_EQ(yields, 0);
  smartsleep(0.02);
  EXPECT_GE(yields, 1);
  setGuiYield({});
}
