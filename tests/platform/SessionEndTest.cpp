// Work on the store that an event would start while long work holds the store
// half way waits for the last such scope, and then goes to the GUI thread in the
// order it was asked for.
#include "platform/SessionEnd.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/util/Bus.h"

namespace {

/// Calls handed to the GUI thread are kept here until run().
struct HeldPoster {
  std::vector<std::function<void()>> posted;
  HeldPoster() {
    vellkit::setGuiPoster([this](std::function<void()> fn) { posted.push_back(std::move(fn)); });
  }
  ~HeldPoster() { vellkit::setGuiPoster({}); }
  void run() {
    auto now = std::move(posted);
    posted.clear();
    for (auto& fn : now) fn();
  }
};

}  // namespace

TEST(SessionEnd, StoreWorkWaitsForTheLastScopeAndThenGoesToTheGuiThreadInOrder) {
  struct Case {
    const char* what;
    int scopes;  // open while the work is asked for
  };
  for (const Case c : {Case{"no long work", 0}, Case{"one scope", 1}, Case{"nested scopes", 2}}) {
    SCOPED_TRACE(c.what);
    HeldPoster poster;
    std::vector<std::string> ran;
    std::vector<std::unique_ptr<vellkit::SessionEndDeferred>> open;
    for (int i = 0; i < c.scopes; ++i) open.push_back(std::make_unique<vellkit::SessionEndDeferred>());
    vellkit::whenStoreWhole([&] { ran.push_back("first"); });
    vellkit::whenStoreWhole([&] { ran.push_back("second"); });
    if (c.scopes == 0) {
      EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"})) << "runs at once";
      EXPECT_TRUE(poster.posted.empty());
      continue;
    }
    while (open.size() > 1) {
      open.pop_back();
      EXPECT_TRUE(poster.posted.empty()) << "an inner scope's end hands nothing on";
    }
    EXPECT_TRUE(ran.empty());
    open.clear();
    EXPECT_TRUE(ran.empty()) << "not run inside the end of the work that held the scope";
    ASSERT_EQ(poster.posted.size(), 2u);
    poster.run();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    // A later scope has nothing left to hand on.
    { const vellkit::SessionEndDeferred later; }
    EXPECT_TRUE(poster.posted.empty());
  }
}
