#pragma once
// Computations of the sorption-analyser data that need no window: the moisture
// content of a sample from its weights.
#include <optional>
#include <string>
#include <vector>

#include "toolkit/model/CellValue.h"

namespace orvath {

/// The text of a moisture cell whose value would divide by zero.
inline constexpr const char* kUndefinedCell = "***";

/// Moisture content of each weight. Each cell is a real, the empty text when the
/// dry weight or the weight is unknown, or kUndefinedCell where the value would
/// divide by zero.
struct WaterContent {
  std::optional<double> dryWeight;
  std::vector<vellkit::CellValue> wetPercent;  ///< 100 (w - dry) / w
  std::vector<vellkit::CellValue> dryPercent;  ///< 100 (w - dry) / dry
  std::vector<vellkit::CellValue> dryRatio;    ///< (w - dry) / dry
};

/// `wetBasis` is the test's basis (nothing: none). The dry weight comes from the
/// initial moisture content when one is given (a dry-basis content is first
/// turned into wet basis), else from `dryWeight`; a dry weight of 0 counts as not
/// given. Without either every cell is empty and "Missing dry weight and initial
/// moisture content!" is logged.
WaterContent calculateWaterContent(const std::vector<std::optional<double>>& weights, std::optional<bool> wetBasis,
                                   std::optional<double> dryWeight = std::nullopt,
                                   std::optional<double> initMcPercent = std::nullopt);

}  // namespace orvath
