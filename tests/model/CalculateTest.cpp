// Moisture content of a sample from its weights.
#include "model/Calculate.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/PrintCapture.h"

using orvath::calculateWaterContent;
using vellkit::CellValue;

namespace {

double real(const CellValue& cell) {
  const double* v = std::get_if<double>(&cell);
  EXPECT_NE(v, nullptr) << "cell is not a number";
  return v ? *v : NAN;
}

bool isText(const CellValue& cell, const std::string& text) {
  const auto* s = std::get_if<std::string>(&cell);
  return s && *s == text;
}

}  // namespace

TEST(Calculate, DryBasisInitialMoistureIsTurnedIntoWetBasisFirst) {
  {
    const auto r = calculateWaterContent({1607.5, 1612.18}, false, std::nullopt, 34.0);
    ASSERT_TRUE(r.dryWeight);
    EXPECT_NEAR(*r.dryWeight, 1199.626866, 5e-7);
    ASSERT_EQ(r.wetPercent.size(), 2u);
    EXPECT_NEAR(real(r.wetPercent[1]), 25.58977, 5e-6);
    EXPECT_NEAR(real(r.dryPercent[1]), 34.39012, 5e-6);
    EXPECT_NEAR(real(r.dryRatio[1]), 0.3439, 5e-5);
    // The first weight gives back the initial moisture content in both bases.
    EXPECT_NEAR(real(r.dryPercent[0]), 34.0, 1e-9);
  }
}

TEST(Calculate, DryWeightGoldens) {
  const struct {
    const char* what;
    std::vector<std::optional<double>> weights;
    std::optional<bool> wetBasis;
    std::optional<double> dryWeight, initMc;
    double expectDry;
    double wet, dry, ratio;  // of the last weight
  } cases[] = {
      {"wet-basis initial moisture", {1607.5}, true, std::nullopt, 34.0, 1060.95, 34.0, 100.0 * 546.55 / 1060.95,
       546.55 / 1060.95},
      {"given dry weight", {1250.0}, false, 1000.0, std::nullopt, 1000.0, 20.0, 25.0, 0.25},
      {"initial moisture 0 is the first weight", {1200.0, 1500.0}, false, std::nullopt, 0.0, 1200.0, 20.0, 25.0,
       0.25},
      {"initial moisture wins over a dry weight", {1200.0, 1500.0}, true, 900.0, 0.0, 1200.0, 20.0, 25.0, 0.25},
  };
  for (const auto& c : cases) {
    const auto r = calculateWaterContent(c.weights, c.wetBasis, c.dryWeight, c.initMc);
    ASSERT_TRUE(r.dryWeight) << c.what;
    EXPECT_NEAR(*r.dryWeight, c.expectDry, 1e-9) << c.what;
    EXPECT_NEAR(real(r.wetPercent.back()), c.wet, 1e-9) << c.what;
    EXPECT_NEAR(real(r.dryPercent.back()), c.dry, 1e-9) << c.what;
    EXPECT_NEAR(real(r.dryRatio.back()), c.ratio, 1e-12) << c.what;
  }
}

TEST(Calculate, WithoutDryWeightEveryCellIsEmptyAndTheLogSaysWhy) {
  // A dry weight of 0 counts as not given.
  for (std::optional<double> dry : {std::optional<double>(), std::optional<double>(0.0)}) {
    testsupport::PrintCapture printed;
    const auto r = calculateWaterContent({1000.0, 1010.0, 1020.0}, true, dry, std::nullopt);
    EXPECT_FALSE(r.dryWeight);
    for (const auto* list : {&r.wetPercent, &r.dryPercent, &r.dryRatio}) {
      ASSERT_EQ(list->size(), 3u);
      for (const auto& cell : *list) EXPECT_TRUE(isText(cell, ""));
    }
    EXPECT_TRUE(printed.saw("Missing dry weight and initial moisture content!"));
  }
}

TEST(Calculate, DivisionsByZeroGiveTheUndefinedCell) {
  // A weight of 0 has no wet-basis content; its dry-basis content is defined.
  auto r = calculateWaterContent({0.0, 2000.0}, false, 1000.0);
  EXPECT_TRUE(isText(r.wetPercent[0], "***"));
  EXPECT_DOUBLE_EQ(real(r.dryPercent[0]), -100.0);
  EXPECT_DOUBLE_EQ(real(r.wetPercent[1]), 50.0);

  // 100 % wet-basis initial moisture derives a dry weight of 0.
  r = calculateWaterContent({1500.0, 1400.0}, true, std::nullopt, 100.0);
  ASSERT_TRUE(r.dryWeight);
  EXPECT_EQ(*r.dryWeight, 0.0);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_DOUBLE_EQ(real(r.wetPercent[i]), 100.0);
    EXPECT_TRUE(isText(r.dryPercent[i], "***"));
    EXPECT_TRUE(isText(r.dryRatio[i], "***"));
  }
  // A dry-basis content of -100 % would divide by zero while it is converted.
  r = calculateWaterContent({1500.0}, false, std::nullopt, -100.0);
  EXPECT_FALSE(r.dryWeight);
  for (const auto* list : {&r.wetPercent, &r.dryPercent, &r.dryRatio})
    for (const auto& cell : *list) EXPECT_TRUE(isText(cell, "***"));
}

TEST(Calculate, MissingWeightsGiveEmptyCells) {
  // No weights: nothing to derive the dry weight from.
  auto r = calculateWaterContent({}, false, std::nullopt, 20.0);
  EXPECT_FALSE(r.dryWeight);
  EXPECT_TRUE(r.wetPercent.empty());
  // A record without a weight keeps its row with empty cells.
  r = calculateWaterContent({1250.0, std::nullopt}, true, 1000.0);
  EXPECT_DOUBLE_EQ(real(r.wetPercent[0]), 20.0);
  EXPECT_TRUE(isText(r.wetPercent[1], ""));
  EXPECT_TRUE(isText(r.dryRatio[1], ""));
  // Without a basis a dry-basis conversion does not happen.
  r = calculateWaterContent({1000.0}, std::nullopt, std::nullopt, 20.0);
  EXPECT_DOUBLE_EQ(*r.dryWeight, 800.0);
}
