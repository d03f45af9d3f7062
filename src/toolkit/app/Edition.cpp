#include "toolkit/app/Edition.h"

#include <atomic>

namespace vellkit {

namespace {
// Read from the log's and the store's threads as well as the main thread.
std::atomic<Edition>& editionValue() {
  static std::atomic<Edition> value{Edition::Base};
  return value;
}
}  // namespace

Edition programEdition() { return editionValue().load(std::memory_order_relaxed); }

void setProgramEdition(Edition edition) { editionValue().store(edition, std::memory_order_relaxed); }

}  // namespace vellkit
