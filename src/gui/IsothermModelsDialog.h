#pragma once
// The isotherm fits of a block of analyser table rows, as the user asks for them:
// the selection from the window, the fits, and the report in a scrollable dialog.
#include <optional>
#include <string>
#include <vector>

#include "model/IsothermFits.h"
#include "toolkit/widgets/ButtonDialog.h"

namespace vellkit {
class ConnectionGUI;
}

namespace orvath {

/// The modal report "Isotherm Models": a read-only multi-line text, 520 x 410, OK only.
class IsothermModelsDialog : public vellkit::ButtonDialog {
 public:
  IsothermModelsDialog(wxWindow* parent, std::string report);
  wxTextCtrl* text = nullptr;

 protected:
  void OnInit() override;
  std::any GetValue() override { return {}; }

 private:
  std::string report_;
};

/// The coefficient vectors of the three models (BET nothing without a BET fit).
struct ModelCoefficients {
  std::vector<double> dlp;
  std::vector<double> gab;
  std::optional<std::vector<double>> bet;
};

/// Fits the rows the window's table selection covers, read from the table as it
/// shows them, and shows the report over the window. Nothing without a selection
/// (the window has told the user) or when the fits fail, which is shown as
/// "Model Calculation Failed".
std::optional<ModelCoefficients> viewIsothermModels(vellkit::ConnectionGUI& window);

}  // namespace orvath
