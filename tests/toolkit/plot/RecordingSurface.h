#pragma once
// A chart surface of a given size whose draws go to a recording target; each draw
// starts a new recording. It keeps the zoom bands it was asked to show and, when
// told it can, the pan frames (the image's plot area moved by an offset).
#include <optional>
#include <string>
#include <vector>

#include "toolkit/plot/PlotCanvasCore.h"
#include "toolkit/plot/RecordingDC.h"

namespace plottest {

class RecordingSurface : public vellkit::plot::ChartSurface {
 public:
  vellkit::plot::TextSize size{800, 600};
  vellkit::plot::RecordingDC dc;
  int shown = 0;
  std::vector<std::optional<vellkit::plot::IntRect>> bands;
  struct PanFrame {
    vellkit::plot::IntRect area;
    vellkit::plot::IntPoint offset;
  };
  bool movesImages = false;
  std::vector<PanFrame> panFrames;
  vellkit::plot::TextSize canvasSize() const override { return size; }
  vellkit::plot::PlotDC& beginDraw() override {
    dc.reset();
    return dc;
  }
  void endDraw() override { ++shown; }
  void showBand(const std::optional<vellkit::plot::IntRect>& band) override { bands.push_back(band); }
  bool showPanned(const vellkit::plot::IntRect& area, vellkit::plot::IntPoint offset, const std::string&) override {
    if (movesImages) panFrames.push_back({area, offset});
    return movesImages;
  }
};

/// A chart as the plot pane sets it up (grid and legend on, no title, ranges of
/// the data's extent), with a numeric x axis, and nothing drawn yet.
inline void setUpAsThePane(vellkit::plot::PlotCanvasCore& core) {
  core.settings.grid = vellkit::plot::GridMode::On;
  core.settings.legend = true;
  core.settings.title = false;
  core.settings.xSpec = std::string("min");
  core.settings.ySpec = std::string("min");
  core.xAxisType = "Water Activity";
  core.reset();
}

}  // namespace plottest
