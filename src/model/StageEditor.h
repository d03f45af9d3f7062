#pragma once
// The state of the test set-up editor without its windows: the stage list, the
// stage shown in the fields, the fields' values, the test box, and the rules that
// decide what may be edited, what the list shows and whether the test may be sent.
// The wizard page and the stage viewer present it; every decision is made here.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/Stages.h"
#include "toolkit/comm/SerialCommKSR.h"

namespace orvath {

/// Accepted range of a parameter row's text.
struct RowRange {
  double min;
  double max;
};

/// The time-out range of a unit: 0 Minutes 5..59, 1 Hours 1..23, 2 Days 1..30.
RowRange timeoutRange(int unit);

/// The ranges of the number rows, by row name ("start", "final", "temperature",
/// "resolution", "flow", "step", "trigger").
RowRange rowRange(const std::string& row);

/// The test box as the user filled it in.
struct TestForm {
  std::string name = "Untitled";
  int basis = 0;    ///< 0 "Wet Basis", 1 "Dry Basis"
  std::string imc;  ///< initial moisture content in %, empty for none
};

/// What the editor's controls show and allow after a state update.
struct EditorStates {
  bool stageControls = false;  ///< every control of the stage box but the list
  bool showQrx = true;         ///< resolution and flow rows
  bool showDvs = false;        ///< step and trigger rows
  // Text fields (and the time-out unit) a check box or the trigger's "Off" leaves enabled.
  bool startText = true, finalText = true, temperatureText = true, triggerText = true, timeoutText = true;
  bool addButton = true, removeButton = true;
  /// While a test runs, no stage moves onto or past the running one.
  bool upButton = true, downButton = true;
  bool testBox = true;  ///< name, basis, moisture and Load Configuration
  bool loadButton = true;
  bool saveButton = true;
};

/// A message for the user: title and text.
using Notice = std::pair<std::string, std::string>;

class StageEditor {
 public:
  /// `viewer`: the read-only stage viewer, which never looks at a running test.
  explicit StageEditor(bool viewer = false);

  /// The fields' values before any stage is shown in them.
  static StageDict initialFields();
  /// The stage check: the time-out (unless off) within its unit's range, every
  /// other text of the stage's type within its row's range, except rows switched
  /// off by their check box and the trigger at "Off".
  static bool isValid(const StageDict& stage);
  /// The moisture field: empty, or a number from 0 to 100.
  static bool isValidImc(const std::string& imc);

  // What the controls hold; the page writes them here as the user edits.
  StageDict fields;
  TestForm test;

  const Stages& stages() const { return stages_; }
  std::optional<int> selection() const { return selection_; }
  /// The running stage (0-based) while the analyser runs a test, nothing otherwise.
  void setRunningStage(std::optional<int> stage) { running_ = viewer_ ? std::nullopt : stage; }
  std::optional<int> runningStage() const { return running_; }
  bool isViewer() const { return viewer_; }

  /// The stages and test settings from the device or the viewer's defaults: the
  /// test box takes name, basis and moisture, the extra data keeps tare, initial
  /// weight and mode unchanged; the first stage is selected and shown, or none is
  /// when there are none. Throws FormatError for more than 20 stages.
  void setStages(std::vector<StageDict> stages, const TestInfo& info);
  /// The test settings of the device's wizard test header.
  static TestInfo testInfoFromHeader(const vellkit::TestHeader& header);

  /// The fields go into the selected stage and the test box into the extra data;
  /// checked boxes and the trigger at "Off" empty their texts. The states of the
  /// controls after it.
  EditorStates updateStates();
  /// The stage captions, with " (Running)" on the running stage and " (Completed)"
  /// on the ones before it.
  std::vector<std::string> captions() const { return captions(running_); }
  /// The same with the running stage as the analyser reports it (nothing: none
  /// runs); the viewer's captions are never marked.
  std::vector<std::string> captions(std::optional<int> running) const;
  /// Whether the wizard's Next (and Back) may be pressed.
  bool nextAllowed() const;

  /// Shows another stage (nothing: none), writing the fields back into the one shown before.
  void select(std::optional<int> position);
  /// A copy of the shown stage right after it, or the fields' values at the front
  /// when none is shown; it becomes the shown stage. A notice instead at 20 stages.
  std::optional<Notice> add();
  /// Removes the shown stage and shows the one before it (the new first when the
  /// first went). A notice instead when it is the only one; nothing without a selection.
  std::optional<Notice> remove();
  /// Moves the shown stage one place; false when it cannot move.
  bool shiftUp();
  bool shiftDown();

  /// The check before going forward from the editor: a notice when a DVS stage
  /// has neither a time-out nor a trigger, or the name holds "*".
  std::optional<Notice> leaveForward();

  /// Writes the stage file. Throws what Stages::save throws.
  void saveConfiguration(const std::string& path);
  /// Reads a stage file; a refused file throws and changes nothing.
  void loadConfiguration(const std::string& path);

 private:
  void saveSelection();
  void renewExtraData();
  void show(std::optional<int> position);

  bool viewer_;
  Stages stages_;
  std::optional<int> selection_;
  std::optional<int> running_;
};

}  // namespace orvath
