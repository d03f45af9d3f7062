/*
 * Checks runAside(), which runs work on a second thread while the calling thread keeps running the
 * yield hook and passing on progress. The work's result or exception comes back to the caller, and
 * if the caller fails first, the work is stopped and waited for. The hook is shared state, so
 * YieldHook installs it for one test only.
 */
#include "toolkit/util/GuiYield.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace vellkit;

namespace {

struct YieldHook {
  explicit YieldHook(std::function<void()> f) { setGuiYield(std::move(f)); }
  // Cleared even when the test leaves by an exception, since the hooks capture locals by
  // reference.
  ~YieldHook() { setGuiYield({}); }
};

TEST(RunAside, TheWorkRunsOnAThreadOfItsOwnWhileTheCallerKeepsYielding) {
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> release{false};
  int yields = 0;
  std::vector<double> shown;
  YieldHook hook([&] {
    EXPECT_EQ(std::this_thread::get_id(), caller) << "the event loop runs on the caller's thread";
    // The work waits for the caller's events: it ends only because they run.
    if (++yields == 5) release = true;
  });
  const auto result = runAside(
      [&](AsideProgress& p) {
        EXPECT_NE(std::this_thread::get_id(), caller);
        // Work that lets the events run as it goes (a reader) runs none here.
        guiYield();
        PacedGuiYield paced(std::chrono::milliseconds(0));
        paced();
        p.set(0.5);
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        p.set(1);
        return 42;
      },
      [&](double f) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        shown.push_back(f);
      });
  EXPECT_EQ(result, 42);
  EXPECT_GE(yields, 5);
  ASSERT_FALSE(shown.empty());
  // 0.5 is set before the wait for release, so the caller can show it while yielding; the 1 set
  // just before the return is not expected here.
  EXPECT_EQ(shown.back(), 0.5) << "the progress the caller saw while the work ran";
}

TEST(RunAside, WhatTheWorkThrowsReachesTheCaller) {
  EXPECT_THROW(runAside([](AsideProgress&) -> int { throw FormatError("refused"); }), FormatError);
}

TEST(RunAside, ACallerThatLeavesEarlyStopsTheWorkAndWaitsForIt) {
  std::atomic<bool> ended{false};
  YieldHook hook([] { throw std::runtime_error("the event loop failed"); });
  EXPECT_THROW(runAside([&](AsideProgress& p) {
                 struct End {
                   std::atomic<bool>& e;
                   // Runs when p.set() throws and unwinds the loop, the loop's only way out, so
                   // ended records that the work really finished.
                   ~End() { e = true; }
                 } end{ended};
                 for (;;) {
                   p.set(0.1);  // throws once the caller asked to stop
                   std::this_thread::sleep_for(std::chrono::milliseconds(1));
                 }
                 return 0;
               }),
               std::runtime_error);
  EXPECT_TRUE(ended) << "the work ended before runAside returned";
}

}  // namespace
