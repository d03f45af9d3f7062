// The water-activity controller: download and listening, the meter's clock, the
// firmware-age test of the connect and the Mark 7 test of the menus.
#include <exception>

#include <fmt/format.h>
#include <wx/grid.h>

#include "Orvath.h"
#include "gui/OrvathGUI.h"
#include "gui/PollingDownloadDialog.h"
#include "model/MeterDownload.h"
#include "toolkit/app/VellLogging.h"
#include "toolkit/comm/SerialCommCalvane.h"
#include "toolkit/comm/SerialCommCalvaneMini.h"
#include "toolkit/widgets/GridPane.h"
#include "toolkit/widgets/PromptString.h"
#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/util/Bus.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"

namespace orvath {

using namespace vellkit;

void Orvath::registerDownloadOperations() {
  // Listened results arrive over the bus, not as a return value of the download, so addRecord also
  // takes results published while no listening dialog is open.
  addRecordSub_ = bus().subscribe(listen::kAddRecordTopic, [this](const std::any& m) { addRecord(m); });
  addOperation("SetDeviceTime", [this](wxCommandEvent&) { SetDeviceTime(); });
  addOperation("download", [this](wxCommandEvent&) { download(); });
  // The modal call sits behind a replaceable function, so the listening steps in download() can
  // run with another way of showing the dialog.
  showPollingDialog = [](PollingDownloadDialog& d) { d.ShowModal(); };
}

// Missing preconditions are thrown inside reportError, so they take the same way out as a failure
// in the middle of the download. The work itself is in downloadRecords, which reaches the window,
// the settings and the listening dialog through the callbacks set here.
void Orvath::download() {
  reportError("download", [this] {
    print("Download...");
    if (!comm) throw VellError(_("No device is connected."));
    if (!db) throw VellError(_("The record store is not open."));
    DownloadUi ui;
    ui.prompt = [this](const std::string& caption, const std::string& text, const std::string& def, int maxLength) {
      return PromptString(caption, text, def, maxLength, window(), wxSize(200, -1));
    };
    ui.showinfo = [this](const std::string& caption, const std::string& msg) { showinfo(caption, msg, window()); };
    ui.status = [](double percent, const std::string& text) { vellkit::publishStatus(percent, text); };
    ui.lostConnection = [] { bus().publish("lostConnection"); };
    ui.saveSettings = [this] { saveSettings(long_name, settings); };
    ui.listen = [this] {
      startPolling();
      // The guard ends polling and clears the pointer however the listening ends, an exception
      // included; otherwise addRecord would go on reading the note from a dialog that is gone.
      struct End {
        Orvath& c;
        ~End() {
          c.polling_txt = nullptr;
          c.endPolling();
        }
      } end{*this};
      PollingDownloadDialog dialog(window());
      // Set before the dialog is shown, because results can arrive while it is open and addRecord
      // takes their annotation from it.
      polling_txt = &dialog;
      showPollingDialog(dialog);
    };
    // The window stays disabled through the download's reload.
    ui.updateEntries = [this] { updateEntriesTurningEvents(); };
    // The reload has drawn what is shown already, in the grid's sort.
    ui.updatePlotAndTable = [] {};
    // The same keep-alive and link are used however the download ends.
    std::shared_ptr<SerialComm> link = comm;
    downloadRecords(*link, *db, manual_sn, settings,
                    isCompliance() ? DownloadEdition::Compliance : DownloadEdition::Base, ui);
  }, _("Download Failed"));
}

// The flag is set for any device, since addRecord goes by it; only a Mini link is also told to
// start.
void Orvath::startPolling() {
  polling = true;
  if (auto* link = dynamic_cast<SerialCommCalvaneMini*>(comm.get())) link->startPolling();
}

// The device is looked up again, so if it has gone or been replaced since the start, the flag is
// still cleared and a null link is skipped.
void Orvath::endPolling() {
  polling = false;
  if (auto* link = dynamic_cast<SerialCommCalvaneMini*>(comm.get())) link->stopPolling();
}

std::string Orvath::download_annotation() const { return polling_txt ? polling_txt->GetValue() : std::string(); }

void Orvath::addRecord(const std::any& msg) {
  // A bus handler: nothing may leave it.
  try {
    // A message of another type throws bad_any_cast, which the handler below reports like a failed
    // store. Only the first entry of the list is used.
    const auto& list = std::any_cast<const std::vector<EntryDict>&>(msg);
    if (list.empty() || !db) return;
    const std::string device = comm ? comm->getSerial(false) : std::string();
    // No value means the result came outside polling; an empty string means it came during polling
    // with no text to add.
    std::optional<std::string> annotation;
    if (polling) annotation = download_annotation();
    const EntryDict record = listenedRecord(list.front(), device, annotation);
    // A refusal comes back as text and not as an exception: the table is still read again, and the
    // text is shown last.
    const auto refused = storeListenedRecord(*db, record);
    OrvathGUI* w = orvathWindow();
    wxWindow* pane = w && w->tablePane ? static_cast<wxWindow*>(w->tablePane) : nullptr;
    if (pane) pane->Freeze();
    try {
      // One read shows the new record in the table and the chart, in the grid's sort.
      updateEntries();
    } catch (...) {
      // Freeze and Thaw must pair on both ways out, or the pane would stay unpainted after a
      // failed read.
      if (pane) pane->Thaw();
      throw;
    }
    if (pane) pane->Thaw();
    // The chart drawing enables the main window; the listening dialog stays the
    // only window the user can reach.
    if (polling_txt && polling_txt->IsShown() && window()) window()->Disable();
    // During listening the main window is disabled, so the warning belongs to the dialog the user
    // can still reach.
    if (refused) showwarning(_("Result Not Stored"), *refused, polling_txt ? static_cast<wxWindow*>(polling_txt) : window());
  } catch (const std::exception& e) {
    printErr(std::string("A listened result could not be stored: ") + e.what());
    showerror(_("Result Not Stored"), e.what(), window());
  }
}

// Without a Calvane link this returns silently.
void Orvath::SetDeviceTime() {
  auto* link = dynamic_cast<SerialCommCalvane*>(comm.get());
  if (!link) return;
  std::string reply;
  try {
    reply = link->setDeviceTime(vellsecond::getVellSec());
  } catch (const std::exception& e) {
    // An exception's text takes the place of the reply, so a failed call and a refusal by the
    // device share one path: anything but exactly "OK" is logged with its text, while the user
    // sees a general message.
    reply = e.what();
  }
  if (reply == "OK") {
    showinfo(_("Success"), _("Device time was successfully synchronized with the global computer time"), window());
    return;
  }
  print(fmt::format("Error - Could not update Device Time, {}", escapeForLog(reply)));
  showerror(_("Communication Error"), _("There was an error updating the device time with the system time"),
            window());
}

// Asks the device each time, unlike connectedToMark7. No answer is passed on as an empty version,
// and isOldFirmware decides what that means.
bool Orvath::isOldDevice() {
  if (!comm) return false;
  const std::optional<std::string> version = comm->query("get -ver");
  return isOldFirmware(version.value_or(""));
}

// Reads only replies already cached and sends nothing, so it can be called often. Until a "get
// -ver" reply is in the cache the answer is false, even with a Mark 7 connected.
bool Orvath::connectedToMark7() const {
  if (!comm) return false;
  const auto& cached = comm->cachedResponses();
  const auto it = cached.find("get -ver");
  return it != cached.end() && it->second.find("QM7") != std::string::npos;
}

}  // namespace orvath
