#pragma once
// Process-wide values and services that tests may replace: the real one by
// default, replaced under a lock, put back by a scope guard. Every seam of the
// program (the clock, the event reporter, a fault hook of the file writer) is one
// of these, so each has the same locking and the same way back.
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace vellkit {

/// Puts back what a replacement displaced when the scope ends.
template <class Slot>
class [[nodiscard]] ReplaceScope {
 public:
  using Value = typename Slot::Value;
  ReplaceScope(Slot& slot, Value next) : slot_(&slot), saved_(slot.exchange(std::move(next))) {}
  ReplaceScope(const ReplaceScope&) = delete;
  ReplaceScope& operator=(const ReplaceScope&) = delete;
  ~ReplaceScope() { slot_->exchange(std::move(saved_)); }

 private:
  Slot* slot_;
  Value saved_;
};

/// A value read under a lock: a hook (an empty `std::function` means "the real
/// behaviour"), a setting of the process, a handler. Readers take a copy, so a
/// hook is called outside the lock and may itself read other slots.
template <class T>
class Replaceable {
 public:
  using Value = T;
  Replaceable() = default;
  explicit Replaceable(T initial) : value_(std::move(initial)) {}
  Replaceable(const Replaceable&) = delete;
  Replaceable& operator=(const Replaceable&) = delete;

  T get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  /// Runs `use` on the value under the lock (for values that are not copied, e.g. secrets).
  template <class F>
  decltype(auto) with(F&& use) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::forward<F>(use)(value_);
  }
  template <class F>
  decltype(auto) with(F&& use) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::forward<F>(use)(value_);
  }
  /// Installs `next` and hands back the value it replaces.
  T exchange(T next) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(value_, next);
    return next;
  }
  /// Installs `next`; the old value is destroyed outside the lock.
  void set(T next) { exchange(std::move(next)); }
  ReplaceScope<Replaceable> replaceInScope(T next) { return {*this, std::move(next)}; }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

/// A service object of the process (the registry, the account directory): the real
/// one is made by `makeReal` at first use; a test installs its own, and installing
/// nothing brings the real one back at the next use. Reading takes no lock, since
/// some services are asked at every file operation; tests replace one only between uses.
template <class T>
class ReplaceableService {
 public:
  using Value = std::unique_ptr<T>;
  using Maker = std::unique_ptr<T> (*)();
  explicit ReplaceableService(Maker makeReal) : makeReal_(makeReal) {}
  // The service in place stays alive at exit: exit handlers and the destructors
  // of other statics (a store closed at the end of the run) may still use it.
  ~ReplaceableService() { static_cast<void>(owned_.release()); }
  ReplaceableService(const ReplaceableService&) = delete;
  ReplaceableService& operator=(const ReplaceableService&) = delete;

  T& get() {
    if (T* p = current_.load(std::memory_order_acquire)) return *p;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!owned_) {
      owned_ = makeReal_();
      current_.store(owned_.get(), std::memory_order_release);
    }
    return *owned_;
  }
  /// Installs `next` (nothing: the real one at the next use) and hands back the one it replaces.
  std::unique_ptr<T> exchange(std::unique_ptr<T> next) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(owned_, next);
    current_.store(owned_.get(), std::memory_order_release);
    return next;
  }
  void set(std::unique_ptr<T> next) { exchange(std::move(next)); }
  ReplaceScope<ReplaceableService> replaceInScope(std::unique_ptr<T> next) { return {*this, std::move(next)}; }

 private:
  Maker makeReal_;
  std::mutex mutex_;
  std::unique_ptr<T> owned_;
  std::atomic<T*> current_{nullptr};
};

}  // namespace vellkit
