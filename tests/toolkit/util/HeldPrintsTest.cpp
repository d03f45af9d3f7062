// Prints held while work runs aside, then printed where the waiting thread puts them.
#include "toolkit/util/Print.h"

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/PrintCapture.h"

using namespace vellkit;

namespace {

TEST(HeldPrints, TheThreadThatHoldsThemKeepsItsLinesInOrderAndOthersPrintAsEver) {
  testsupport::PrintCapture out;
  std::vector<std::pair<PrintStream, std::string>> kept;
  std::thread aside([&] {
    HeldPrints held;
    print("first");
    printErr("second");
    printItems({"third", "fourth"});
    kept = held.take();
    {
      HeldPrints inner;  // a hold inside a hold keeps its own lines
      print("inner");
      EXPECT_EQ(inner.take().size(), 1u);
    }
    print("after the inner hold");
    EXPECT_EQ(held.take().size(), 1u);
  });
  aside.join();
  print("the waiting thread's own");
  EXPECT_EQ(out.lines, std::vector<std::string>{"the waiting thread's own"});
  HeldPrints::printAll(kept);
  EXPECT_EQ(out.lines, (std::vector<std::string>{"the waiting thread's own", "first", "second", "third", "fourth"}));
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[1].first, PrintStream::Err);
  // Once it is gone, the thread prints straight away again.
  {
    HeldPrints held;
  }
  print("straight");
  EXPECT_EQ(out.lines.back(), "straight");
}

}  // namespace
