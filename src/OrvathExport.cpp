// Table exports (File > Export > Table..., Ctrl+S, the "export" tool) and the
// base edition's table import (File > Import).
#include <filesystem>

#include <fmt/printf.h>
#include <wx/icon.h>

#include "Orvath.h"
#include "gui/OrvathGUI.h"
#include "model/Importer.h"
#include "model/RecordExport.h"
#include "model/TableCsv.h"
#include "toolkit/frames/ConnectionGUI.h"
#include "toolkit/widgets/FileDialog.h"
#include "toolkit/widgets/GridPane.h"
#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/output/SpreadsheetWriter.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"

namespace orvath {

using namespace vellkit;

namespace {

// A column an import needs is missing or hidden.
bool columnHidden(OrvathDatabase& db, const char* name) {
  // A column counts as visible only when the catalogue has it and its col_order reads as an
  // integer above zero: 3 is visible, while 0, -2, a missing cell or a value that gives no integer
  // all count as hidden.
  const auto column = db.GetColumn(name);
  if (!column) return true;
  const CellValue* order = column->find("col_order");
  const auto position = order ? cellAsInteger(*order) : std::nullopt;
  return !position || *position <= 0;
}

}  // namespace

void Orvath::registerExportOperations() {
  // Table import is the base edition's alone: the compliance edition has no such
  // operation for a menu, a shortcut or the console to reach.
  if (!isCompliance()) addOperation("importTable", [this] { importTable(); });
}

// The text has two %s places and both take the same column, so the name is passed twice. The
// sentence about Date Time and Device is fixed, whichever of them is hidden.
std::string Orvath::hiddenColumnWarning(const std::string& column) {
  return fmt::sprintf(_("%s Column Hidden\n\nWarning:\n        you are attempting to export a table with the %s column "
                        "hidden.\n\n       You will NOT be able to import this table into Orvath \n       unless BOTH  "
                        "the Date Time  AND the Device columns are visible\n\n Are you sure you wish to export this "
                        "file?",
                        false, true),
                      column, column);
}

// Runs in the order checks, file dialog, write, result box. The writers report failure by throwing
// and a declined question by returning false, so the success box is reached only after a completed
// write.
void Orvath::exportTable() {
  if (records.records().empty()) {
    showinfo(_("Nothing to export"), _("No data is loaded to export!"), window());
    return;
  }
  // At most one question is asked: the first hidden column decides, and after a yes the break
  // skips the other. With both hidden, only the Date Time warning shows.
  for (const char* name : {"Date Time", "Device"}) {
    if (!columnHidden(*db, name)) continue;
    if (!askyesno(_("Export Warning"), hiddenColumnWarning(name), window(), wxICON_WARNING)) return;
    break;
  }
  const std::vector<ExportType> types = exportTypes(isCompliance());
  std::vector<std::pair<std::string, std::string>> dialogTypes;
  // The dialog's list keeps the order of types, because the position it returns is looked up
  // against types below.
  for (const ExportType& t : types) dialogTypes.emplace_back(t.label, t.extension);
  const auto [chosen, position] = asksavefilenamewc("", FileTypes(dialogTypes), _("Save file as"));
  if (chosen.empty()) return;
  const ExportType& type = chosenExportType(types, chosen, position);
  const std::string fname = exportFileName(chosen, type.extension);
  // A PDF leaves here, before the Excel status and the success box, which belong to the text and
  // workbook writers only.
  if (type.kind == ExportKind::Pdf) {
    GenerateReport(fname);
    return;
  }
  updateStatus(0, _("Exporting to Excel"));
  bool written = false;
  try {
    // A FormatError is shown with its own text, while other standard exceptions get the message
    // about the file being in use and leave their own text in the log. Both handlers put the ready
    // status back before their box opens.
    written = type.kind == ExportKind::Text ? doCSVExport(fname, records.records())
                                            : doExport(fname, records.records());
  } catch (const FormatError& e) {
    print(std::string("export refused: ") + e.what());
    updateStatus(0, readyText());
    showerror(_("Export Error"), e.what(), window());
    return;
  } catch (const std::exception& e) {
    print(std::string("export failed: ") + e.what());
    updateStatus(0, readyText());
    showerror(_("Write Error"), fmt::sprintf(_("Unable to open %s for writing\nIs it in use by another program"), fname),
              window());
    return;
  }
  updateStatus(0, readyText());
  // False comes from doExport when no first row was settled; nothing was written, so no box claims
  // success.
  if (!written) return;
  showinfo(_("Export Successful"), fmt::sprintf(_("Export to %s completed successfully!"), fname), window());
  if (OrvathGUI* w = orvathWindow(); w && w->tablePane) w->tablePane->resort();
}

// The table pane writes the report and gets only the file name. Without a window or a table pane
// this returns silently and no file is made.
void Orvath::GenerateReport(const std::string& fname) {
  OrvathGUI* w = orvathWindow();
  if (!w || !w->tablePane) return;
  w->tablePane->SavePDF_Part11(fname);
}

bool Orvath::doExport(const std::string& fname, const std::vector<OrderedEntry>& exported) {
  // The question is handed over as a callback, so firstSheetRow decides whether to ask it.
  const auto first = firstSheetRow(exportedRecordCount(exported), [this] {
    return askyesno(_("Too Many Data Entries"),
                    _("This dataset contains too many entries to export to excel.\n\nWould you like to export only "
                      "the last 65531 Entries?",
                      false, true),
                    window());
  });
  // This tests whether there is a result, not its value: a first row of 0 still exports.
  if (!first) return false;
  writeReportWorkbook(fname, exported, db->GetColumnInfoTuples(), *first);
  return true;
}

// There is no row limit question here, so the result is true whenever it returns; a failed write
// reaches exportTable as an exception.
bool Orvath::doCSVExport(const std::string& fname, const std::vector<OrderedEntry>& exported) {
  const TableExport table = exportOfRecords(exported, db->GetColumnInfoTuples());
  writeRecordsCsv(fname, table.labels, table.rows);
  return true;
}

void Orvath::importTable() {
  const std::string fname =
      askopenfilename("", FileTypes("xls or csv (*.xls;*.csv)|*.xls;*.csv"), _("Choose a file to import"));
  if (fname.empty()) return;
  // Only the last letters are compared, in either case, so "table.XLS" passes and "table.xlsx"
  // does not. The title then shows the last three characters, "lsx"; the size test keeps the
  // subtraction from wrapping on shorter names.
  if (!endsWithIgnoringCase(fname, "xls") && !endsWithIgnoringCase(fname, "csv")) {
    showerror(fmt::sprintf(_("Unknown File Type %s"), fname.size() >= 3 ? fname.substr(fname.size() - 3) : fname),
              _("Orvath can only import files that have been exported as either a csv or xls file"), window());
    return;
  }
  doImport(fname);
  // doImport handles a held lock or a refused import itself and returns normally, so the sort runs
  // after those too.
  SortEntries();
}

void Orvath::doImport(const std::string& fname) {
  // The import holds the tool bar's lock, as a download does: no tool command,
  // nor a file handed over by a second start, runs in the window's events that
  // it lets run while the store is in its hands.
  const CommandLock lock(window());
  if (!lock.held()) {
    print("Sorry, locked!");
    return;
  }
  updateStatus(0, fmt::sprintf(_("importing '%s'"), std::filesystem::path(fname).filename().string()));
  Importer_OVDB importer(*db, [this](std::size_t done, std::size_t total, int stage) { updateImport(done, total, stage); });
  Importer_OVDB::Result result;
  try {
    result = importer.ImportFileToDB(fname);
  } catch (const ImportRefused& e) {
    updateStatus(0, readyText());
    showerror(e.title(), e.what(), window());
    return;
  }
  // A warning belongs to an import that went through, so the reload and commit still follow it.
  if (result.warning) showwarning(result.warning->first, result.warning->second, window());
  updateStatus(99, _("Updating Records"));
  // The reload sets the axes up again, which stores the new numeric columns as
  // axes; the window stays disabled under "Updating Records" through it.
  updateEntriesTurningEvents();
  if (OrvathGUI* w = orvathWindow(); w && w->tablePane) w->tablePane->grid->ForceRefresh();
  // The reload commits on its own only when setupAxes gets as far as commitIfChanged; it can
  // return earlier, for instance when the next row ID is 0. This commit covers those paths.
  db->commit();
  updateStatus(0, readyText());
}

// The importer calls this through the callback given in doImport, while ImportFileToDB is still
// running.
void Orvath::updateImport(std::size_t numProcessed, std::size_t totalRecords, int stage) {
  const auto [percent, text] = importProgress(numProcessed, totalRecords, stage);
  updateStatus(percent, text);
}

}  // namespace orvath
