#include "toolkit/widgets/JDragger.h"

#include <wx/image.h>

#include "toolkit/app/AssetManager.h"
#include "toolkit/widgets/GridEvents.h"
#include "toolkit/widgets/GridPane.h"
#include "toolkit/widgets/ImageUtil.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/util/Print.h"

namespace vellkit {

namespace {

template <typename T>
void moveItem(std::vector<T>& items, int from, int to) {
  const int n = static_cast<int>(items.size());
  if (from < 0 || to < 0 || from >= n || to >= n) return;
  T item = std::move(items[from]);
  items.erase(items.begin() + from);
  items.insert(items.begin() + to, std::move(item));
}

}  // namespace

JDragger::JDragger(CustomGrid* grid) : grid_(grid), labels_(grid->GetGridColLabelWindow()) {
  try {
    ensureImageHandlers();
    wxImage image(toWx(getResource("", "arrows_left_right.cur")), wxBITMAP_TYPE_CUR);
    if (image.IsOk()) cursor_ = wxCursor(image);
  } catch (const std::exception& e) {
    print(std::string("Cannot load the drag cursor: ") + e.what());
  }
  if (!cursor_.IsOk()) cursor_ = wxCursor(wxCURSOR_SIZEWE);
  Bind(wxEVT_LEFT_DOWN, &JDragger::onPress, this);
  Bind(wxEVT_MOTION, &JDragger::onMotion, this);
  Bind(wxEVT_LEFT_UP, &JDragger::onRelease, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &JDragger::onCaptureLost, this);
  labels_->PushEventHandler(this);
}

JDragger::~JDragger() { labels_->RemoveEventHandler(this); }

void JDragger::resetMinimalWidths() {
  if (sizes_.empty()) return;
  const int cols = grid_->GetNumberCols();
  for (int c = 0; c < cols; ++c) grid_->SetColMinimalWidth(c, grid_->GetColMinimalAcceptableWidth());
}

void JDragger::onPress(wxMouseEvent& event) {
  const int x = grid_->toGridX(event.GetX());
  const gridrules::ColumnSpan under = grid_->columnAt(event.GetX());
  const int mark = grid_->filterMark.IsOk() ? grid_->filterMark.GetWidth() : gridrules::kFilterMarkWidth;
  if (!machine_.press(x, under, mark)) {
    resetMinimalWidths();
    event.Skip();  // a label click, the filter button or a resize
    return;
  }
  // No column may change its width while the drag lasts.
  sizes_.clear();
  const int cols = grid_->GetNumberCols();
  for (int c = 0; c < cols; ++c) {
    sizes_.push_back(grid_->GetColSize(c));
    grid_->SetColMinimalWidth(c, sizes_.back());
  }
  labels_->SetCursor(cursor_);
  if (!labels_->HasCapture()) {
    labels_->CaptureMouse();
    captured_ = true;
  }
}

void JDragger::onMotion(wxMouseEvent& event) {
  if (!machine_.dragging) {
    event.Skip();
    return;
  }
  const int x = grid_->toGridX(event.GetX());
  const gridrules::ColumnSpan under = grid_->columnAt(event.GetX());
  const int width = grid_->GetColSize(machine_.DropCol);
  if (auto s = machine_.motion(x, under, width)) step(s->from, s->to);
}

void JDragger::step(int from, int to) {
  TableData* table = grid_->table();
  moveItem(table->identifiers(), from, to);
  moveItem(sizes_, from, to);
  grid_->BeginBatch();
  wxGridTableMessage inserted(table, wxGRIDTABLE_NOTIFY_COLS_INSERTED, to, 1);
  processShapeMessage(grid_, inserted);
  wxGridTableMessage deleted(table, wxGRIDTABLE_NOTIFY_COLS_DELETED, from, 1);
  processShapeMessage(grid_, deleted);
  for (int c = 0; c < static_cast<int>(sizes_.size()) && c < grid_->GetNumberCols(); ++c) {
    grid_->SetColSize(c, sizes_[c]);
    grid_->SetColMinimalWidth(c, sizes_[c]);
  }
  grid_->EndBatch();

  EventGridMove move(EVT_GRID_COL_DRAG, grid_->GetId());
  move.SetEventObject(grid_);
  move.fromCol = from;
  move.toCol = to;
  wxPostEvent(grid_->GetParent(), move);
  grid_->SelectCol(to);
  // The marks move with the same permutation as the labels, so a jump over several
  // columns keeps every column's filter mark and editable flag.
  gridrules::moveMarks(grid_->checkedCols, from, to);
  gridrules::moveMarks(table->editableList, from, to);
  grid_->hovercol = gridrules::movedIndex(grid_->hovercol, from, to);
}

void JDragger::endDrag() {
  resetMinimalWidths();
  if (captured_ && labels_->HasCapture()) labels_->ReleaseMouse();
  captured_ = false;
  labels_->SetCursor(wxNullCursor);
}

void JDragger::onRelease(wxMouseEvent& event) {
  const bool wasDragging = machine_.dragging;
  const bool moved = machine_.release();
  endDrag();
  // The grid never saw the press of a drag, so it gets no release either.
  if (!wasDragging) event.Skip();
  if (moved) {
    EventGridMoveFinish finish(EVT_GRID_COL_DRAG_FINISH, grid_->GetId());
    finish.SetEventObject(grid_);
    wxPostEvent(grid_->GetParent(), finish);
  }
}

void JDragger::onCaptureLost(wxMouseCaptureLostEvent& event) {
  // After a press that is no drag the grid holds the pointer itself, and a
  // window that takes the pointer meanwhile (a menu, a dialog) ends that hold:
  // the grid must hear of the loss as well, or it later lets go of a pointer it
  // no longer holds.
  event.Skip();
  captured_ = false;
  const bool moved = machine_.release();
  resetMinimalWidths();
  labels_->SetCursor(wxNullCursor);
  if (moved) {
    EventGridMoveFinish finish(EVT_GRID_COL_DRAG_FINISH, grid_->GetId());
    finish.SetEventObject(grid_);
    wxPostEvent(grid_->GetParent(), finish);
  }
}

}  // namespace vellkit
