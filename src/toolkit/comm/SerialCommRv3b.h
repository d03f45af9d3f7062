#pragma once
// Two small variants of the logger link: the small logger (device id Rv3b), which
// talks only at 9600 baud and counts records with an explicit upper bound, and the
// node stand (device id NS), a logger hub whose ping reply is one word shorter and
// which has no radio signal of its own.
#include <cstdint>
#include <optional>
#include <string>

#include "toolkit/comm/SerialCommRv30.h"

namespace vellkit {

class SerialCommRv3b : public SerialCommRv30 {
 public:
  using SerialCommRv30::SerialCommRv30;
  std::string targetDevice() const override { return "Rv3b"; }
  /// 9600 without any exchange: the small logger has no other rate.
  std::optional<int> findCurBaud(std::optional<double> probeTimeout = std::nullopt) override;
  /// Refused: the rate stays 9600 (only logged).
  void changeBaud(int newbaud) override;

 protected:
  /// "dump -enum -all 65535" / "dump -enum -range %d 65535": the first word.
  std::optional<std::int64_t> loggerRecordCount(std::optional<std::int64_t> startid) override;
};

class SerialCommNS : public SerialCommRv30 {
 public:
  using SerialCommRv30::SerialCommRv30;
  std::string targetDevice() const override { return "NS"; }
  /// "ping -stat" answers three words; the third "FF" means a direct cable.
  /// Exchange errors reach the caller.
  std::optional<std::string> queryConnectionType() override;
  /// The node stand has no radio: always 100.
  std::optional<int> getSignal() override { return 100; }
};

/// The probes of the manual tests: a link opens, is direct, and its version's
/// first word is Rv3b / NS. Log output is held back meanwhile.
bool isRv3b(const std::string& port, SerialCommOptions options = {});
bool isNS(const std::string& port, SerialCommOptions options = {});

}  // namespace vellkit
