// Placeholders of the controller's topics still to come. Each topic's owner
// deletes its block here when the topic's own file defines these functions.
#include "Orvath.h"
#include "toolkit/comm/SerialComm.h"
#include "toolkit/gui/GridEvents.h"
#include "toolkit/util/Print.h"

namespace orvath {

// ---- download and listening -------------------------------------------------

bool Orvath::connectedToMark7() const {
  if (!comm) return false;
  const auto& cached = comm->cachedResponses();
  const auto it = cached.find("get -ver");
  return it != cached.end() && it->second.find("QM7") != std::string::npos;
}

}  // namespace orvath
