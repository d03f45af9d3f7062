/*
 * Subscribes to the status topic on construction and keeps each payload in arrival order for the
 * test to inspect.
 */
#pragma once
// Records every "publishStatus" message while it lives.
#include <any>
#include <vector>

#include "toolkit/util/Bus.h"
#include "toolkit/app/StatusMessage.h"

namespace testsupport {

class StatusRecorder {
 public:
  StatusRecorder()
      : sub_(vellkit::bus().subscribe(vellkit::kPublishStatusTopic, [this](const std::any& p) {
          messages.push_back(std::any_cast<vellkit::StatusMessage>(p));
        })) {}
  std::vector<vellkit::StatusMessage> messages;

 private:
  // Declared after messages, so it is made last and destroyed first.
  vellkit::Bus::Subscription sub_;
};

}  // namespace testsupport
