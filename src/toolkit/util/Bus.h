#pragma once
// The publish/subscribe message bus: text topics, one payload per message,
// handlers run inside the publishing call in the order they subscribed. A
// subscription lasts as long as its handle. Only the GUI thread publishes; a
// worker thread hands its message over with postToGuiThread.
#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vellkit {

class Bus {
 public:
  using Handler = std::function<void(const std::any& payload)>;

  /// Ends its subscription when destroyed or reset.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&&) noexcept = default;
    ~Subscription();
    void reset();
    explicit operator bool() const { return static_cast<bool>(state_); }

   private:
    friend class Bus;
    struct State;
    std::shared_ptr<State> state_;
  };

  Bus();
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  [[nodiscard]] Subscription subscribe(std::string topic, Handler handler);
  /// Runs every handler of the topic. A handler subscribed or ended during the
  /// call takes effect from the next publish. Exceptions of a handler reach the caller.
  void publish(std::string_view topic, const std::any& payload = {});
  /// Number of live subscriptions of a topic.
  std::size_t subscriberCount(std::string_view topic) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

/// The process's bus.
Bus& bus();

/// Hands a callable to the GUI thread (the GUI installs the poster; without one,
/// as in core tests, the callable runs at once on the calling thread).
using GuiPoster = std::function<void(std::function<void()>)>;
void setGuiPoster(GuiPoster poster);
void postToGuiThread(std::function<void()> fn);

}  // namespace vellkit
