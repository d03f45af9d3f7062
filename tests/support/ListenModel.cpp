/*
 * Passes commands on to CalvaneModel, except that an empty one gets no text while answersBareCR is
 * false.
 */
#include "support/ListenModel.h"

namespace sim {

ListenModel::ListenModel(const std::string& kind) {
  version = kind + " 2.03";
  answersBareCR = kind == "QMINI" || kind == "QK2";
  if (kind == "QWX9") serial = unsetSerial();
}

std::optional<std::string> ListenModel::answerText(const std::string& cmd) {
  if (cmd.empty() && !answersBareCR) return std::nullopt;
  return CalvaneModel::answerText(cmd);
}

}  // namespace sim
