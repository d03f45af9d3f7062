#pragma once
// A chart surface of a given size whose draws go to a recording target; each draw
// starts a new recording. It keeps the zoom bands it was asked to show and, when
// told it can, the pan frames (the image's plot area moved by an offset, the
// layer by its own) and the layers (each draw's layer a recording of its own).
// Recordings compare call by call.
#include <algorithm>
#include <cmath>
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
    vellkit::plot::IntPoint layerOffset;
  };
  bool movesImages = false;
  std::vector<PanFrame> panFrames;
  bool hasLayers = false;
  vellkit::plot::RecordingDC layer;
  int layers = 0;  ///< layers drawn
  bool layerShown = false;
  vellkit::plot::TextSize canvasSize() const override { return size; }
  vellkit::plot::PlotDC& beginDraw() override {
    dc.reset();
    layer.reset();
    layerShown = false;
    return dc;
  }
  void endDraw() override { ++shown; }
  void showBand(const std::optional<vellkit::plot::IntRect>& band) override { bands.push_back(band); }
  bool showPanned(const vellkit::plot::IntRect& area, vellkit::plot::IntPoint offset,
                  vellkit::plot::IntPoint layerOffset, const std::string&) override {
    if (movesImages) panFrames.push_back({area, offset, layerOffset});
    return movesImages;
  }
  vellkit::plot::PlotDC* beginLayer() override { return hasLayers ? &layer : nullptr; }
  void endLayer() override {
    ++layers;
    layerShown = true;
  }
};

/// Whether two recorded calls draw the same; line points may differ by rounding
/// noise far below a pixel (a line keeps its scaled points while its scale stays).
inline bool sameCall(const vellkit::plot::RecordingDC::Call& x, const vellkit::plot::RecordingDC::Call& y) {
  bool same = x.op == y.op && x.args == y.args && x.text == y.text && x.pen == y.pen && x.brush == y.brush &&
              x.font == y.font && x.textColour == y.textColour && x.rects == y.rects && x.triangles == y.triangles &&
              x.segments == y.segments && x.points == y.points && x.batch.size() == y.batch.size();
  for (std::size_t k = 0; same && k < x.batch.size(); ++k) {
    const auto &p = x.batch[k].points, &q = y.batch[k].points;
    same = x.batch[k].pen == y.batch[k].pen && p.size() == q.size();
    for (std::size_t i = 0; same && i < p.size(); ++i)
      same = std::abs(p[i].x - q[i].x) < 1e-6 && std::abs(p[i].y - q[i].y) < 1e-6;
  }
  return same;
}

/// The first difference between two recordings, or "" when they are the same.
inline std::string firstDifference(const std::vector<vellkit::plot::RecordingDC::Call>& a,
                                   const std::vector<vellkit::plot::RecordingDC::Call>& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (!sameCall(a[i], b[i])) return "call " + std::to_string(i) + ": " + a[i].op + " against " + b[i].op;
  if (a.size() != b.size()) return std::to_string(a.size()) + " calls against " + std::to_string(b.size());
  return "";
}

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
