/*
 * Delivers messages by topic, synchronously, on the publishing thread. The bus and each handle
 * share ownership of a subscription's state, while the state points back only weakly, so a handle
 * may outlive its bus. One mutex guards the topic table, and handlers run with it released.
 */
#include "toolkit/util/Bus.h"

#include <map>
#include <mutex>
#include <vector>

#include "toolkit/util/Replaceable.h"

namespace vellkit {

struct Bus::Subscription::State {
  std::weak_ptr<Bus::Impl> bus;
  std::string topic;
  Handler handler;
  bool active = true;
};

struct Bus::Impl {
  mutable std::mutex mutex;
  // std::less<> lets find take a string_view without building a string.
  std::map<std::string, std::vector<std::shared_ptr<Subscription::State>>, std::less<>> topics;

  void remove(const std::shared_ptr<Subscription::State>& state) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = topics.find(state->topic);
    if (it == topics.end()) return;
    auto& list = it->second;
    for (auto i = list.begin(); i != list.end(); ++i) {
      if (*i == state) {
        list.erase(i);
        break;
      }
    }
    if (list.empty()) topics.erase(it);
  }
};

Bus::Subscription::~Subscription() { reset(); }

void Bus::Subscription::reset() {
  if (!state_) return;
  // Cleared before removal, so a publish already holding a copy of the list skips this handler
  // too.
  state_->active = false;
  if (auto impl = state_->bus.lock()) impl->remove(state_);
  state_.reset();
}

Bus::Bus() : impl_(std::make_shared<Impl>()) {}
Bus::~Bus() = default;

Bus::Subscription Bus::subscribe(std::string topic, Handler handler) {
  auto state = std::make_shared<Subscription::State>();
  state->bus = impl_;
  state->topic = std::move(topic);
  state->handler = std::move(handler);
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->topics[state->topic].push_back(state);
  }
  Subscription sub;
  sub.state_ = std::move(state);
  return sub;
}

void Bus::publish(std::string_view topic, const std::any& payload) {
  std::vector<std::shared_ptr<Subscription::State>> handlers;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->topics.find(topic);
    if (it == impl_->topics.end()) return;
    // Copying the list lets handlers subscribe, end subscriptions or publish without deadlocking
    // on the mutex, and keeps each state alive through the loop. A handler added meanwhile is not
    // in the copy.
    handlers = it->second;
  }
  for (auto& state : handlers)
    if (state->active) state->handler(payload);
}

std::size_t Bus::subscriberCount(std::string_view topic) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->topics.find(topic);
  return it == impl_->topics.end() ? 0 : it->second.size();
}

Bus& bus() {
  static Bus instance;
  return instance;
}

namespace {
Replaceable<GuiPoster>& poster() {
  static Replaceable<GuiPoster> p;
  return p;
}
}  // namespace

void setGuiPoster(GuiPoster p) { poster().set(std::move(p)); }

void postToGuiThread(std::function<void()> fn) {
  // The poster is held in a local, so it is called on this copy.
  GuiPoster p = poster().get();
  if (p)
    p(std::move(fn));
  else
    fn();
}

}  // namespace vellkit
