#pragma once
// The test set-up wizard of the sorption analyser and the read-only stage viewer.
//
// The wizard leads through a warning, a system check, the stage editor and a last
// page that sends the test to the analyser, starts it and closes itself once the
// analyser reports a running stage. While a test runs it opens on the stage
// editor, where the stages that ran are locked. The editor's state and rules are
// StageEditor's; the pages here only present them.
//
// Sending waits for the analyser with the event loop running: meanwhile page
// changes, Cancel and the close box are refused, so no page is destroyed under a
// wait that still uses it.
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/panel.h>
#include <wx/wizard.h>

#include "model/StageEditor.h"
#include "toolkit/widgets/ButtonDialog.h"
#include "toolkit/util/Bus.h"

class wxButton;
class wxCheckBox;
class wxChoice;
class wxGauge;
class wxStaticText;
class wxTextCtrl;

namespace vellkit {
class AddSubListBox;
class SerialCommKSR;
class SimpleRadioBox;
}  // namespace vellkit

namespace orvath {

/// What the wizard uses of the analyser controller.
struct WizardDevice {
  std::shared_ptr<vellkit::SerialCommKSR> comm;
  /// The running stage (0-based) as the controller last heard it; nothing when none runs.
  std::function<std::optional<int>()> currentTestStage;
};

/// The gauge and text line that show "publishWizStatus" payloads.
class WizardStatusLine {
 public:
  void build(wxWindow* parent, wxSizer* sizer);
  /// Shows a [percent, text] payload ("Ready" as an empty text) and lets the event loop run.
  void show(const std::any& message);
  wxGauge* gauge = nullptr;
  wxStaticText* text = nullptr;
};

class WizardPage : public wxWizardPageSimple {
 public:
  WizardPage(wxWizard* parent, const std::string& title);
  /// False while the page loads or sends; page changes are refused meanwhile.
  bool loaded = true;
  /// Whether the page may be left in that direction.
  virtual bool leavePage(bool toNext);
  virtual void activatePage() {}
  void publishWizStatus(const std::any& message) { status.show(message); }

 protected:
  wxBoxSizer* sizer = nullptr;
  WizardStatusLine status;
};

class WarningsPage : public WizardPage {
 public:
  explicit WarningsPage(wxWizard* parent);
};

class PreTestChecksPage : public WizardPage {
 public:
  explicit PreTestChecksPage(wxWizard* parent);
};

/// The stage editor's controls over a StageEditor: the test box, the stage list
/// and the nine parameter rows. Without a device it is the read-only viewer.
class StageEditorPanel : public wxPanel {
 public:
  StageEditorPanel(wxWindow* parent, StageEditor& model, WizardDevice* device, bool testRunning);

  /// Fields and test box written back, the model's state update, controls set from it.
  void updateStates();
  /// The list's captions and highlight from the model.
  void updateList();
  /// Stages and test settings from the analyser's wizard test.
  void doRefresh();
  /// The model's test and shown stage into the controls, then the state update.
  void showModel();
  /// Called with whether Next may be pressed after every check.
  std::function<void(bool)> onNextAllowed;
  /// Called with true before the refresh button reads the device and with false
  /// once it has, so the page refuses page changes meanwhile.
  std::function<void(bool)> onBusy;

  StageEditor& model;
  /// Row controls, keyed by row name plus "lbl", "tc", "cb", "ch" or "rb".
  std::map<std::string, wxWindow*> widgets;
  wxChoice* stageType = nullptr;
  wxTextCtrl* nameTC = nullptr;
  wxChoice* basisCH = nullptr;
  wxTextCtrl* imcTC = nullptr;
  wxButton* saveBtn = nullptr;
  wxButton* loadBtn = nullptr;
  vellkit::AddSubListBox* list = nullptr;
  wxCheckBox* endStageCB = nullptr;  ///< only while a test runs
  WizardStatusLine status;

 private:
  void buildTestBox(wxSizer* sizer);
  void buildStageBox(wxSizer* sizer);
  void addRow(wxSizer* grid, const std::string& row, const std::string& unit, const std::string& tip);
  void readFields();
  void writeFields();
  void readTest();
  void writeTest();
  void updateNextButton();
  void onSave();
  void onLoad();
  void onAdd();
  void onRemove();
  void onSelection();
  void onRefreshButton();

  WizardDevice* device_;
  bool viewer_;
  bool writing_ = false;  ///< the panel itself is setting the controls
  wxSizer* rowGrid_ = nullptr;
  std::map<std::string, wxSizer*> rowSizers_;
};

class SetupStagesPage : public WizardPage {
 public:
  SetupStagesPage(wxWizard* parent, WizardDevice& dt, bool testRunning);
  bool leavePage(bool toNext) override;
  void activatePage() override;
  StageEditor model;
  StageEditorPanel* editor = nullptr;

 private:
  WizardDevice& dt_;
  vellkit::Bus::Subscription wizStatus_;
  bool refreshed_ = false;
};

class CompletePage : public WizardPage {
 public:
  CompletePage(wxWizard* parent, SetupStagesPage* setup_stages_page, WizardDevice& dt);
  ~CompletePage() override;
  void activatePage() override;
  /// Back always; Finish only once the test was sent and started.
  bool leavePage(bool toNext) override;
  /// Ends the "updateRecords" listening.
  void stopListening() { records_.reset(); }

 private:
  bool fail(const std::string& title, const std::string& format, const std::string& reply);
  void onRecords(const std::any& message);
  SetupStagesPage* setup_;
  WizardDevice& dt_;
  vellkit::Bus::Subscription wizStatus_;
  vellkit::Bus::Subscription records_;
  bool sent_ = false;
};

/// The wizard "KSR Setup Wizard" over `parent`, run modally.
class KSRWizard : public wxWizard {
 public:
  KSRWizard(wxWindow* parent, WizardDevice dt, bool testRunning);
  /// Shows the first page and runs modally; true when it ended with Finish or
  /// by the analyser's start.
  bool run();
  WizardPage* currentPage() const;
  /// Whether every page is loaded (nothing waits for the analyser).
  bool allLoaded() const;

  WarningsPage* warnings = nullptr;
  PreTestChecksPage* checks = nullptr;
  SetupStagesPage* setup = nullptr;
  CompletePage* complete = nullptr;

 private:
  WizardDevice dt_;
  WizardPage* first_ = nullptr;
};

/// Builds and runs the wizard modally over `parent`; true when the test was sent and started.
bool RunWizard(wxWindow* parent, WizardDevice dt, bool testRunning = false);

/// What the stage viewer shows of a downloaded test.
struct ViewStagesDefaults {
  std::string name;
  std::string initialMC = "1.0";
  std::string basis = "Wet Basis";  ///< "Wet Basis" or "Dry Basis"
  std::vector<StageDict> stages;
};

/// The viewer's model, made before the panel that presents it.
struct ViewerModel {
  StageEditor viewerModel{true};
};

/// The stage editor read-only on a plain panel: only the list and Save Configuration work.
class ViewStagesPage : private ViewerModel, public StageEditorPanel {
 public:
  ViewStagesPage(wxWindow* parent, ViewStagesDefaults defaults);
  /// Shows the defaults' test and stages.
  void refreshFromDefaults();

 private:
  ViewStagesDefaults defaults_;
};

/// The modal form "Stage Information" around a ViewStagesPage, OK only.
class ViewStagesDialog : public vellkit::ButtonDialog {
 public:
  ViewStagesDialog(wxWindow* parent, ViewStagesDefaults defaults);
  ViewStagesPage* page = nullptr;

 protected:
  void OnInit() override;
  std::any GetValue() override { return {}; }

 private:
  ViewStagesDefaults viewDefaults_;
};

}  // namespace orvath
