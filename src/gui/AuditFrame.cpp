#include "gui/AuditFrame.h"

#include <unistd.h>

#include <algorithm>

#include <wx/button.h>
#include <wx/display.h>
#include <wx/dcgraph.h>
#include <wx/dcprint.h>
#include <wx/filename.h>
#include <wx/html/htmprint.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/window.h>

#include "toolkit/widgets/HandlerGuard.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/RunTemp.h"

namespace orvath {

using vellkit::toWx;

namespace {

constexpr int kAuditMenuBase = wxID_HIGHEST + 1800;

void removeFile(std::string& path) {
  if (path.empty()) return;
  if (::unlink(path.c_str()) != 0) vellkit::printErr("Could not remove the audit report file " + path);
  path.clear();
}

/// Draws each page through a graphics context over the printer's own drawing
/// context. The GTK printer context paints the whole page whenever a background
/// is set, as the report's coloured table rows do, which covers the page in the
/// first row's colour, hides the table texts and turns the page into one picture.
class ReportPrintout : public wxHtmlPrintout {
 public:
  using wxHtmlPrintout::wxHtmlPrintout;
  bool OnPrintPage(int page) override {
    wxDC* dc = GetDC();
    auto* printer = wxDynamicCast(dc, wxPrinterDC);
    if (!printer) return wxHtmlPrintout::OnPrintPage(page);
    wxGCDC drawn(*printer);
    SetDC(&drawn);
    const bool ok = wxHtmlPrintout::OnPrintPage(page);
    SetDC(dc);
    return ok;
  }
};

class ReportPrinting : public wxHtmlEasyPrinting {
 public:
  using wxHtmlEasyPrinting::wxHtmlEasyPrinting;

 protected:
  wxHtmlPrintout* CreatePrintout() override {
    auto* printout = new ReportPrintout(GetName());
    printout->SetMargins(*GetPageSetupData());
    return printout;
  }
};

}  // namespace

int auditMenuId(AuditMode mode) { return kAuditMenuBase + static_cast<int>(mode); }

AuditMenu::AuditMenu(const std::vector<GridCell>& selected) {
  for (const auto& entry : auditMenuEntries(selected)) {
    if (entry.mode == 0)
      AppendSeparator();
    else
      Append(kAuditMenuBase + entry.mode, toWx(_(entry.label)));
  }
}

std::optional<AuditMode> OpenContext2(wxWindow* parent, const std::vector<GridCell>& selected, const wxPoint& pos) {
  AuditMenu menu(selected);
  if (menu.GetMenuItemCount() == 0) return std::nullopt;
  const int id = parent->GetPopupMenuSelectionFromUser(menu, pos);
  for (AuditMode mode : {AuditMode::Rows, AuditMode::Values, AuditMode::Document})
    if (id == auditMenuId(mode)) return mode;
  return std::nullopt;
}

// ---- report view ------------------------------------------------------------------

AuditPanel::AuditPanel(const AuditReportData& audits, wxWindow* parent, wxWindowID id)
    : wxHtmlWindow(parent, id, wxDefaultPosition, wxSize(500, 400)), generator_(audits) {
  SetMinSize(wxSize(500, 400));
  try {
    reportFile_ = vellkit::createRunTempFile(".html");
  } catch (const std::exception& e) {
    vellkit::printErr(std::string("The audit report file could not be made: ") + e.what());
    return;
  }
  if (!MakeFile(reportFile_)) removeFile(reportFile_);
}

AuditPanel::~AuditPanel() {
  removeFile(reportFile_);
  removeFile(printFile_);
}

bool AuditPanel::MakeFile(const std::string& fname) {
  try {
    generator_.SaveHTML(fname);
  } catch (const std::exception& e) {
    vellkit::printErr(std::string("The audit report could not be written: ") + e.what());
    return false;
  }
  if (!LoadFile(wxFileName(toWx(fname)))) {
    vellkit::printErr("The audit report could not be shown: " + fname);
    return false;
  }
  return true;
}

void AuditPanel::Print() {
  removeFile(printFile_);
  printFile_ = vellkit::createRunTempFile(".html");
  // The signed rendering leaves the shown report as it is.
  struct Cleanup {
    AuditPanel& panel;
    ~Cleanup() { removeFile(panel.printFile_); }
  } cleanup{*this};
  ReportSettings signed_;
  signed_.sig = std::vector<std::string>{"Analyst", "Reviewer"};
  generator_.SaveHTML(printFile_, signed_);
  if (!printer_) printer_ = std::make_unique<ReportPrinting>(toWx(_("Audit Report")), this);
  printer_->SetParentWindow(this);
  printer_->PrintFile(toWx(printFile_));
}

// ---- dialog -------------------------------------------------------------------------

void AuditFrame::showWholeTables() {
  // A table of many columns is wider than the view: the dialog opens wide enough
  // for it, as far as the screen allows (beyond that the view scrolls).
  const wxHtmlContainerCell* content = panel_->GetInternalRepresentation();
  if (!content) return;
  const int wanted = content->GetWidth() + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, panel_) + 4;
  const int extra = wanted - panel_->GetClientSize().x;
  if (extra <= 0) return;
  const int at = wxDisplay::GetFromWindow(this);
  const int display = wxDisplay(at == wxNOT_FOUND ? 0u : static_cast<unsigned>(at)).GetClientArea().width;
  SetSize(wxSize(std::min(GetSize().x + extra, display - 40), GetSize().y));
  Layout();
}

AuditFrame::AuditFrame(const AuditReportData& audits, wxWindow* parent)
    : wxDialog(parent, wxID_ANY, toWx(_("Audit Report")), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  panel_ = new AuditPanel(audits, this);
  print_ = new wxButton(this, wxID_ANY, toWx(_("Print Report")));
  ok_ = new wxButton(this, wxID_OK, toWx(_("OK")));
  print_->Enable(!panel_->reportFile().empty());

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(print_);
  buttons->AddSpacer(10);
  buttons->Add(ok_);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(panel_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
  top->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL), 0,
           wxEXPAND | wxALL, 10);
  top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 10);
  SetSizerAndFit(top);
  SetEscapeId(wxID_OK);
  showWholeTables();

  print_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { vellkit::runGuarded(this, [this] { panel_->Print(); }); });
  CentreOnParent();
}

}  // namespace orvath
