#pragma once
// Waits for a state instead of a time. A test that sleeps a fixed time before it
// looks fails on a busy machine and wastes time on an idle one; these check the
// state the next assertion needs, as often as is cheap, until it holds or a
// deadline passes that only a fault reaches.
#include <chrono>
#include <thread>

namespace testsupport {

/// How long a wait for a state may take before the test calls it a fault: far
/// beyond what any step takes, also with every core of the machine busy.
inline constexpr std::chrono::milliseconds kStateDeadline{30000};

/// Calls `step` until `state()` holds or `deadline` passes; true when it holds.
/// `step` is what lets the state come about: a turn of the event loop, a read
/// from a device, a short sleep.
template <class State, class Step>
bool waitUntil(State&& state, Step&& step, std::chrono::milliseconds deadline = kStateDeadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!state()) {
    if (std::chrono::steady_clock::now() >= end) return state();
    step();
  }
  return true;
}

/// For states another thread or process brings about: looks every 2 ms.
template <class State>
bool waitFor(State&& state, std::chrono::milliseconds deadline = kStateDeadline) {
  return waitUntil(state, [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }, deadline);
}

}  // namespace testsupport
