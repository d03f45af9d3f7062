/*
 * Sends a percentage and a text as one bus message; the ready message is "Ready", translated, at
 * 0.
 */
#include "toolkit/net/StatusMessage.h"

#include "toolkit/locale/Translate.h"
#include "toolkit/util/Bus.h"

namespace vellkit {

void publishStatus(double percent, std::string text) {
  bus().publish(kPublishStatusTopic, StatusMessage{percent, std::move(text)});
}

void publishReady() { publishStatus(0, _("Ready")); }

}  // namespace vellkit
