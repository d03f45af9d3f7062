/*
 * Checks a topic bus whose subscriptions last as long as the handle that subscribe() returns.
 * Publishing calls the topic's handlers in order of subscription, with a std::any payload, and
 * handles are dropped between publishes, during one and after the bus has gone.
 */
#include "toolkit/util/Bus.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using vellkit::Bus;

TEST(Bus, HandlersRunInOrderWithThePayloadUntilTheHandleGoes) {
  Bus bus;
  std::vector<std::string> seen;
  auto a = bus.subscribe("publishStatus", [&](const std::any& p) {
    seen.push_back("a:" + std::any_cast<std::string>(p));
  });
  {
    auto b = bus.subscribe("publishStatus", [&](const std::any&) { seen.push_back("b"); });
    bus.publish("publishStatus", std::string("Ready"));
    EXPECT_EQ(bus.subscriberCount("publishStatus"), 2u);
  }
  bus.publish("publishStatus", std::string("x"));
  bus.publish("otherTopic", 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"a:Ready", "b", "a:x"}));
  a.reset();
  EXPECT_EQ(bus.subscriberCount("publishStatus"), 0u);
}

TEST(Bus, AHandlerMayEndSubscriptionsDuringPublish) {
  Bus bus;
  int second = 0;
  // Declared before the first handler, which holds it by reference. That handler empties it during
  // the publish, so the second one is dropped before its turn.
  Bus::Subscription sub2;
  auto sub1 = bus.subscribe("t", [&](const std::any&) { sub2.reset(); });
  sub2 = bus.subscribe("t", [&](const std::any&) { ++second; });
  bus.publish("t");
  EXPECT_EQ(second, 0) << "an ended subscription is not called";
  bus.publish("t");
  EXPECT_EQ(second, 0);
}

TEST(Bus, HandleOutlivingTheBusIsHarmless) {
  Bus::Subscription sub;
  {
    Bus bus;
    sub = bus.subscribe("t", [](const std::any&) {});
  }
  sub.reset();
  SUCCEED();
}
