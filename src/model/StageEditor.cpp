/*
 * Keeps `fields` as a working copy of the selected stage: saveSelection writes it into its slot in
 * the list, and show loads another slot over it. select, add and the shifts save first so that
 * edits survive, while remove, setStages and loadConfiguration do not, because the old slot goes
 * away. After an edit, updateStates stores the working copy and works out what the controls allow
 * from the selection and the running stage. add, remove and the shifts do not look at the running
 * stage themselves, so its limits hold only if the caller honours those states.
 */
#include "model/StageEditor.h"

#include <fmt/printf.h>

#include "toolkit/locale/Translate.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"

namespace orvath {

namespace {

// Both ends count as inside: with the range 5 to 59, 59 passes and 60 does not. Text that does not
// parse as a number is out of range.
bool inRange(const std::string& text, RowRange range) {
  auto v = vellkit::numtext::parseReal(text);
  return v && *v >= range.min && *v <= range.max;
}

bool blank(const std::string& text) { return text.find_first_not_of(" \t") == std::string::npos; }

}  // namespace

// The unit decides whether the same number passes: 30 is too much for unit 1 but just allowed for
// unit 2. A unit other than 1 or 2 gets the range of unit 0.
RowRange timeoutRange(int unit) {
  switch (unit) {
    case 1:
      return {1.0, 23.0};
    case 2:
      return {1.0, 30.0};
    default:
      return {5.0, 59.0};
  }
}

RowRange rowRange(const std::string& row) {
  if (row == "start" || row == "final") return {0.03, 0.95};
  if (row == "temperature") return {15.0, 60.0};
  if (row == "resolution") return {0.001, 1.0};
  if (row == "flow") return {10.0, 600.0};
  if (row == "step") return {0.003, 1.0};
  if (row == "trigger") return {0.001, 0.1};
  throw vellkit::VellError("no parameter row " + row);
}

StageEditor::StageEditor(bool viewer) : fields(initialFields()), viewer_(viewer) {}

// The start and time-out boxes begin checked, so isValid skips their texts and the first
// updateStates with a selection has replaced these values by the stage's own.
StageDict StageEditor::initialFields() {
  StageDict s;
  s.stagetype = 0;
  s.starttc = "0.03";
  s.startcb = true;
  s.finaltc = "0.70";
  s.temperaturetc = "25.0";
  s.resolutiontc = "0.01";
  s.flowtc = "100.0";
  s.steptc = "0.10";
  s.triggerch = 0;
  s.timeouttc = "300.0";
  s.timeoutch = 0;
  s.timeoutcb = true;
  s.looprb = 0;
  return s;
}

bool StageEditor::isValid(const StageDict& s) {
  if (!s.timeoutcb && !inRange(s.timeouttc, timeoutRange(s.timeoutch))) return false;
  if (!s.startcb && !inRange(s.starttc, rowRange("start"))) return false;
  if (!s.finalcb && !inRange(s.finaltc, rowRange("final"))) return false;
  if (!s.temperaturecb && !inRange(s.temperaturetc, rowRange("temperature"))) return false;
  // Only the rows of the stage's own type count, so a leftover flow text cannot block a DVS stage,
  // nor a leftover step text a QRX one.
  if (s.stagetype == 1) {
    if (!inRange(s.steptc, rowRange("step"))) return false;
    if (s.triggerch != 0 && !inRange(s.triggertc, rowRange("trigger"))) return false;
  } else {
    if (!inRange(s.resolutiontc, rowRange("resolution"))) return false;
    if (!inRange(s.flowtc, rowRange("flow"))) return false;
  }
  return true;
}

bool StageEditor::isValidImc(const std::string& imc) { return blank(imc) || inRange(imc, {0.0, 100.0}); }

TestInfo StageEditor::testInfoFromHeader(const vellkit::TestHeader& header) {
  TestInfo info;
  info.name = header.name;
  info.basis = header.basis == "Dry Basis" ? 1 : 0;
  // A negative moisture in the header means none was given; it becomes the empty text that
  // isValidImc accepts, where "-1" would be refused.
  info.imc = header.initialMC < 0 ? std::string() : vellkit::numtext::formatReal(header.initialMC);
  info.tare = header.tare;
  info.initWeight = header.initialWT;
  info.mode = header.mode;
  return info;
}

void StageEditor::setStages(std::vector<StageDict> stages, const TestInfo& info) {
  // Comes first because it throws on too many stages, at which point the test box and selection
  // are still untouched.
  stages_.updateStages(std::move(stages));
  stages_.extraData() = info;
  test = TestForm{info.name, info.basis, info.imc};
  // No saveSelection between the new list and show: it would write the old stage's fields into the
  // new list.
  selection_.reset();
  show(stages_.size() > 0 ? std::optional<int>(0) : std::nullopt);
}

void StageEditor::saveSelection() {
  // The index needs no check here, since show lets only valid positions into selection_ and
  // whatever shortens or replaces the list selects anew.
  if (selection_) stages_.stages()[static_cast<std::size_t>(*selection_)] = fields;
  renewExtraData();
}

void StageEditor::renewExtraData() {
  TestInfo& x = stages_.extraData();
  x.name = test.name;
  x.basis = test.basis;
  x.imc = test.imc;
}

void StageEditor::show(std::optional<int> position) {
  // A position outside the list turns into no selection. `fields` then keeps its last values,
  // which add can still insert as a new stage.
  if (position && (*position < 0 || *position >= static_cast<int>(stages_.size()))) position.reset();
  selection_ = position;
  if (selection_) fields = stages_.stages()[static_cast<std::size_t>(*selection_)];
}

EditorStates StageEditor::updateStates() {
  EditorStates st;
  if (viewer_) {
    st.testBox = st.loadButton = false;
    st.addButton = st.removeButton = st.upButton = st.downButton = false;
  } else if (running_) {
    st.loadButton = false;
  }
  if (!selection_) {
    saveSelection();
    st.stageControls = false;
    if (running_) st.addButton = false;  // a stage in front of the running one is never sent
    return st;
  }
  // Checked boxes and the trigger at "Off" switch their texts off and empty them.
  if (fields.startcb) fields.starttc.clear();
  if (fields.finalcb) fields.finaltc.clear();
  if (fields.temperaturecb) fields.temperaturetc.clear();
  if (fields.timeoutcb) fields.timeouttc.clear();
  if (fields.triggerch == 0) fields.triggertc.clear();
  // Must follow the clearing above, so that the stored stage loses the switched-off texts too;
  // leaveForward relies on blank texts to spot a stage without an end.
  saveSelection();

  st.stageControls = !viewer_;
  st.showDvs = fields.stagetype == 1;
  st.showQrx = !st.showDvs;
  st.startText = !fields.startcb;
  st.finalText = !fields.finalcb;
  st.temperatureText = !fields.temperaturecb;
  st.timeoutText = !fields.timeoutcb;
  st.triggerText = fields.triggerch != 0;

  const int sel = *selection_;
  const int last = static_cast<int>(stages_.size()) - 1;
  if (!viewer_) {
    st.upButton = sel > 0;
    st.downButton = sel < last;
  }
  // With stage 2 running: stage 2 allows only adding after it, stage 3 can be removed or moved
  // down but not up into slot 2, and stage 4 can also move up.
  if (running_) {
    const int r = *running_;
    if (sel <= r) st.stageControls = false;
    st.addButton = sel >= r;
    st.removeButton = sel > r;
    st.upButton = st.upButton && sel - 1 > r;
    st.downButton = st.downButton && sel > r;
  }
  return st;
}

std::vector<std::string> StageEditor::captions(std::optional<int> running) const {
  std::vector<std::string> out = stages_.getList();
  if (!running || viewer_) return out;
  // With 1 as the running stage, entry 0 is marked completed, entry 1 running, and later entries
  // stay plain.
  for (int i = 0; i < static_cast<int>(out.size()); ++i) {
    if (i == *running) out[static_cast<std::size_t>(i)] += _(" (Running)");
    if (i < *running) out[static_cast<std::size_t>(i)] += _(" (Completed)");
  }
  return out;
}

// Judges the stored stages, not `fields`, so an edit counts only once updateStates or another
// saving call has run. The DVS end condition and the "*" in the name are left to leaveForward.
bool StageEditor::nextAllowed() const {
  if (blank(test.name) || stages_.size() == 0 || !isValidImc(test.imc)) return false;
  for (const StageDict& s : stages_.stages())
    if (!isValid(s)) return false;
  return true;
}

void StageEditor::select(std::optional<int> position) {
  saveSelection();
  show(position);
}

std::optional<Notice> StageEditor::add() {
  if (stages_.size() >= Stages::kMaxStages)
    return Notice{_("Stage Limit Reached"),
                  _("You cannot add more stages. You cannot have more than 20 stages.\n"
                    "You must delete a stage to be able to create another.",
                    false, true)};
  // Saved before copying, so the new stage carries the latest edits. With stage 1 shown, the copy
  // goes to slot 2 and is shown there.
  saveSelection();
  auto& list = stages_.stages();
  if (selection_) {
    const int at = *selection_ + 1;
    list.insert(list.begin() + at, list[static_cast<std::size_t>(*selection_)]);
    show(at);
  } else {
    list.insert(list.begin(), fields);
    show(0);
  }
  return std::nullopt;
}

std::optional<Notice> StageEditor::remove() {
  if (stages_.size() <= 1)
    return Notice{_("Stage Limit Reached"),
                  _("You cannot delete all stages. You must have one or more stages.\n"
                    "You must modify this stage instead of deleting it.",
                    false, true)};
  if (!selection_) {
    vellkit::print("remove: no stage is selected");
    return std::nullopt;
  }
  const int at = *selection_;
  auto& list = stages_.stages();
  list.erase(list.begin() + at);
  selection_.reset();
  // The list still has a stage here, as the size check above ensures. Removing slot 3 shows slot
  // 2; removing slot 0 shows the stage that moved into slot 0.
  show(at > 0 ? at - 1 : 0);
  return std::nullopt;
}

bool StageEditor::shiftUp() {
  if (!selection_ || *selection_ == 0) return false;
  saveSelection();
  if (!stages_.shiftup(*selection_)) return false;
  // The selection follows the moved stage. `fields` needs no reload, since it was saved into that
  // stage just before the swap.
  selection_ = *selection_ - 1;
  return true;
}

bool StageEditor::shiftDown() {
  if (!selection_ || *selection_ + 1 >= static_cast<int>(stages_.size())) return false;
  saveSelection();
  if (!stages_.shiftdown(*selection_)) return false;
  selection_ = *selection_ + 1;
  return true;
}

std::optional<Notice> StageEditor::leaveForward() {
  saveSelection();
  const auto& list = stages_.stages();
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].stagetype == 1 && blank(list[i].timeouttc) && blank(list[i].triggertc))
      return Notice{_("Incomplete data"),
                    fmt::sprintf(_("DVS stage %d must have either a timeout or a trigger!"), static_cast<int>(i + 1))};
  if (test.name.find('*') != std::string::npos)
    return Notice{_("Illegal Name"), _("The test name cannot contain '*'!")};
  return std::nullopt;
}

void StageEditor::saveConfiguration(const std::string& path) {
  // Copies the test box only; edits in `fields` reach the file through an earlier updateStates or
  // other saving call.
  renewExtraData();
  stages_.save(path);
}

void StageEditor::loadConfiguration(const std::string& path) {
  Stages loaded;
  loaded.load(path);
  stages_ = std::move(loaded);
  TestInfo& x = stages_.extraData();
  test = TestForm{x.name, x.basis, x.imc};
  // A file may hold null for these. The zeros go into the stored extra data through the reference,
  // so a later save writes 0.0 instead of null.
  if (!x.tare) x.tare = 0.0;
  if (!x.initWeight) x.initWeight = 0.0;
  selection_.reset();
  show(stages_.size() > 0 ? std::optional<int>(0) : std::nullopt);
}

}  // namespace orvath
