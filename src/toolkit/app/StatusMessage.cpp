/*
 * Wraps a percent and a text in one StatusMessage and publishes it on the bus; publishReady reuses
 * that path.
 */
#include "toolkit/app/StatusMessage.h"

#include "toolkit/locale/Translate.h"
#include "toolkit/util/Bus.h"

namespace vellkit {

void publishStatus(double percent, std::string text) {
  bus().publish(kPublishStatusTopic, StatusMessage{percent, std::move(text)});
}

std::string readyText() { return _("Ready"); }

void publishReady() { publishStatus(0, readyText()); }

}  // namespace vellkit
