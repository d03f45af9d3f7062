#pragma once
// The Configure form of the analyser: the moisture-content basis, the dry weight
// or initial moisture content of the sample, and the reference weight of the
// % weight change, for the test on display.
#include <functional>
#include <optional>
#include <string>

#include "toolkit/widgets/ButtonDialog.h"

class wxChoice;
class wxTextCtrl;

namespace orvath {

/// The stored settings of the test on display, as the form starts from them.
struct MoistureSettings {
  std::optional<bool> wetBasis;  ///< the stored basis as read (nothing: none)
  std::string refWeightType = "Initial Weight";
  std::optional<double> refWeightVal;
  std::optional<double> dryWeight;
  std::optional<double> initMcPercent;
};

/// What the form gives after OK.
struct MoistureAnswer {
  std::string basis;            ///< "Dry Basis" or "Wet Basis"
  std::string coefficientKind;  ///< "Dry Weight" or "Initial Moisture Content"
  std::optional<double> coefficient;
  std::string refWeightType;    ///< "Initial Weight", "Minimum Weight", "Beginning Stage Weight" or "Custom"
  std::optional<double> refWeightVal;  ///< only for "Custom"
  bool operator==(const MoistureAnswer&) const = default;
};

class MoistureContentCalculator : public vellkit::ButtonDialog {
 public:
  using SettingsCallback = std::function<MoistureSettings()>;
  /// Shows the modal form at once; rval then holds a MoistureAnswer after OK.
  MoistureContentCalculator(wxWindow* parent, SettingsCallback getSettingsCallback);

  wxChoice* basisCH = nullptr;
  wxChoice* coefficientCH = nullptr;
  wxTextCtrl* coefficientTC = nullptr;
  wxChoice* referenceCH = nullptr;
  wxTextCtrl* referenceTC = nullptr;

 protected:
  void OnInit() override;
  std::any GetValue() override;

 private:
  void fill();
  void onReference();
  SettingsCallback getSettings_;
};

}  // namespace orvath
