#pragma once
// The bordered panel in which the application windows show the chart: it builds
// the canvas with the window's measurement kinds and number format, sets it up
// (drag-pan, grid and legend on, no title, data-extent ranges) and wires the
// context menu, left double clicks and Ctrl + wheel zooming to the window.
#include <any>
#include <functional>
#include <string>

#include <wx/panel.h>

#include "toolkit/plot/PlotCanvas.h"

class wxContextMenuEvent;

namespace vellkit::plot {

/// What the host window offers the pane.
class PlotHost {
 public:
  virtual ~PlotHost() = default;
  virtual void OnPlotContextMenu(wxContextMenuEvent& event) = 0;
  virtual void OnDoubleClick(wxMouseEvent& event) = 0;
  /// Zoom about the event's position (the canvas's lastRightClick holds it too).
  virtual void ZoomIn(wxMouseEvent& event) = 0;
  virtual void ZoomOut(wxMouseEvent& event) = 0;
  /// The host records the canvas as its own plotter.
  virtual void setPlotter(PlotCanvas* canvas) = 0;
};

class PlotPane : public wxPanel {
 public:
  /// `label` is not used. `colour` is the pane's background.
  PlotPane(PlotHost& main, wxWindow* parent, const std::string& colour, const std::string& label,
           std::function<std::string(int)> precFormat, std::any enumTypes, Bus* bus = nullptr);

  PlotHost& maingui;
  PlotCanvas* plotter = nullptr;

 private:
  void onWheel(wxMouseEvent& event);
};

}  // namespace vellkit::plot
