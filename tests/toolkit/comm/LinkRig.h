#pragma once
// A link under test on a pseudo-terminal with a simulated meter on the other end,
// with every fixed wait of the link cut short.
#include <algorithm>
#include <memory>
#include <string>

#include "support/MeterModel.h"
#include "support/SimInstrument.h"
#include "toolkit/comm/ForwardingPort.h"
#include "toolkit/comm/SerialComm.h"
#include "toolkit/util/GuiYield.h"
#include "support/PrintCapture.h"
#include "support/WaitFor.h"

namespace testsupport {

inline vellkit::SerialCommOptions fastLinkOptions() {
  vellkit::SerialCommOptions o;
  o.timeout = 0.25;
  o.pingRate = 20;
  o.timing.openSettleSeconds = 0;
  o.timing.pollSeconds = 0.02;
  o.timing.probeTimeout = 0.08;
  o.timing.reopenPauseSeconds = 0.005;
  o.timing.eraseSeconds = 1.0;
  return o;
}

/// A meter model and its simulator; link() opens a link of class Link on it.
struct LinkRig {
  std::shared_ptr<sim::MeterModel> model;
  std::unique_ptr<sim::SimInstrument> sim;

  explicit LinkRig(std::shared_ptr<sim::MeterModel> m = std::make_shared<sim::MeterModel>())
      : model(std::move(m)), sim(std::make_unique<sim::SimInstrument>(model)) {}
  ~LinkRig() { vellkit::setGuiYield({}); }

  template <class Link = vellkit::SerialComm>
  std::shared_ptr<Link> link(vellkit::SerialCommOptions o = fastLinkOptions()) {
    return vellkit::SerialComm::create<Link>(sim->devicePath(), std::move(o));
  }
  template <class F>
  auto configure(F&& f) {
    return sim->withModel([&](sim::DeviceModel& m) { return f(static_cast<sim::MeterModel&>(m)); });
  }
};

/// On a real line the few bytes a link writes have long left when, after its
/// pause, it discards pending output; on a busy computer the pseudo-terminal may
/// still hold them then, and the discard drops them. So each discard on the port
/// first waits (10 s at most: a device busy sending reads nothing meanwhile) for
/// the simulated device to have read every byte written.
inline void readBeforeDiscard(WriteLogPort& port, sim::SimInstrument& sim) {
  port.beforeDiscardOutput = [&port, &sim] {
    waitFor([&] { return sim.readBytes() >= port.bytesWritten; }, std::chrono::seconds(10));
    // Bytes never read (the device gone) are no reason to wait at the next discard.
    port.bytesWritten = std::min(port.bytesWritten, sim.readBytes());
  };
}

/// True when a printed item holds the text.
inline bool printedHolds(const PrintCapture& printed, std::string_view text) {
  for (const auto& line : printed.lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

/// Messages pass through the translation, which folds them into lines: compare
/// them with every run of white space read as one blank.
inline std::string foldedSpace(std::string_view text) {
  std::string out;
  for (char c : text) {
    bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (space) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}
inline bool messageHolds(std::string_view message, std::string_view part) {
  return foldedSpace(message).find(foldedSpace(part)) != std::string::npos;
}

}  // namespace testsupport
