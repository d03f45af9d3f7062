#pragma once
// Moisture-sorption isotherm fits over rows of the analyser table: a cubic in the
// double-log transform of water activity (DLP), the GAB model and the program's
// own form of the BET model, each by Levenberg-Marquardt least squares (MINPACK's
// lmdif with its usual settings) from all coefficients 1, with the goodness of fit
// from a linear regression of predicted on measured values.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/util/Errors.h"

namespace orvath {

/// The cells of one table row the fits read, as the table shows them.
struct FitRow {
  std::string aw;      ///< water activity
  std::string mc;      ///< % moisture content in the test's basis; "***" when it has none
  std::string type;    ///< record type, e.g. "Equilibration Point", "Endpoint", "Reading"
  std::string method;  ///< "DVS" or "QRX"
};

/// Goodness of fit on the rows a model was fitted on.
struct FitStats {
  double rsquared = 0;  ///< square of the correlation of predicted with measured
  double eop = 0;       ///< error of prediction: sqrt(sum (p - m)^2 / (n - 1))
  double std_err = 0;   ///< standard error of that regression's slope
};

struct ModelFit {
  std::vector<double> coefficients;  ///< DLP b0..b3, GAB c1, k, mo, BET c, mo
  FitStats stats;
  std::size_t rows = 0;  ///< rows the model was fitted on
  bool converged = false;
  std::string solverNote;  ///< why the solver stopped, when it did not converge
};

struct IsothermModels {
  ModelFit dlp;
  std::size_t dlpLeftOut = 0;  ///< used rows without a DLP transform (aw of 0 or 1, or outside)
  ModelFit gab;
  std::optional<ModelFit> bet;  ///< nothing without two used rows below aw 0.5
};

/// Any reason the fits cannot be made; what() says which.
class FitError : public vellkit::VellError {
 public:
  using vellkit::VellError::VellError;
};

struct FitOptions {
  /// Function evaluations the solver may make; 0 gives its usual 200 * (coefficients + 1).
  int maxEvaluations = 0;
};

/// The fit rows of table rows startIndex..endIndex (inclusive), cells at positions
/// 4 (aw), 8 (% MC), 10 (type) and 11 (method). Hidden rows are taken like the others.
/// Throws FitError when the range or a row is too short.
std::vector<FitRow> fitRowsFromTable(const std::vector<std::vector<std::string>>& cells, int startIndex,
                                     int endIndex);

/// Fits the three models. A row is used unless its moisture cell is "***", it is a
/// DVS row that is neither "Equilibration Point" nor "Endpoint", or its aw or
/// moisture cell is empty; used rows below aw 0.5 also make the BET set. Throws
/// FitError when a used cell is no number or a fit cannot run (fewer rows than
/// coefficients). A solver that stops without converging gives converged false.
IsothermModels calculateModels(const std::vector<FitRow>& rows, const FitOptions& options = {});

/// The report text of the fits for data measured from `firstTime` to `lastTime`.
std::string modelReport(const IsothermModels& models, const std::string& firstTime, const std::string& lastTime);

}  // namespace orvath
