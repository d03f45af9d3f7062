#pragma once
// Moves a column of the record grid by dragging its label sideways, one column per
// step, keeping every width. Each step posts EVT_GRID_COL_DRAG to the grid's parent,
// the end of a drag that moved the column EVT_GRID_COL_DRAG_FINISH.
#include <vector>

#include <wx/cursor.h>
#include <wx/event.h>

#include "toolkit/widgets/GridRules.h"

namespace vellkit {

class CustomGrid;

class JDragger : public wxEvtHandler {
 public:
  /// Puts itself first on the handler chain of the grid's column label window.
  explicit JDragger(CustomGrid* grid);
  ~JDragger() override;
  JDragger(const JDragger&) = delete;
  JDragger& operator=(const JDragger&) = delete;

  const gridrules::DragMachine& state() const { return machine_; }

 private:
  void onPress(wxMouseEvent& event);
  void onMotion(wxMouseEvent& event);
  void onRelease(wxMouseEvent& event);
  void onCaptureLost(wxMouseCaptureLostEvent& event);
  void endDrag();
  void resetMinimalWidths();
  void step(int from, int to);

  CustomGrid* grid_;
  wxWindow* labels_;
  gridrules::DragMachine machine_;
  std::vector<int> sizes_;
  wxCursor cursor_;
  bool captured_ = false;  ///< the capture is ours, not the grid's
};

}  // namespace vellkit
