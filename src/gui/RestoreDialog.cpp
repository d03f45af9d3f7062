/*
 * Finds checkpoint files in a folder and lets the user pick one, a page at a time. SetFolder fills
 * the sorted list and resets the page, and showPage maps the current slice of it onto a fixed set
 * of radio buttons. GetValue does the reverse, turning the selected button back into a path. The
 * dialog wraps this panel, ends with its own result code when a point is chosen, and can point the
 * panel at another folder.
 */
#include "gui/RestoreDialog.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <wx/button.h>
#include <wx/filefn.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "model/Checkpoint.h"
#include "toolkit/widgets/FileDialog.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"

namespace orvath {

namespace fs = std::filesystem;
using vellkit::fromWx;
using vellkit::toWx;

std::vector<RestorePoint> findRestorePoints(const std::string& folder) {
  std::vector<RestorePoint> points;
  std::error_code ec;
  // With an error code passed, a folder that cannot be opened yields the end iterator, so the loop
  // is skipped and the list stays empty.
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("archive.", 0) != 0 || e.path().extension() != ".ovrp") continue;
    // Directories with a matching name are dropped here, as are entries whose status cannot be
    // read, because the call then returns false.
    if (!e.is_regular_file(ec)) continue;
    if (auto when = checkpointTime(name)) points.push_back({e.path().string(), *when});
  }
  // The path breaks ties between equal times, so the order does not depend on how the file system
  // lists the folder.
  std::sort(points.begin(), points.end(), [](const RestorePoint& a, const RestorePoint& b) {
    return a.when != b.when ? a.when > b.when : a.path > b.path;
  });
  return points;
}

std::string restorePointLabel(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char buf[160];
  // strftime returns the length written, for example for "05 March 2024  02:07:09 PM", or 0 if the
  // text does not fit, which gives an empty label.
  const std::size_t n = std::strftime(buf, sizeof buf, "%d %B %Y  %I:%M:%S %p", &tm);
  return std::string(buf, n);
}

// ---- the panel ------------------------------------------------------------------

RestorePanel::RestorePanel(wxWindow* parent, const std::string& folder) : wxPanel(parent) {
  auto* box = new wxStaticBoxSizer(wxVERTICAL, this, toWx(_("Restore Points Found")));
  box->SetMinSize(wxSize(270, 125));
  // Only the first button carries wxRB_GROUP; the ones after it join its group, so selecting one
  // clears the others.
  for (int i = 0; i < kPerPage; ++i) {
    choices_[static_cast<std::size_t>(i)] =
        new wxRadioButton(box->GetStaticBox(), wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                          i == 0 ? wxRB_GROUP : 0);
    box->Add(choices_[static_cast<std::size_t>(i)], 0, wxALL, 3);
  }
  auto* pages = new wxBoxSizer(wxHORIZONTAL);
  previous_ = new wxButton(box->GetStaticBox(), wxID_ANY, toWx(_("< Previous 5")));
  next_ = new wxButton(box->GetStaticBox(), wxID_ANY, toWx(_("Next 5 >")));
  pages->Add(previous_);
  pages->AddStretchSpacer();
  pages->Add(next_);
  box->AddStretchSpacer();
  box->Add(pages, 0, wxEXPAND | wxALL, 3);
  previous_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { PreviousPage(); });
  next_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { NextPage(); });
  SetSizer(box);
  // Comes last because showPage uses the radio buttons and both page buttons, which must exist by
  // then.
  SetFolder(folder);
}

void RestorePanel::SetFolder(const std::string& folder) {
  points_ = findRestorePoints(folder);
  page_ = 0;
  showPage();
}

void RestorePanel::NextPage() {
  // Moves on only if the next page would hold at least one point. With 12 points, page 1 advances
  // since 10 < 12, while page 2 stays since 15 is not below 12.
  if ((page_ + 1) * kPerPage < static_cast<int>(points_.size())) ++page_;
  showPage();
}

void RestorePanel::PreviousPage() {
  if (page_ > 0) --page_;
  showPage();
}

// Buttons past the end of the list are hidden but keep their old label and stay in the group, so
// readers of the selection must check the index against the list as well.
void RestorePanel::showPage() {
  const int first = page_ * kPerPage;
  for (int i = 0; i < kPerPage; ++i) {
    wxRadioButton* choice = choices_[static_cast<std::size_t>(i)];
    const int at = first + i;
    const bool listed = at < static_cast<int>(points_.size());
    if (listed) choice->SetLabel(toWx(restorePointLabel(points_[static_cast<std::size_t>(at)].when)));
    choice->Show(listed);
  }
  // Each redraw selects the first entry, so a selection made on one page does not carry over to a
  // different checkpoint in the same slot.
  if (!points_.empty()) choices_[0]->SetValue(true);
  previous_->Show(page_ > 0);
  next_->Show(first + kPerPage < static_cast<int>(points_.size()));
  Layout();
  // Showing and hiding buttons changes the panel's needs, so the parent arranges its children
  // again too.
  if (GetParent()) GetParent()->Layout();
}

std::optional<std::string> RestorePanel::GetValue() const {
  const int first = page_ * kPerPage;
  for (int i = 0; i < kPerPage; ++i) {
    // Slot and page together give the list index: slot 2 on page 1 is point 7. The bounds check
    // stops at the first unlisted slot.
    const int at = first + i;
    if (at >= static_cast<int>(points_.size())) break;
    if (choices_[static_cast<std::size_t>(i)]->GetValue()) return points_[static_cast<std::size_t>(at)].path;
  }
  return std::nullopt;
}

std::string RestorePanel::GetPointLabel() const {
  const auto path = GetValue();
  if (!path) return {};
  // Paths within one folder are unique, so the path is enough to find the time again, even when
  // two points share a label.
  for (const auto& p : points_)
    if (p.path == *path) return restorePointLabel(p.when);
  return {};
}

// ---- the dialog -------------------------------------------------------------------

RestoreDialog::RestoreDialog(wxWindow* parent, const std::string& base_path)
    : wxDialog(parent, wxID_ANY, toWx(_("Select Restore Point To Revert To")), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  // Set before any button can be pressed, and replaceable by the caller. An empty answer from the
  // folder dialog becomes nullopt, which the Browse handler takes as Cancel.
  chooseFolder = [this](const std::string& title, const std::string& start) -> std::optional<std::string> {
    std::string chosen = vellkit::askdirectory(title, start, this);
    if (chosen.empty()) return std::nullopt;
    return chosen;
  };
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  panel_ = new RestorePanel(this, base_path);
  sizer->Add(panel_, 1, wxEXPAND | wxALL, 10);
  restore_ = new wxButton(this, wxID_ANY, toWx(_("Restore From Selected Checkpoint")));
  sizer->Add(restore_, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT, 10);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxButton(this, wxID_CANCEL), 0, wxRIGHT, 5);
  browse_ = new wxButton(this, wxID_ANY, toWx(_("Browse...")));
  row->Add(browse_);
  sizer->Add(row, 0, wxALIGN_RIGHT | wxALL, 10);
  SetSizerAndFit(sizer);
  // The fitted size is the floor, raised to at least 300 by 200: a fit of 280 by 340 gives 300 by
  // 340.
  SetMinSize(wxSize(std::max(300, GetSize().x), std::max(200, GetSize().y)));
  SetSize(GetMinSize());

  // The distinct result code lets the caller tell a restore from Cancel, whose stock id wxDialog
  // handles by itself.
  restore_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    // Without a listed point there is nothing to restore.
    if (panel_->GetValue()) EndModal(wxID_REVERT_TO_SAVED);
  });
  browse_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    // Browsing starts at the working directory, not at the folder on display. Cancel leaves the
    // list and the selection as they were.
    if (auto folder = chooseFolder(_("Select folder containing Orvath restore points"), fromWx(wxGetCwd()))) {
      panel_->SetFolder(*folder);
      Fit();
    }
  });
}

}  // namespace orvath
