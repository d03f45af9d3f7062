#pragma once
// The audit windows: the audit menu a right click on the record grid opens, and
// the "Audit Report" dialog that shows the HTML report of the chosen cells, rows
// or the whole table and prints it with the signature lines "Analyst" and
// "Reviewer". The report holds records and their audit trail in the clear, so its
// files live in the run's private folder and go when the dialog closes.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/html/htmlwin.h>
#include <wx/menu.h>

#include "model/AuditReport.h"
#include "model/AuditSelection.h"

class wxButton;
class wxPrintDialogData;

namespace orvath {

/// The audit menu for the chosen cells (auditMenuEntries); each entry's id is
/// auditMenuId of its mode.
class AuditMenu : public wxMenu {
 public:
  explicit AuditMenu(const std::vector<GridCell>& selected);
};

/// The menu id of a mode's entry.
int auditMenuId(AuditMode mode);

/// Pops the audit menu up over `parent` at `pos` (the pointer when not given) and
/// gives the chosen mode, or nothing when the menu closes without a choice.
std::optional<AuditMode> OpenContext2(wxWindow* parent, const std::vector<GridCell>& selected,
                                      const wxPoint& pos = wxDefaultPosition);

/// The report's HTML view. It writes the report into a new file of the run's
/// private folder and shows it; Print writes the signed rendering into another and
/// prints it in process, fitted to the page's width. Every file it made is removed when it goes.
class AuditPanel : public wxHtmlWindow {
 public:
  AuditPanel(const AuditReportData& audits, wxWindow* parent, wxWindowID id = wxID_ANY);
  ~AuditPanel() override;

  /// Writes the report into `fname` and shows it; false (logged) when it cannot be
  /// written or shown.
  bool MakeFile(const std::string& fname);
  /// Writes the report with the signature lines into a new file and opens the
  /// print dialog for it; the file goes once printing is over.
  void Print();

  /// The shown report's file, or empty when it could not be made.
  const std::string& reportFile() const { return reportFile_; }
  /// The signed file of the print under way, or empty outside Print.
  const std::string& printFile() const { return printFile_; }
  /// The printer, paper and page choices the next print dialog opens with (the
  /// last print's choices once one has been made).
  wxPrintDialogData& printData() { return *printData_; }

 private:
  AuditReportGenerator generator_;
  std::string reportFile_;
  std::string printFile_;
  std::unique_ptr<wxPrintDialogData> printData_;
};

/// The modal "Audit Report" dialog: the report, "Print Report" (disabled when the
/// report file could not be made) and OK.
class AuditFrame : public wxDialog {
 public:
  AuditFrame(const AuditReportData& audits, wxWindow* parent);

  AuditPanel* panel() const { return panel_; }
  wxButton* printButton() const { return print_; }
  wxButton* okButton() const { return ok_; }

 private:
  /// Widens the dialog to the report's tables, within the screen.
  void showWholeTables();
  AuditPanel* panel_ = nullptr;
  wxButton* print_ = nullptr;
  wxButton* ok_ = nullptr;
};

}  // namespace orvath
