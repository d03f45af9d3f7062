#pragma once
// The chooser of the checkpoint to restore: the checkpoints of a folder, newest
// first, five to a page, each named by the time it was made.
#include <array>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/panel.h>

class wxButton;
class wxRadioButton;

namespace orvath {

/// One checkpoint of a folder.
struct RestorePoint {
  std::string path;
  std::time_t when = 0;
};

/// The files "archive.*.*.ovrp" of a folder whose names carry a valid time, newest
/// first (two of the same time by name). A folder that cannot be read has none.
std::vector<RestorePoint> findRestorePoints(const std::string& folder);
/// "%d %B %Y  %I:%M:%S %p" of the moment, local time.
std::string restorePointLabel(std::time_t when);

/// The box "Restore Points Found": five radio buttons and the page buttons.
class RestorePanel : public wxPanel {
 public:
  static constexpr int kPerPage = 5;
  RestorePanel(wxWindow* parent, const std::string& folder);

  /// Lists another folder, from its first page.
  void SetFolder(const std::string& folder);
  /// The selected point of the page on display, nothing when none is listed.
  std::optional<std::string> GetValue() const;
  /// Its label.
  std::string GetPointLabel() const;

  void NextPage();
  void PreviousPage();
  int page() const { return page_; }
  const std::vector<RestorePoint>& points() const { return points_; }
  const std::array<wxRadioButton*, kPerPage>& choices() const { return choices_; }
  wxButton* previousButton() const { return previous_; }
  wxButton* nextButton() const { return next_; }

 private:
  void showPage();
  std::vector<RestorePoint> points_;
  int page_ = 0;
  std::array<wxRadioButton*, kPerPage> choices_{};
  wxButton* previous_;
  wxButton* next_;
};

class RestoreDialog : public wxDialog {
 public:
  RestoreDialog(wxWindow* parent, const std::string& base_path);

  /// The chosen checkpoint's path, nothing when none is listed.
  std::optional<std::string> GetValue() const { return panel_->GetValue(); }
  /// The chosen checkpoint's label.
  std::string GetPointLabel() const { return panel_->GetPointLabel(); }

  RestorePanel* panel() const { return panel_; }
  wxButton* restoreButton() const { return restore_; }
  wxButton* browseButton() const { return browse_; }
  /// The folder chooser of "Browse..." (title, starting folder): the folder, or
  /// nothing after Cancel. The default is the desktop's folder dialog.
  std::function<std::optional<std::string>(const std::string& title, const std::string& start)> chooseFolder;

 private:
  RestorePanel* panel_;
  wxButton* restore_;
  wxButton* browse_;
};

}  // namespace orvath
