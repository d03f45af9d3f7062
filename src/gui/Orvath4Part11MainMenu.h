#pragma once
// The compliance edition's menu bar, built from the water-activity menu pieces.
#include "gui/OrvathMainMenu.h"

namespace orvath {

/// File (Export, Backup/Restore, Exit), Edit (with Manage Users), View, Device, Help.
vellkit::EntryClass Orvath4Part11MainMenu();

}  // namespace orvath
