#include "gui/AuditFrame.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <memory>
#include <vector>

#include <wx/button.h>
#include <wx/display.h>
#include <wx/dcgraph.h>
#include <wx/dcprint.h>
#include <wx/filename.h>
#include <wx/html/htmprint.h>
#include <wx/print.h>
#include <wx/printdlg.h>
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

constexpr int kPrintFontPt = 12;
constexpr double kPrintMarginMm = 12.7;  // half an inch, as the compliance PDF's border
constexpr double kTypicalScreenPpi = 96.0;

/// Prints the report fitted to the page's width: a report whose tables are wider
/// than the page between its margins is laid out at the tables' own width and
/// drawn smaller as a whole, so every column reaches the paper whatever paper and
/// orientation the print dialog chose (the toolkit's HTML printout would cut the
/// tables at the right edge). Each page is drawn through a graphics context over
/// the printer's drawing context: the GTK printer context paints the whole page
/// whenever a background is set, as the report's coloured table rows do, which
/// would cover the page in the first row's colour.
class ReportPrintout : public wxPrintout {
 public:
  ReportPrintout(const wxString& title, const wxString& htmlFile) : wxPrintout(title), file_(htmlFile) {
    renderer_.SetStandardFonts(kPrintFontPt);
  }

  void OnPreparePrinting() override {
    wxDC* dc = GetDC();
    const Page page = measure(*dc);
    int layoutWidth = page.width;
    scale_ = 1.0;
    // A wider layout may widen the tables again (cells that share the spare
    // width), so the width is settled in a few rounds.
    for (int round = 0; round < 4; ++round) {
      setScale(*dc, page);
      renderer_.SetSize(layoutWidth, std::max(1, int(page.height / scale_)));
      renderer_.SetHtmlText(readHtml(), file_, false);
      const int total = renderer_.GetTotalWidth();
      if (total <= layoutWidth) break;
      layoutWidth = total;
      scale_ = double(page.width) / total;
    }
    breaks_.clear();
    for (int pos = 0; pos != wxNOT_FOUND; pos = renderer_.FindNextPageBreak(pos)) breaks_.push_back(pos);
  }

  bool HasPage(int page) override { return page > 0 && std::size_t(page) < breaks_.size(); }

  void GetPageInfo(int* minPage, int* maxPage, int* from, int* to) override {
    *minPage = *from = 1;
    *maxPage = *to = std::max(1, int(breaks_.size()) - 1);
  }

  bool OnPrintPage(int page) override {
    wxDC* dc = GetDC();
    if (!dc || !dc->IsOk()) return false;
    if (!HasPage(page)) return true;
    std::unique_ptr<wxGCDC> drawn;
    if (auto* printer = dynamic_cast<wxPrinterDC*>(dc)) drawn = std::make_unique<wxGCDC>(*printer);
    wxDC& target = drawn ? static_cast<wxDC&>(*drawn) : *dc;
    const Page geometry = measure(*dc);
    setScale(target, geometry);
    target.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    renderer_.Render(int(geometry.left / scale_), int(geometry.top / scale_), breaks_[page - 1], breaks_[page]);
    setScale(*dc, geometry);
    return true;
  }


 private:
  /// The printable area between the margins, in the page's pixels.
  struct Page {
    int left = 0, top = 0, width = 1, height = 1;
    double userX = 1, userY = 1;
    double pixelScale = 1, fontScale = 1;
  };

  Page measure(wxDC& dc) const {
    int pageW = 0, pageH = 0, mmW = 0, mmH = 0, dcW = 0, dcH = 0, ppiX = 0, ppiY = 0, screenX = 0, screenY = 0;
    GetPageSizePixels(&pageW, &pageH);
    GetPageSizeMM(&mmW, &mmH);
    GetPPIPrinter(&ppiX, &ppiY);
    GetPPIScreen(&screenX, &screenY);
    dc.GetSize(&dcW, &dcH);
    Page p;
    const double perMmX = mmW > 0 ? double(pageW) / mmW : 1, perMmY = mmH > 0 ? double(pageH) / mmH : 1;
    p.left = int(perMmX * kPrintMarginMm);
    p.top = int(perMmY * kPrintMarginMm);
    p.width = std::max(1, int(perMmX * (mmW - 2 * kPrintMarginMm)));
    p.height = std::max(1, int(perMmY * (mmH - 2 * kPrintMarginMm)));
    p.userX = pageW > 0 ? double(dcW) / pageW : 1;
    p.userY = pageH > 0 ? double(dcH) / pageH : 1;
    p.pixelScale = ppiY / kTypicalScreenPpi;
    p.fontScale = screenY > 0 ? double(ppiY) / screenY : 1;
    return p;
  }

  void setScale(wxDC& dc, const Page& page) {
    dc.SetUserScale(page.userX * scale_, page.userY * scale_);
    renderer_.SetDC(&dc, page.pixelScale, page.fontScale);
  }

  /// The report as the generator wrote it (UTF-8).
  wxString readHtml() const {
    std::ifstream in(vellkit::fromWx(file_), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return wxString::FromUTF8(text.str());
  }

  wxString file_;
  wxHtmlDCRenderer renderer_;
  std::vector<int> breaks_;
  double scale_ = 1.0;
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
    : wxHtmlWindow(parent, id, wxDefaultPosition, wxSize(500, 400)),
      generator_(audits),
      printData_(std::make_unique<wxPrintDialogData>()) {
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
  ReportPrintout printout(toWx(_("Audit Report")), toWx(printFile_));
  wxPrinter printer(printData_.get());
  if (printer.Print(this, &printout, true))
    *printData_ = printer.GetPrintDialogData();
  else if (wxPrinter::GetLastError() == wxPRINTER_ERROR)
    vellkit::printErr("The audit report could not be printed: " + printFile_);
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
