/*
 * Answers the screen commands and digit key presses itself and leaves other input to MeterModel.
 */
#include "support/ScreenModel.h"

namespace sim {

ScreenModel::ScreenModel() {
  version = "KSR 1.27.21";
  std::string row0(128, 'z'), rowz(128, 'z');
  row0[1] = 'A';
  slowReply = row0;
  for (int r = 1; r < 64; ++r) slowReply += "\r\n" + rowz;
}

std::string ScreenModel::testPicture() {
  std::string s;
  for (int c = 0; c < 128; ++c) {
    // Column 0 gives "?2:", column 1 "@:" and column 62 "}:", without the "2"; column 64 starts
    // again at "?".
    s += static_cast<char>('?' + c % 64);
    if (c % 2 == 0 && c % 64 < 62) s += "2";
    s += ":";
  }
  return s;
}

std::optional<std::string> ScreenModel::takeCommand(std::string& pending) {
  // Tested before the usual framing, because a digit has no carriage return to wait for.
  if (!pending.empty() && pending[0] >= '0' && pending[0] <= '9') {
    std::string key = pending.substr(0, 1);
    pending.erase(0, 1);
    return key;
  }
  return MeterModel::takeCommand(pending);
}

std::optional<std::string> ScreenModel::answerText(const std::string& cmd) {
  if (cmd == "scr") return oldFirmware ? std::string("ERROR") : fastReply;
  if (cmd == "get scr") return slowReply;
  if (cmd.size() == 1 && cmd[0] >= '0' && cmd[0] <= '9') return std::string();
  return MeterModel::answerText(cmd);
}

}  // namespace sim
