#pragma once
// The payload of the bus topic "publishStatus": progress in percent (it may carry a
// fraction, 40.5) and the status text. The window shows both in its status bar and
// keeps itself disabled until the text equals the translated "Ready".
#include <string>

namespace vellkit {

inline constexpr const char* kPublishStatusTopic = "publishStatus";

struct StatusMessage {
  double percent = 0;
  std::string text;
};

/// The status text that enables the window: the translated "Ready". Every sender
/// of the closing status uses it, so no English "Ready" can leave the window disabled.
std::string readyText();

/// Publishes one status message on the process's bus.
void publishStatus(double percent, std::string text);
/// Publishes [0, translated "Ready"], the message that ends every status sequence.
void publishReady();

}  // namespace vellkit
