/*
 * Turns the table rows selected in a window into isotherm fits, a modal text report and
 * coefficients for the caller. viewIsothermModels reads the cells as text, fits them and hands the
 * formatted report to IsothermModelsDialog, which only displays it. The coefficients are returned
 * once the dialog has run, however it was closed.
 */
#include "gui/IsothermModelsDialog.h"

#include <wx/button.h>
#include <wx/grid.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "toolkit/frames/ConnectionGUI.h"
#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/util/Print.h"

namespace orvath {

IsothermModelsDialog::IsothermModelsDialog(wxWindow* parent, std::string report)
    : ButtonDialog(parent, wxID_ANY, wxSize(520, 410), wxDefaultPosition, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      report_(std::move(report)) {
  title = _("Isotherm Models");
}

void IsothermModelsDialog::OnInit() {
  auto* top = new wxBoxSizer(wxVERTICAL);
  // Long lines (a solver's note, the time range) wrap at the dialog's edge rather
  // than run on beyond it.
  text = new wxTextCtrl(this, wxID_ANY, vellkit::toWx(report_), wxDefaultPosition, wxDefaultSize,
                        wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP);
  top->Add(text, 1, wxEXPAND | wxALL, 5);
  okbtn = new wxButton(this, wxID_OK, vellkit::toWx(_("OK")));
  okbtn->SetDefault();
  top->Add(okbtn, 0, wxALIGN_CENTER | wxALL, 5);
  SetSizer(top);
  SetSize(wxSize(520, 410));
}

std::optional<ModelCoefficients> viewIsothermModels(vellkit::ConnectionGUI& window) {
  std::optional<vellkit::SelectedTimes> selected = window.getSelectedTimes();
  if (!selected) {
    vellkit::print("Nothing selected to fit!");
    return std::nullopt;
  }
  // Outlives the try, since the report and the result are built from it afterwards.
  IsothermModels models;
  try {
    // The selected rows' cells as the table shows them.
    std::vector<std::vector<std::string>> cells;
    wxGridTableBase* table = window.grid ? window.grid->GetTable() : nullptr;
    if (!table) throw FitError("the window has no table");
    // bottomRow is inclusive, and the row count stops the loop if the selection reaches past the
    // table.
    for (int r = selected->topRow; r <= selected->bottomRow && r < table->GetNumberRows(); ++r) {
      auto& row = cells.emplace_back();
      for (int c = 0; c < table->GetNumberCols(); ++c) row.push_back(vellkit::fromWx(table->GetValue(r, c)));
    }
    // cells begins at the selection's first row, so the range counts from 0: table rows 5 to 8
    // become 0 to 3.
    models = calculateModels(fitRowsFromTable(cells, 0, selected->bottomRow - selected->topRow));
  } catch (const std::exception& e) {
    // The printed line carries the exact reason, the message box the same general text for every
    // failure.
    vellkit::print(std::string("the isotherm fits failed: ") + e.what());
    vellkit::showerror(_("Model Calculation Failed"),
                       _("Unable to generate model with selected values.\n"
                         "Please be sure that your measurements include moisture content values.",
                         false, true),
                       &window);
    return std::nullopt;
  }
  IsothermModelsDialog dialog(&window, modelReport(models, vellkit::vellsecond::vellToAscii(selected->top),
                                                   vellkit::vellsecond::vellToAscii(selected->bottom)));
  dialog.run();
  // BET starts as nothing and is filled only when that fit exists, so callers must test it before
  // use.
  ModelCoefficients out{models.dlp.coefficients, models.gab.coefficients, std::nullopt};
  if (models.bet) out.bet = models.bet->coefficients;
  return out;
}

}  // namespace orvath
