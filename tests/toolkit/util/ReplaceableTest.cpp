#include "toolkit/util/Replaceable.h"

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

using vellkit::Replaceable;
using vellkit::ReplaceableService;

namespace {

struct Service {
  virtual ~Service() = default;
  virtual std::string name() const { return "real"; }
};
struct Stand : Service {
  std::string name() const override { return "stand-in"; }
};

int realsMade = 0;
std::unique_ptr<Service> makeReal() {
  ++realsMade;
  return std::make_unique<Service>();
}

}  // namespace

TEST(Replaceable, AServiceIsTheRealOneUntilReplacedAndComesBackWhenTheScopeEnds) {
  realsMade = 0;
  ReplaceableService<Service> slot(&makeReal);
  EXPECT_EQ(realsMade, 0) << "the real service is made at first use, not before";
  Service& real = slot.get();
  EXPECT_EQ(real.name(), "real");
  EXPECT_EQ(&slot.get(), &real);
  {
    auto scope = slot.replaceInScope(std::make_unique<Stand>());
    EXPECT_EQ(slot.get().name(), "stand-in");
    {
      auto inner = slot.replaceInScope(std::make_unique<Service>());
      EXPECT_EQ(slot.get().name(), "real");
    }
    EXPECT_EQ(slot.get().name(), "stand-in");
  }
  EXPECT_EQ(&slot.get(), &real) << "the scope puts back the very object it displaced";
  EXPECT_EQ(realsMade, 1);

  slot.set(std::make_unique<Stand>());
  EXPECT_EQ(slot.get().name(), "stand-in");
  slot.set(nullptr);
  EXPECT_EQ(slot.get().name(), "real") << "installing nothing brings a real one back";
  EXPECT_EQ(realsMade, 2);
  // A slot keeps its service past its own end, as the process's slots must at
  // exit; this one ends with the test, so it lets its service go first.
  slot.set(nullptr);
}

TEST(Replaceable, AHookIsCalledOutsideTheLockAndItsScopePutsBackThePreviousOne) {
  Replaceable<std::function<int()>> hook;
  EXPECT_FALSE(hook.get()) << "no hook: the real behaviour";
  {
    auto scope = hook.replaceInScope([] { return 1; });
    EXPECT_EQ(hook.get()(), 1);
    // A hook that reads or replaces its own slot while running must not hang.
    hook.set([&hook] {
      hook.set([] { return 3; });
      return 2;
    });
    EXPECT_EQ(hook.get()(), 2);
    EXPECT_EQ(hook.get()(), 3);
  }
  EXPECT_FALSE(hook.get()) << "the scope removes whatever the test installed since";

  Replaceable<std::string> setting(std::string("orvath"));
  EXPECT_EQ(setting.exchange("lab"), "orvath");
  EXPECT_EQ(setting.with([](std::string& v) { return v.size(); }), 3u);
  EXPECT_EQ(setting.get(), "lab");
}
