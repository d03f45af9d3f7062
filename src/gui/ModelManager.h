#pragma once
// "Model Manager": the moisture-content models the program keeps, merged with
// those of the connected meter and of model files, and which of them the meter
// holds. Every change to the stored models is held apart until Apply writes them
// in one commit; Cancel drops them. Removals from the meter wait for Apply as
// well: Apply sends the checked models, which replace all the meter holds.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <wx/dialog.h>

#include "model/ModelChecks.h"
#include "model/ModelEdits.h"

class wxListCtrl;
class wxStaticText;
class wxButton;

namespace vellkit {
class SerialCommCalvane;
}

namespace orvath {

class ModelManager : public wxDialog {
 public:
  /// `comm` the meter, or null to manage the stored models alone; `autoimport` a
  /// model file imported before the dialog shows.
  ModelManager(wxWindow* parent, std::shared_ptr<vellkit::SerialCommCalvane> comm, OrvathDatabase& db,
               std::optional<std::string> autoimport = std::nullopt);

  /// Reads the meter's models, runs the automatic import and shows the dialog
  /// modally: the checked models after Apply, nothing after Cancel.
  std::optional<std::vector<EntryDict>> run();

  /// Lists the models by name; checked (blue) where the meter is to hold them.
  void refreshModels();
  void addNewModels(const std::vector<EntryDict>& newEquations, const std::string& deviceName);
  void doImport(const std::string& fname);
  void OnDelete();
  void OnImport();
  void OnApply();
  void OnCancel();
  /// A click on row `row`'s check box (mouseDown): toggles it, and every selected
  /// row with it when the row is selected; refuses a second checked model of a name.
  void toggle(long row);

  const std::vector<EntryDict>& currentModelList() const { return edits_.models(); }
  bool isChecked(const EntryDict& model) const { return checks_.isChecked(model); }
  bool hasDevice() const { return comm_ != nullptr; }

  wxListCtrl* list = nullptr;
  wxStaticText* notice = nullptr;
  wxButton *deleteBtn = nullptr, *importBtn = nullptr, *applyBtn = nullptr, *cancelBtn = nullptr;

 private:
  void readDevice();
  void mouseDown(wxMouseEvent& event);
  std::vector<EntryDict> checkedModels() const;

  std::shared_ptr<vellkit::SerialCommCalvane> comm_;
  ModelEdits edits_;
  std::optional<std::string> autoimport_;
  ModelChecks checks_;
  std::optional<std::vector<EntryDict>> rval_;
};

}  // namespace orvath
