#pragma once
// The analyser as the device screen mirror sees it: "scr" answers the fast
// run-length picture (or "ERROR" on older firmware), "get scr" the slow grid, and a
// digit arrives alone, without a carriage return, as a keypad press.
#include <string>

#include "support/MeterModel.h"

namespace sim {

class ScreenModel : public MeterModel {
 public:
  ScreenModel();
  /// A test picture: column c lights row c % 64, and even columns two more below it.
  static std::string testPicture();

  std::string fastReply = testPicture();
  bool oldFirmware = false;  ///< "scr" answers "ERROR"
  std::string slowReply;     ///< rows of 128 characters, "z" unlit

  std::optional<std::string> takeCommand(std::string& pending) override;

 protected:
  std::optional<std::string> answerText(const std::string& cmd) override;
};

}  // namespace sim
