// The controller's column menu and column manager, the filter files and the model
// manager.
#include <algorithm>

#include <fmt/printf.h>

#include "Orvath.h"
#include "gui/ColumnManager.h"
#include "gui/ModelManager.h"
#include "gui/OrvathGUI.h"
#include "gui/OrvathPopup.h"
#include "model/ColumnOperations.h"
#include "model/Filters.h"
#include "toolkit/comm/SerialCommCalvane.h"
#include "toolkit/frames/ConnectionGUI.h"
#include "toolkit/widgets/FileDialog.h"
#include "toolkit/widgets/GridEvents.h"
#include "toolkit/widgets/GridPane.h"
#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/util/Errors.h"

namespace orvath {

namespace {

// The text before the bar is what the file box shows and the pattern after it is what it lists;
// the save and the open box share this one string so that both look for the same files.
constexpr const char* kFilterWildcard = "Orvath4 Filters *.flt|*.flt";

}  // namespace

// Each handler drops the event and passes no path, so filter export and import started from here
// ask for the file, while code that passes a path skips those questions.
void Orvath::registerColumnOperations() {
  addOperation("columnmanager", [this](wxCommandEvent&) { columnmanager(); });
  addOperation("exportFilters", [this](wxCommandEvent&) { exportFilters(); });
  addOperation("importFilters", [this](wxCommandEvent&) { importFilters(); });
  addOperation("modelmanager", [this](wxCommandEvent&) { modelmanager(); });
}

// The callbacks hold this controller and the host holds a bare pointer to the store, so a host
// must not be kept past either of them. OnGridContext builds a new one for each menu.
ColumnMenuHost Orvath::columnMenuHost() {
  ColumnMenuHost host;
  host.db = db.get();
  host.compliance = isCompliance();
  // The order matters: the entries are read first, then sorted, so the sort works on the new rows.
  host.reload = [this] {
    updateEntries();
    SortEntries();
  };
  host.applyFilters = [this] {
    if (OrvathGUI* w = orvathWindow())
      w->ApplyFilters();
    else
      updateEntries();
  };
  // A hidden or deleted column leaves the chart's axes with the reload that
  // follows: the records model derives them from the columns shown.
  host.columnDeleted = [this](const std::string& name) {
    if (OrvathGUI* w = orvathWindow(); w && w->tablePane) w->tablePane->RemoveColumnByName(name);
  };
  host.hiddenColumns = [this] { columnmanager(); };
  host.menusChanged = [this] {
    if (OrvathGUI* w = orvathWindow()) {
      w->updateMenus(std::nullopt);
      w->updateToolbar(std::nullopt);
    }
  };
  return host;
}

// Does nothing without a window or an open store, which the menu's host needs for its actions.
void Orvath::OnGridContext(vellkit::CtxTriggerEvent& evt) {
  OrvathGUI* w = orvathWindow();
  if (!w || !db) return;
  // The column's shown cells decide a user column's filter type.
  std::vector<std::string> cells;
  // Column order counts from 1 and entries from 0, so order 3 reads entry[2]. The clamp comes
  // before the cast because order 0 would otherwise give -1, a huge unsigned index; it gives
  // entry[0] instead.
  const auto at = static_cast<std::size_t>(std::max(evt.data.col_order - 1, 0));
  for (const auto& e : records.records())
    if (at < e.entry.size()) cells.push_back(e.entry[at]);
  // Rows too short for the column were left out, so cells can hold fewer items than there are
  // records and its positions are not row numbers.
  OpenContext(w, evt.data, columnInfo(), cells, columnMenuHost());
}

void Orvath::columnmanager() {
  if (!db) return;
  const columns::VisibilityList list = columns::visibilityList(*db);
  ColumnManager manager(window(), list.items, list.checked);
  if (!manager.run()) return;
  const auto shown = manager.value<std::vector<std::string>>();
  if (!shown) return;
  // The full list goes along with the chosen names, because the names alone do not tell which of
  // the offered columns were left unticked.
  columns::applyVisibility(*db, list.items, *shown);
  // Hidden columns leave the chart's axes as the records are read again.
  redoTable();
}

// A given path is used as it stands, with no box and no added extension; only a path the user
// typed gets one.
void Orvath::exportFilters(const std::optional<std::string>& fname) {
  if (!db) return;
  std::string path = fname.value_or("");
  if (!fname) {
    path = vellkit::asksavefilename({}, kFilterWildcard, _("Save Filters As..."));
    if (path.empty()) return;
    // The import lists only ".flt" files: a typed name gets the extension.
    path = vellkit::exportFileName(path, ".flt");
  }
  // Catches an empty path passed in by the caller, which has not gone through the check after the
  // box.
  if (path.empty()) return;
  filters::exportFilterFile(*db, path);
}

// The overwrite question comes before the file box and belongs to the interactive way only: a
// caller that passes a path replaces the filters without being asked.
void Orvath::importFilters(const std::optional<std::string>& fname) {
  if (!db) return;
  std::string path = fname.value_or("");
  if (!fname) {
    if (!vellkit::askyesno(_("Overwrite Filters Warning"),
                           _("Warning this action will overwrite any current filters you may have\nAre you sure you "
                             "wish to continue?",
                             false, true),
                           window(), wxICON_EXCLAMATION))
      return;
    path = vellkit::askopenfilename({}, kFilterWildcard, _("Import Filters"));
    if (path.empty()) return;
  }
  // A VellError is shown here and ends the import before the table is read again; exceptions of
  // other types go on to the caller.
  try {
    filters::importFilterFile(*db, path);
  } catch (const vellkit::VellError& e) {
    vellkit::showerror(filters::importErrorTitle(), e.what(), window());
    return;
  }
  if (OrvathGUI* w = orvathWindow())
    w->ApplyFilters();
  else
    updateEntries();
}

void Orvath::modelmanager(const std::optional<std::string>& importPath) {
  if (!db) return;
  auto meter = std::dynamic_pointer_cast<vellkit::SerialCommCalvane>(comm);
  // With no device there is no warning and the manager opens with a null meter. The warning is for
  // a connected device that is either no Calvane link or one whose model name lacks "BIX".
  if (comm && (!meter || meter->getModel().find("BIX") == std::string::npos)) {
    vellkit::showwarning(_("Not Connected to Calvane BIX"),
                         _("Warning: You are connected to an instrument that does not support models!\nAlthough you "
                           "can still manage models, they will not be syncronized with the connected device.",
                           false, true),
                         window());
    // A Calvane link of another model passed the cast, so it is dropped here to keep the manager
    // from using it.
    meter.reset();
  }
  ModelManager manager(window(), meter, *db, importPath);
  manager.run();
}

}  // namespace orvath
