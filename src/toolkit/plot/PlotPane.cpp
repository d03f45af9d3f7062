/*
 * Builds a panel filled by one chart canvas, gives that canvas its starting settings and registers
 * it with the host. Context menus, double clicks and Ctrl+wheel zooming on the canvas are passed
 * on to the host, which carries them out.
 */
#include "toolkit/plot/PlotPane.h"

#include <wx/sizer.h>

#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/plot/WxPlotDC.h"
#include "toolkit/util/Print.h"

namespace vellkit::plot {

PlotPane::PlotPane(PlotHost& main, wxWindow* parent, const std::string& colour, const std::string& /*label*/,
                   std::function<std::string(int)> precFormat, std::any enumTypes, Bus* bus)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSUNKEN_BORDER), maingui(main) {
  SetBackgroundColour(toWxColour(colour));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  // The pane is the canvas's wx parent and destroys it along with itself, so the raw pointer needs
  // no delete.
  plotter = new PlotCanvas(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "plotCanvas", std::move(enumTypes),
                           std::move(precFormat), bus);
  // Set directly, so no cursor changes and no redraw happen here.
  PlotSettings& s = plotter->settings();
  s.title = false;
  s.enableDrag = true;
  s.enableZoom = false;
  s.grid = GridMode::On;
  s.legend = true;
  s.pointLabel = false;
  plotter->setLogScale({false, false});

  plotter->Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent& e) { maingui.OnPlotContextMenu(e); });
  plotter->canvas->Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent& e) { maingui.OnPlotContextMenu(e); });
  maingui.setPlotter(plotter);
  plotter->canvas->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& e) { maingui.OnDoubleClick(e); });
  plotter->canvas->Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& e) { onWheel(e); });
  sizer->Add(plotter, 1, wxEXPAND);
  SetSizer(sizer);
}

void PlotPane::onWheel(wxMouseEvent& event) {
  if (!event.ControlDown()) return;  // consumed: no zoom and no scrolling
  try {
    wxWindow* focused = wxWindow::FindFocus();
    // Recorded before the host is called, so the wheel position is already in place as the last
    // click when it zooms.
    plotter->core().lastRightClick = Point{double(event.GetX()), double(event.GetY())};
    // A rotation of zero also takes the zoom-out branch.
    if (event.GetWheelRotation() > 0)
      maingui.ZoomIn(event);
    else
      maingui.ZoomOut(event);
    // Gives the keyboard focus back to the window that had it before the zoom; there may have been
    // none.
    if (focused) focused->SetFocus();
  } catch (const std::exception& e) {
    // The error is logged and shown here instead of leaving the event handler, and the event is
    // still skipped afterwards.
    printErr(std::string("chart zoom: ") + e.what());
    showerror("Error", e.what());
  }
  event.Skip();
}

}  // namespace vellkit::plot
