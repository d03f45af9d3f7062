/*
 * Turns the text cells of table rows into numbers, fits three moisture isotherm models to them and
 * writes the outcome as report text. Callers go from fitRowsFromTable to calculateModels to
 * modelReport, each taking what the one before returned. calculateModels sorts the usable rows
 * into one point set per model, and fit runs the same solver on each set through a model function
 * of coefficients and aw. The order of the coefficients in those functions is also the order in
 * which the report names them, so the two must change together. Input that cannot be fitted throws
 * FitError, while a fit that fails to converge is returned and reported as such.
 */
#include "model/IsothermFits.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <cminpack.h>
#include <fmt/format.h>
#include <fmt/printf.h>

#include "toolkit/locale/Translate.h"
#include "toolkit/util/NumText.h"

namespace orvath {

namespace {

using vellkit::numtext::formatFixed;

using Model = std::function<double(const std::vector<double>& c, double aw)>;

// Finite only for aw strictly between 0 and 1: aw 0.5 gives ln(0.6931) = -0.3665, while 0 gives
// +inf, 1 gives -inf and values outside give NaN. calculateModels relies on this to choose the DLP
// rows.
double dlpX(double aw) { return std::log(-std::log(aw)); }

double dlp(const std::vector<double>& b, double aw) {
  double x = dlpX(aw);
  return b[3] * x * x * x + b[2] * x * x + b[1] * x + b[0];
}

double gab(const std::vector<double>& c, double aw) {
  const double c1 = c[0], k = c[1], mo = c[2];
  // For very large c1 the full formula tends to mo / (1 - k*aw), because c1*k*aw dominates the
  // second factor and cancels against the numerator. Using the limit from 10000 on keeps the
  // result independent of a c1 that the data no longer determine.
  if (c1 >= 10000) return mo / (1 - k * aw);
  return c1 * k * mo * aw / ((1 - k * aw) * (1 - k * aw + c1 * k * aw));
}

// Needs aw below 1 for both the division and the logarithm; calculateModels passes only points
// below 0.5.
double bet(const std::vector<double>& c, double aw) {
  const double cc = c[0], mo = c[1];
  return cc * mo * aw / ((1 - aw) * (1 - cc * std::log(1 - aw)));
}

struct Points {
  std::vector<double> aw, m;
  std::size_t size() const { return aw.size(); }
  void add(double a, double mc) {
    aw.push_back(a);
    m.push_back(mc);
  }
};

// What residuals needs, passed through the solver's void pointer. It owns nothing: both objects
// must live until lmdif returns.
struct Problem {
  const Points* points;
  const Model* model;
};

// Callback for lmdif: fills fvec with measured minus predicted moisture at the trial coefficients
// x. Returning 0 lets the solver go on; a negative value would end it. The flag can be ignored
// because fit passes 0 for nprint, so no calls are made just for printing.
int residuals(void* p, int m, int n, const double* x, double* fvec, int /*iflag*/) {
  const auto* problem = static_cast<const Problem*>(p);
  std::vector<double> c(x, x + n);
  for (int i = 0; i < m; ++i)
    fvec[i] = problem->points->m[i] - (*problem->model)(c, problem->points->aw[i]);
  return 0;
}

/// The linear regression of predicted on measured values.
FitStats statistics(const Points& points, const std::vector<double>& predicted) {
  // Needs at least two points, which fit ensures, since eop divides by n - 1. For measured 1, 2, 3
  // and predicted 1, 2, 4: sxx = 2, syy = 4.667, sxy = 3 and sse = 1, so rsquared = 0.964, eop =
  // 0.707 and std_err = 0.289.
  const std::size_t n = points.size();
  double mx = 0, my = 0;
  for (std::size_t i = 0; i < n; ++i) {
    mx += points.m[i];
    my += predicted[i];
  }
  mx /= static_cast<double>(n);
  my /= static_cast<double>(n);
  double sxx = 0, syy = 0, sxy = 0, sse = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double dx = points.m[i] - mx, dy = predicted[i] - my;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
    const double e = predicted[i] - points.m[i];
    sse += e * e;
  }
  // A constant on either side has no correlation; rounding may not push r past 1.
  double r = (sxx == 0 || syy == 0) ? 0.0 : std::clamp(sxy / std::sqrt(sxx * syy), -1.0, 1.0);
  FitStats s;
  // This measures correlation only: predictions that are all too high by the same amount still
  // give 1, and the offset shows in eop alone.
  s.rsquared = r * r;
  s.eop = std::sqrt(sse / static_cast<double>(n - 1));
  const double df = static_cast<double>(n) - 2;
  // With two points no degree of freedom is left, so the slope's error is NaN rather than a
  // division by zero.
  s.std_err = (sxx == 0 || df <= 0) ? std::nan("") : std::sqrt((1 - r * r) * syy / sxx / df);
  return s;
}

ModelFit fit(const char* name, const Points& points, const Model& model, int coefficients,
             const FitOptions& options) {
  const int m = static_cast<int>(points.size());
  const int n = coefficients;
  // Least squares needs at least as many rows as coefficients, and the statistics need two rows
  // whatever the model.
  if (m < n || m < 2)
    throw FitError(fmt::format("the {} model has {} coefficients but only {} rows to fit them on", name, n, m));
  // The solver writes into these buffers without checking their sizes: fvec and wa4 hold one value
  // per row, fjac rows times coefficients, the others one per coefficient. x holds the starting
  // point and receives the solution.
  std::vector<double> x(n, 1.0), fvec(m), diag(n), fjac(static_cast<std::size_t>(m) * n), qtf(n), wa1(n), wa2(n),
      wa3(n), wa4(m);
  std::vector<int> ipvt(n);
  int nfev = 0;
  // The square root of the machine precision, about 1.5e-8 for doubles, serves as tolerance for
  // both the sum of squares and the coefficients.
  const double tol = std::sqrt(dpmpar(1));
  // The default allows 1000 evaluations for DLP, 800 for GAB and 600 for BET; those spent on
  // estimating derivatives count too.
  const int maxfev = options.maxEvaluations > 0 ? options.maxEvaluations : 200 * (n + 1);
  Problem problem{&points, &model};
  const int info = lmdif(residuals, &problem, m, n, x.data(), fvec.data(), tol, tol, 0.0, maxfev, 0.0,
                         diag.data(), 1, 100.0, 0, &nfev, fjac.data(), m, ipvt.data(), qtf.data(), wa1.data(),
                         wa2.data(), wa3.data(), wa4.data());
  if (info == 0) throw FitError(fmt::format("the solver refused the {} fit's input", name));

  ModelFit out;
  out.coefficients = x;
  out.rows = points.size();
  std::vector<double> predicted;
  for (double aw : points.aw) predicted.push_back(model(x, aw));
  out.stats = statistics(points, predicted);
  // 1 to 4: a tolerance was met; 6 to 8: no further improvement is possible at
  // machine precision (an exact fit ends so). 5: the evaluation limit was reached.
  bool finite = true;
  // The status code does not vouch for the numbers, so an infinite or NaN coefficient or
  // prediction also denies convergence.
  for (double v : x) finite = finite && std::isfinite(v);
  for (double v : predicted) finite = finite && std::isfinite(v);
  if (info == 5) {
    out.solverNote = fmt::sprintf(_("the solver stopped after %d evaluations without converging"), nfev);
  } else if (!finite) {
    out.solverNote = _("the solver ended on values that are not finite");
  } else {
    out.converged = true;
  }
  return out;
}

// Text of nothing but blanks becomes empty, which lets calculateModels skip such cells instead of
// failing on them as numbers.
std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

double number(const std::string& cell, const char* what) {
  auto v = vellkit::numtext::parseReal(cell);
  if (!v) throw FitError(fmt::format("the {} cell \"{}\" is not a number", what, cell));
  return *v;
}

std::string f6(double v) { return formatFixed(v, 6); }

void statsLine(std::string& out, const ModelFit& m) {
  out += fmt::sprintf(_("R-Squared: %s, Error of Prediction: %s"), f6(m.stats.rsquared), f6(m.stats.eop)) + "\n";
}

/// The coefficient lines of a block, or the note of a fit that did not converge.
void coefficientLines(std::string& out, const ModelFit& m, const std::vector<const char*>& names) {
  if (!m.converged) {
    out += fmt::sprintf(_("No model: the fit did not converge (%s)."), m.solverNote) + "\n";
    return;
  }
  for (std::size_t i = 0; i < names.size(); ++i) out += fmt::format("{} = {}\n", names[i], f6(m.coefficients[i]));
  statsLine(out, m);
}

}  // namespace

std::vector<FitRow> fitRowsFromTable(const std::vector<std::vector<std::string>>& cells, int startIndex,
                                     int endIndex) {
  // Both ends are inclusive, so 2 to 4 gives three rows. An empty table is refused for any range.
  if (startIndex < 0 || endIndex < startIndex || endIndex >= static_cast<int>(cells.size()))
    throw FitError(fmt::format("rows {} to {} are not in the table of {} rows", startIndex, endIndex, cells.size()));
  std::vector<FitRow> rows;
  for (int i = startIndex; i <= endIndex; ++i) {
    const auto& r = cells[static_cast<std::size_t>(i)];
    if (r.size() < 12) throw FitError(fmt::format("row {} has only {} cells", i, r.size()));
    rows.push_back({r[4], r[8], r[10], r[11]});
  }
  return rows;
}

IsothermModels calculateModels(const std::vector<FitRow>& rows, const FitOptions& options) {
  Points all, dlpSet, betSet;
  for (const FitRow& row : rows) {
    // The skipping tests come before the conversion to numbers, so text in a skipped row cannot
    // raise FitError. A DVS "Reading" row is dropped here, whereas a QRX row of that type is kept.
    const std::string aw = trim(row.aw), mc = trim(row.mc);
    if (mc == "***") continue;
    if (trim(row.method) == "DVS" && trim(row.type) != "Equilibration Point" && trim(row.type) != "Endpoint")
      continue;
    if (aw.empty() || mc.empty()) continue;
    const double a = number(aw, "water activity"), m = number(mc, "moisture content");
    // One row may enter several sets: aw 0.3 joins all three, 0.7 joins GAB and DLP, and 1.0 joins
    // GAB alone. An aw of exactly 0.5 is not a BET point.
    all.add(a, m);
    if (std::isfinite(dlpX(a))) dlpSet.add(a, m);
    if (a < 0.5) betSet.add(a, m);
  }
  IsothermModels out;
  out.dlpLeftOut = all.size() - dlpSet.size();
  // DLP needs four rows and GAB three; too few for either throws and no models are returned. BET
  // is instead left empty when it has fewer than two rows.
  out.dlp = fit("DLP", dlpSet, Model(dlp), 4, options);
  out.gab = fit("GAB", all, Model(gab), 3, options);
  if (betSet.size() >= 2) out.bet = fit("BET", betSet, Model(bet), 2, options);
  return out;
}

std::string modelReport(const IsothermModels& models, const std::string& firstTime, const std::string& lastTime) {
  std::string out;
  out += fmt::sprintf(_("Models generate from data measured from %s to %s"), firstTime, lastTime) + "\n";
  out += _("If you find any problems with these models please contact Quillmont.") + "\n\n";

  out += "DLP\nm=(b3*x^3 + b2*x^2 + b1*x + b0)\nx = ln(-ln(aw))\n";
  // The formula is printed even when the fit did not converge; coefficientLines then writes the
  // reason in place of values.
  coefficientLines(out, models.dlp, {"b0", "b1", "b2", "b3"});
  if (models.dlpLeftOut > 0)
    out += fmt::sprintf(_("Rows left out of this model for aw of 0 or 1 (no DLP transform): %d"),
                        static_cast<int>(models.dlpLeftOut)) +
           "\n";

  out += "\nGAB\nm = (c1*k*mo*aw)/((1-k*aw)*(1-k*aw + c1*k*aw))\n";
  coefficientLines(out, models.gab, {"c1", "k", "mo"});

  out += "\nBET\n";
  if (models.bet) {
    out += "m = (c*mo*aw) / ((1-aw)*(1-(c*ln(1-aw))))\n";
    coefficientLines(out, *models.bet, {"c", "mo"});
  } else {
    out += _("At least two measurements with aw values below 0.5 are required for the BET model.") + "\n";
  }
  return out;
}

}  // namespace orvath
