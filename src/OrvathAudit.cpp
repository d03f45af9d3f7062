// The water-activity controller's audit reports: a right click on the record grid
// opens the audit menu, and the chosen report of the chosen cells, rows or the
// whole shown table is gathered from the store's audit rows and shown.
#include <utility>
#include <vector>

#include <wx/grid.h>

#include "Orvath.h"
#include "gui/AuditFrame.h"
#include "gui/OrvathGUI.h"
#include "toolkit/widgets/GridPane.h"
#include "toolkit/widgets/HandlerGuard.h"

namespace orvath {

void Orvath::registerAuditOperations() {}

void Orvath::bindAuditEvents() {
  // Only the compliance edition keeps audit rows worth a report; the base
  // edition's grid opens no menu on a right click.
  if (!isCompliance()) return;
  OrvathGUI* w = orvathWindow();
  if (!w || !w->tablePane) return;
  w->tablePane->grid->Bind(wxEVT_GRID_CELL_RIGHT_CLICK, [this, w](wxGridEvent& e) {
    vellkit::runGuarded(w, [&] { onGridRightClickMenu(e); });
  });
}

void Orvath::onGridRightClickMenu(wxGridEvent& evt) {
  OrvathGUI* w = orvathWindow();
  if (!w || !w->tablePane) return;
  vellkit::CustomGrid* grid = w->tablePane->grid;
  std::vector<GridCell> selected = grid->GetSelection();
  if (selected.empty()) selected.emplace_back(evt.GetRow(), evt.GetCol());
  if (const auto mode = OpenContext2(grid, selected)) GenerateAudit(selected, *mode);
}

void Orvath::GenerateAudit(const std::vector<GridCell>& selectedCells, AuditMode auditMode) {
  const std::vector<ColMapEntry> colMap = records.columnsByPosition();
  const auto& shown = records.records();
  const auto cells = auditCells(selectedCells, auditMode, static_cast<int>(colMap.size()),
                                static_cast<int>(shown.size()));
  ShowAudits(proccessCellEdits(readCellEdits(*db, shown, colMap, cells)), gridColumnsOf(cells));
}

RowAudits Orvath::proccessCellEdits(std::vector<CellEdits> cellEdits) {
  return orvath::proccessCellEdits(std::move(cellEdits), records.columnsByPosition());
}

void Orvath::ShowAudits(RowAudits rowAudits, const std::vector<int>& onlyCols) {
  AuditFrame frame(auditReportData(std::move(rowAudits), onlyCols, records.records(), records.columnsByPosition()),
                   window());
  frame.ShowModal();
}

}  // namespace orvath
