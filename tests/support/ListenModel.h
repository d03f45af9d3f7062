#pragma once
// The simulated listen-only meters. They print result lines of their own accord
// (the test sends them through SimInstrument::send, whole, split or bunched);
// QMINI and QK2 answer a bare carriage return, QBAS and QWX9 ignore it and are
// found by "get -ver"; the QWX9 has the series-4 service login and may have no
// serial number (sixteen 0xFF bytes).
#include <memory>
#include <string>

#include "support/CalvaneModel.h"

namespace sim {

class ListenModel : public CalvaneModel {
 public:
  /// kind: "QMINI", "QK2", "QBAS" or "QWX9".
  explicit ListenModel(const std::string& kind);
  bool answersBareCR = true;
  static std::string unsetSerial() { return std::string(16, '\xFF'); }

 protected:
  std::optional<std::string> answerText(const std::string& cmd) override;
};

}  // namespace sim
