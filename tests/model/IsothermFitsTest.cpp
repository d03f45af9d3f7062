// Isotherm fits over table rows: which rows are used, the three models fitted
// by least squares on known curves, the cases where a fit cannot run or does not
// converge, and the report text.
#include "model/IsothermFits.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/util/NumText.h"

using namespace orvath;
using vellkit::numtext::formatReal;

namespace {

// The sum is a cubic in x = ln(-ln(aw)), so the four constants are the coefficients the fit has to
// return. It is finite only for aw strictly between 0 and 1. At aw 0.5, x is about -0.3665 and the
// moisture comes out near 6.157.
double dlpCurve(double aw) {
  const double x = std::log(-std::log(aw));
  return 0.2 * x * x * x + 0.5 * x * x - 3.0 * x + 5.0;  // b0 5, b1 -3, b2 0.5, b3 0.2
}

// Follows the GAB formula printed in the report, so a fit on these points should return c1 12, k
// 0.85 and mo 4.5. At aw 0.5, k*aw is 0.425 and the result is 22.95 / (0.575 * 5.675), about
// 7.033.
double gabCurve(double aw) {
  const double c1 = 12, k = 0.85, mo = 4.5;
  return c1 * k * mo * aw / ((1 - k * aw) * (1 - k * aw + c1 * k * aw));
}

/// QRX readings on a curve at the given water activities.
template <typename Curve>
std::vector<FitRow> on(Curve curve, const std::vector<double>& aws) {
  std::vector<FitRow> rows;
  // Values travel as text because FitRow holds table cells, so the tight tolerances below also
  // depend on formatReal keeping enough digits. "Reading" with "QRX" is a combination the row
  // choice accepts, so no row built here is dropped for its type or method.
  for (double aw : aws) rows.push_back({formatReal(aw), formatReal(curve(aw)), "Reading", "QRX"});
  return rows;
}

// Four of the nine values lie below 0.5, which sets the BET row count. Neither 0 nor 1 appears, so
// the DLP transform exists for every row.
const std::vector<double> kSpread = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};

/// The lines of one block of the report ("DLP", "GAB" or "BET") up to the next empty line.
std::string block(const std::string& report, const std::string& name) {
  // The name must fill a whole line that has a line before it, so the same letters inside other
  // text do not match. The result drops the newline in front of the name and the empty line that
  // ends the block. The last block has no empty line after it and keeps its final newline.
  auto at = report.find("\n" + name + "\n");
  if (at == std::string::npos) return {};
  auto end = report.find("\n\n", at + 1);
  return report.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

}  // namespace

TEST(IsothermFits, ModelsOnKnownCurvesAreRecovered) {
  IsothermModels dlp = calculateModels(on(dlpCurve, kSpread));
  ASSERT_TRUE(dlp.dlp.converged);
  const std::vector<double> b = {5.0, -3.0, 0.5, 0.2};
  // Coefficients are stored in ascending order, b0 first, while dlpCurve writes its highest power
  // first.
  for (std::size_t i = 0; i < b.size(); ++i) EXPECT_NEAR(dlp.dlp.coefficients[i], b[i], 1e-6) << "b" << i;
  EXPECT_NEAR(dlp.dlp.stats.eop, 0.0, 1e-7);
  EXPECT_EQ(dlp.dlpLeftOut, 0u);
  const std::string report = modelReport(dlp, "a", "b");
  // At six decimals the tiny residual error has to print as plain zeros, and R-squared as exactly
  // one.
  EXPECT_NE(block(report, "DLP").find("R-Squared: 1.000000, Error of Prediction: 0.000000"), std::string::npos)
      << report;

  IsothermModels gab = calculateModels(on(gabCurve, kSpread));
  ASSERT_TRUE(gab.gab.converged) << gab.gab.solverNote;
  // The order is c1, k, mo. GAB is solved by an iterative search, so its coefficients get wider
  // tolerances than the DLP ones.
  EXPECT_NEAR(gab.gab.coefficients[0], 12.0, 1e-3);
  EXPECT_NEAR(gab.gab.coefficients[1], 0.85, 1e-5);
  EXPECT_NEAR(gab.gab.coefficients[2], 4.5, 1e-4);
  EXPECT_NEAR(gab.gab.stats.rsquared, 1.0, 1e-9);
  // BET on the four rows below 0.5 only.
  ASSERT_TRUE(gab.bet.has_value());
  // The aw 0.5 row is excluded because the limit is strict: 0.1, 0.2, 0.3 and 0.4 remain. GAB
  // still takes the full nine.
  EXPECT_EQ(gab.bet->rows, 4u);
  EXPECT_EQ(gab.gab.rows, 9u);
}

TEST(IsothermFits, BetNeedsTwoRowsBelowHalfAndTheOthersStillReport) {
  struct Case {
    const char* name;
    std::vector<double> aws;
    bool bet;
  };
  // Six rows in each case are enough for the four DLP coefficients, so a missing BET model is the
  // one thing that varies. The first case starts exactly at 0.5 to pin the strict limit.
  const std::vector<Case> cases = {
      {"all at or above 0.5", {0.5, 0.55, 0.6, 0.7, 0.8, 0.9}, false},
      {"one row below 0.5", {0.3, 0.55, 0.6, 0.7, 0.8, 0.9}, false},
      {"two rows below 0.5", {0.2, 0.3, 0.6, 0.7, 0.8, 0.9}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IsothermModels models = calculateModels(on(gabCurve, c.aws));
    EXPECT_EQ(models.bet.has_value(), c.bet);
    const std::string report = modelReport(models, "a", "b");
    // Compares two truth values: the block must equal the message when there is no BET model and
    // must differ from it when there is one. The expected text ends in a newline because BET is
    // the last block of the report.
    EXPECT_EQ(block(report, "BET") ==
                  "BET\nAt least two measurements with aw values below 0.5 are required for the BET model.\n",
              !c.bet)
        << report;
    EXPECT_NE(block(report, "GAB").find("R-Squared: "), std::string::npos);
  }
}

TEST(IsothermFits, FitsThatCannotRunFail) {
  struct Case {
    const char* name;
    std::vector<FitRow> rows;
  };
  std::vector<FitRow> notANumber = on(dlpCurve, kSpread);
  // A decimal comma makes the cell unreadable as a number, and that one cell fails the whole
  // calculation instead of costing a single row.
  notANumber[3].mc = "12,5";
  std::vector<FitRow> allSkipped = on(dlpCurve, {0.2, 0.3, 0.4, 0.5, 0.6});
  // "***" marks a missing moisture value and is skipped without an error, so here the failure
  // comes from having no rows left.
  for (auto& r : allSkipped) r.mc = "***";
  const std::vector<Case> cases = {
      {"three usable rows for four DLP coefficients", on(dlpCurve, {0.2, 0.5, 0.8})},
      {"no rows", {}},
      {"nothing usable", allSkipped},
      {"a moisture cell that is no number", notANumber},
      {"an aw cell that is no number", {{"abc", "5.0", "Reading", "QRX"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(calculateModels(c.rows), FitError);
  }
}

TEST(IsothermFits, RowChoice) {
  struct Case {
    const char* name;
    FitRow row;
    bool used;
  };
  // A DVS row counts when it is an endpoint or equilibration point, but not as a plain reading,
  // whereas a QRX reading counts. Blank cells, including a single space, are skipped and do not
  // raise an error.
  const std::vector<Case> cases = {
      {"QRX reading", {"0.35", "7.0", "Reading", "QRX"}, true},
      {"no moisture value", {"0.35", "***", "Reading", "QRX"}, false},
      {"DVS reading", {"0.35", "7.0", "Reading", "DVS"}, false},
      {"DVS endpoint", {"0.35", "7.0", "Endpoint", "DVS"}, true},
      {"DVS equilibration point", {"0.35", "7.0", "Equilibration Point", "DVS"}, true},
      {"empty aw", {"", "7.0", "Reading", "QRX"}, false},
      {"empty moisture", {"0.35", " ", "Reading", "QRX"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FitRow> rows = on(gabCurve, kSpread);
    // The extra row's moisture of 7.0 is off the GAB curve, which gives about 5.35 at aw 0.35. The
    // test therefore compares row counts, 9 plus 1 if used, and not coefficients.
    rows.insert(rows.begin() + 2, c.row);
    IsothermModels models = calculateModels(rows);
    EXPECT_EQ(models.gab.rows, c.used ? 10u : 9u);
    EXPECT_EQ(models.dlp.rows, c.used ? 10u : 9u);
  }

  // Table rows: cells 4, 8, 10 and 11 of the selected range; a hidden row (marker
  // "×" in cell 0) is used like the others.
  auto tableRow = [](const std::string& marker, const std::string& aw) {
    return std::vector<std::string>{marker, "t", "", "", aw, "", "", "", "6.5", "", "Reading", "QRX"};
  };
  std::vector<std::vector<std::string>> table = {tableRow("\u00a0", "0.1"), tableRow("\u00d7", "0.2"),
                                                 tableRow("\u00a0", "0.3"), tableRow("\u00a0", "0.4")};
  // Both ends of the range are zero-based and inclusive, so 1 to 2 yields the second and third
  // table rows.
  std::vector<FitRow> picked = fitRowsFromTable(table, 1, 2);
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(picked[0].aw, "0.2");
  EXPECT_EQ(picked[1].aw, "0.3");
  EXPECT_EQ(picked[0].mc, "6.5");
  EXPECT_EQ(picked[0].type, "Reading");
  EXPECT_EQ(picked[0].method, "QRX");
  // The table's last index is 3, so a range ending at 4 is refused and not cut short. The next
  // check does the same for a row too short to hold the cells needed.
  EXPECT_THROW(fitRowsFromTable(table, 2, 4), FitError);
  EXPECT_THROW(fitRowsFromTable({{"short"}}, 0, 0), FitError);
}

TEST(IsothermFits, RowsWithoutDlpTransformAreLeftOutAndCounted) {
  std::vector<FitRow> rows = on(dlpCurve, kSpread);
  // At aw 1 the transform needs ln(0), and at aw 0 the inner logarithm is already infinite. Either
  // row would put a non-finite x into the least squares sums.
  rows.push_back({"1.0", "30.0", "Reading", "QRX"});
  rows.push_back({"0", "0.5", "Reading", "QRX"});
  IsothermModels models = calculateModels(rows);
  EXPECT_EQ(models.dlpLeftOut, 2u);
  EXPECT_EQ(models.dlp.rows, 9u);
  ASSERT_TRUE(models.dlp.converged);
  EXPECT_NEAR(models.dlp.stats.eop, 0.0, 1e-7);  // no NaN spoils the fit
  // The GAB formula needs no logarithm and stays finite at both ends, so the two rows left out of
  // DLP still count here: 9 + 2 = 11.
  EXPECT_EQ(models.gab.rows, 11u);
  EXPECT_NE(block(modelReport(models, "a", "b"), "DLP")
                .find("Rows left out of this model for aw of 0 or 1 (no DLP transform): 2"),
            std::string::npos);
}

TEST(IsothermFits, SolverStoppedEarlyIsReportedAsSuch) {
  // Four evaluations are too few for the solver to settle, although the data lie exactly on a GAB
  // curve. Running out of evaluations is recorded in the model and does not throw.
  IsothermModels models = calculateModels(on(gabCurve, kSpread), FitOptions{.maxEvaluations = 4});
  EXPECT_FALSE(models.gab.converged);
  const std::string gab = block(modelReport(models, "a", "b"), "GAB");
  EXPECT_NE(gab.find("No model: the fit did not converge (the solver stopped after"), std::string::npos) << gab;
  // Coefficients and statistics of an unfinished fit must stay out of the report, where they would
  // look like a valid model.
  EXPECT_EQ(gab.find("c1 = "), std::string::npos);
  EXPECT_EQ(gab.find("R-Squared"), std::string::npos);
}

TEST(IsothermFits, ReportText) {
  IsothermModels models = calculateModels(on(dlpCurve, {0.2, 0.3, 0.4, 0.6, 0.7, 0.8}));
  // Pins the full text, including spacing, block order and the final newline. The data follow the
  // DLP curve, so DLP returns its constants exactly while GAB and BET give a best approximation
  // with R-squared below 1. BET uses the three rows at 0.2, 0.3 and 0.4. The two times are copied
  // into the heading as given.
  EXPECT_EQ(modelReport(models, "12/01/2026 10:00:00", "12/02/2026 11:30:00"),
            "Models generate from data measured from 12/01/2026 10:00:00 to 12/02/2026 11:30:00\n"
            "If you find any problems with these models please contact Quillmont.\n"
            "\n"
            "DLP\n"
            "m=(b3*x^3 + b2*x^2 + b1*x + b0)\n"
            "x = ln(-ln(aw))\n"
            "b0 = 5.000000\n"
            "b1 = -3.000000\n"
            "b2 = 0.500000\n"
            "b3 = 0.200000\n"
            "R-Squared: 1.000000, Error of Prediction: 0.000000\n"
            "\n"
            "GAB\n"
            "m = (c1*k*mo*aw)/((1-k*aw)*(1-k*aw + c1*k*aw))\n"
            "c1 = 14.536476\n"
            "k = 0.724469\n"
            "mo = 4.402696\n"
            "R-Squared: 0.999716, Error of Prediction: 0.040921\n"
            "\n"
            "BET\n"
            "m = (c*mo*aw) / ((1-aw)*(1-(c*ln(1-aw))))\n"
            "c = 9.486856\n"
            "mo = 4.849743\n"
            "R-Squared: 0.998369, Error of Prediction: 0.031485\n");
}
