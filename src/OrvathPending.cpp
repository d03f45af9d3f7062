// Placeholders of the controller's topics still to come. Each topic's owner
// deletes its block here when the topic's own file defines these functions.
#include "Orvath.h"
#include "toolkit/gui/GridEvents.h"
#include "toolkit/util/Print.h"

namespace orvath {

// ---- columns, filters and models --------------------------------------------

void Orvath::registerColumnOperations() {}

void Orvath::OnGridContext(vellkit::CtxTriggerEvent&) { vellkit::printErr("Menu Error: the column menu is not available yet"); }

void Orvath::modelmanager(const std::optional<std::string>&) {
  vellkit::printErr("Menu Error: the model manager is not available yet");
}

// ---- table exports and import -------------------------------------------------

void Orvath::registerExportOperations() {}

}  // namespace orvath
