#pragma once
// The record grid's own window events. They are posted (queued), so their
// handlers run after the mouse handler that raised them has returned.
#include <string>

#include <wx/event.h>

namespace vellkit {

/// A click on the filter button of a column label.
struct CtxTriggerData {
  int col_order = 0;  ///< display index of the column; the marker column is 0
  int col_id = 0;     ///< the column's id in the record store
  std::string col_label;
};

class CtxTriggerEvent : public wxCommandEvent {
 public:
  CtxTriggerEvent(wxEventType type = wxEVT_NULL, int id = 0) : wxCommandEvent(type, id) {}
  wxEvent* Clone() const override { return new CtxTriggerEvent(*this); }
  CtxTriggerData data;
};

/// One step of a column drag: the dragged column left display index fromCol and now
/// stands at toCol. It is a move (the columns between shift by one), not a swap.
class EventGridMove : public wxCommandEvent {
 public:
  EventGridMove(wxEventType type = wxEVT_NULL, int id = 0) : wxCommandEvent(type, id) {}
  wxEvent* Clone() const override { return new EventGridMove(*this); }
  int fromCol = 0;
  int toCol = 0;
};

/// The end of a drag that moved its column.
class EventGridMoveFinish : public wxCommandEvent {
 public:
  EventGridMoveFinish(wxEventType type = wxEVT_NULL, int id = 0) : wxCommandEvent(type, id) {}
  wxEvent* Clone() const override { return new EventGridMoveFinish(*this); }
};

wxDECLARE_EVENT(EVT_GRID_CONTEXT_TRIGGER, CtxTriggerEvent);
wxDECLARE_EVENT(EVT_GRID_COL_DRAG, EventGridMove);
wxDECLARE_EVENT(EVT_GRID_COL_DRAG_FINISH, EventGridMoveFinish);

}  // namespace vellkit
