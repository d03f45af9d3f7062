#include "model/Calculate.h"

#include <cmath>

#include "toolkit/util/Print.h"

namespace orvath {

using vellkit::CellValue;

namespace {

/// numerator / denominator, or the undefined cell where that is not a finite number.
CellValue quotient(double numerator, double denominator) {
  if (denominator == 0.0) return std::string(kUndefinedCell);
  const double q = numerator / denominator;
  if (!std::isfinite(q)) return std::string(kUndefinedCell);
  return q;
}

void fillAll(WaterContent& out, std::size_t n, const char* text) {
  const std::vector<CellValue> cells(n, CellValue(std::string(text)));
  out.wetPercent = out.dryPercent = out.dryRatio = cells;
}

}  // namespace

WaterContent calculateWaterContent(const std::vector<std::optional<double>>& weights, std::optional<bool> wetBasis,
                                   std::optional<double> dryWeight, std::optional<double> initMcPercent) {
  WaterContent out;
  // The dry weight, when one is known.
  bool known = false;
  double dry = 0.0;
  if (initMcPercent) {
    if (!weights.empty() && weights.front()) {
      double mcWet = *initMcPercent;
      if (mcWet != 0.0 && wetBasis == false) mcWet = 100.0 * mcWet / (100.0 + mcWet);
      const double first = *weights.front();
      dry = first - mcWet * first / 100.0;
      known = true;
    }
  } else if (dryWeight && *dryWeight != 0.0) {
    dry = *dryWeight;
    known = true;
  }
  if (!known) {
    vellkit::print("Missing dry weight and initial moisture content!");
    fillAll(out, weights.size(), "");
    return out;
  }
  if (!std::isfinite(dry)) {
    fillAll(out, weights.size(), kUndefinedCell);
    return out;
  }
  out.dryWeight = dry;
  out.wetPercent.reserve(weights.size());
  out.dryPercent.reserve(weights.size());
  out.dryRatio.reserve(weights.size());
  for (const auto& weight : weights) {
    if (!weight) {
      out.wetPercent.emplace_back(std::string());
      out.dryPercent.emplace_back(std::string());
      out.dryRatio.emplace_back(std::string());
      continue;
    }
    const double w = *weight;
    out.wetPercent.push_back(quotient(100.0 * (w - dry), w));
    out.dryPercent.push_back(quotient(100.0 * (w - dry), dry));
    out.dryRatio.push_back(quotient(w - dry, dry));
  }
  return out;
}

}  // namespace orvath
