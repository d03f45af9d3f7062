// Placeholders of the controller's topics still to come. Each topic's owner
// deletes its block here when the topic's own file defines these functions.
#include "Orvath.h"
#include "toolkit/gui/GridEvents.h"
#include "toolkit/util/Print.h"

namespace orvath {

}  // namespace orvath
