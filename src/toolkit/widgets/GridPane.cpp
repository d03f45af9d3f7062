#include "toolkit/widgets/GridPane.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <wx/dc.h>
#include <wx/dcclient.h>
#include <wx/generic/grideditors.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/sizer.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include "toolkit/app/AssetManager.h"
#include "toolkit/widgets/ImageUtil.h"
#include "toolkit/widgets/JDragger.h"
#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/output/CompliancePdf.h"
#include "toolkit/security/Compliance.h"
#include "toolkit/util/Print.h"

wxDEFINE_EVENT(vellkit::EVT_GRID_CONTEXT_TRIGGER, vellkit::CtxTriggerEvent);
wxDEFINE_EVENT(vellkit::EVT_GRID_COL_DRAG, vellkit::EventGridMove);
wxDEFINE_EVENT(vellkit::EVT_GRID_COL_DRAG_FINISH, vellkit::EventGridMoveFinish);

namespace vellkit {

namespace {

bool contains(const std::vector<int>& list, int value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

/// No error may leave a mouse handler: it is logged and shown.
template <typename Fn>
void guarded(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    print(std::string("Error in the record grid: ") + e.what());
    showerror(_("Error"), e.what());
  }
}

/// Draws one column's label with its sort bullet and filter button or mark.
class LabelRenderer : public wxGridColumnHeaderRendererDefault {
 public:
  LabelRenderer(const CustomGrid* grid, int col) : grid_(grid), col_(col) {}
  void DrawLabel(const wxGrid& grid, wxDC& dc, const wxString& value, const wxRect& rect, int horizAlign,
                 int vertAlign, int textOrientation) const override {
    wxGridColumnHeaderRendererDefault::DrawLabel(grid, dc, value, rect, horizAlign, vertAlign, textOrientation);
    const CustomGrid& g = *grid_;
    const gridrules::SortState sort = g.sortState();
    if (col_ == sort.sortcol) {
      const wxBitmap& bullet = sort.sortdir == "descending" ? g.bulletDown : g.bulletUp;
      if (bullet.IsOk())
        dc.DrawBitmap(bullet, rect.x + (rect.width - bullet.GetWidth()) / 2,
                      rect.y + (rect.height - bullet.GetHeight()) / 2 - 9, true);
    }
    if (!g.filteringEnabled) return;
    const bool onButton = g.hovercol == col_ && g.hoverstate == "hover";
    const wxBitmap* picture = nullptr;
    if (contains(g.checkedCols, col_))
      picture = onButton ? &g.filterButton : &g.filterMark;
    else if (g.hovercol == col_)
      picture = onButton ? &g.filterButton : &g.filterButtonGrey;
    if (picture && picture->IsOk())
      dc.DrawBitmap(*picture, rect.GetRight() - 3 - picture->GetWidth() + 1,
                    rect.y + (rect.height - picture->GetHeight()) / 2, true);
  }

 private:
  const CustomGrid* grid_;
  int col_;
};

/// Gives display columns 0..49 their own label renderer.
class LabelProvider : public wxGridCellAttrProvider {
 public:
  explicit LabelProvider(const CustomGrid* grid) {
    for (int c = 0; c < kCustomLabelColumns; ++c) renderers_.push_back(std::make_unique<LabelRenderer>(grid, c));
  }
  const wxGridColumnHeaderRenderer& GetColumnHeaderRenderer(int col) override {
    if (col >= 0 && col < kCustomLabelColumns) return *renderers_[col];
    return wxGridCellAttrProvider::GetColumnHeaderRenderer(col);
  }

 private:
  std::vector<std::unique_ptr<LabelRenderer>> renderers_;
};

}  // namespace

namespace {

// The grid paints its column labels itself, so they are not in the accessibility
// tree: the label window becomes a column header named "Column Labels" whose
// description holds the labels in the order shown, joined by tabs (the layout of a
// copied row), so screen readers (and tools that read the tree) can tell the columns.
void exposeColumnLabels(wxGrid* grid) {
#ifdef __WXGTK__
  AtkObject* acc = gtk_widget_get_accessible(grid->GetGridColLabelWindow()->GetHandle());
  if (!acc) return;
  std::string labels;
  for (int pos = 0; pos < grid->GetNumberCols(); ++pos)
    labels += (pos ? "\t" : "") + fromWx(grid->GetColLabelValue(grid->GetColAt(pos)));
  atk_object_set_role(acc, ATK_ROLE_TABLE_COLUMN_HEADER);
  atk_object_set_name(acc, "Column Labels");
  atk_object_set_description(acc, labels.c_str());
#else
  (void)grid;
#endif
}

#ifdef __WXGTK__
/// The windows whose areas hold what `window` shows: `window` itself, then each
/// window drawn over part of it (a sibling above it or above one of its
/// ancestors, such as a scrolled window's overlay scroll bars). GDK hands out a
/// window's pending repaint only where no window lies over it.
std::vector<GdkWindow*> windowsShowing(GdkWindow* window) {
  std::vector<GdkWindow*> windows{window};
  int x = 0, y = 0;  // `window`'s origin in the coordinates of the level's parent
  const GdkRectangle area{0, 0, gdk_window_get_width(window), gdk_window_get_height(window)};
  for (GdkWindow* w = window; gdk_window_get_window_type(w) == GDK_WINDOW_CHILD; w = gdk_window_get_parent(w)) {
    int wx = 0, wy = 0;
    gdk_window_get_position(w, &wx, &wy);
    x += wx;
    y += wy;
    for (GList* l = gdk_window_peek_children(gdk_window_get_parent(w)); l && l->data != w; l = l->next) {
      auto* above = static_cast<GdkWindow*>(l->data);
      if (!gdk_window_is_visible(above) || gdk_window_is_input_only(above)) continue;
      GdkRectangle r{0, 0, gdk_window_get_width(above), gdk_window_get_height(above)};
      gdk_window_get_position(above, &r.x, &r.y);
      r.x -= x;
      r.y -= y;
      if (gdk_rectangle_intersect(&r, &area, nullptr)) windows.push_back(above);
    }
  }
  return windows;
}
#endif

/// The grid's text editor. Its hide repaints only what the editor covered and
/// what was waiting to be painted already: GTK, hiding a child, queues a repaint
/// of the whole parent, here every cell in view (some 20 ms for a table window),
/// while the cells under the editor are all that hiding it changes (the grid
/// repaints the edited cell's row itself).
class TextEditor : public wxGridCellTextEditor {
 public:
  using wxGridCellTextEditor::wxGridCellTextEditor;
  wxGridCellEditor* Clone() const override { return new TextEditor(*this); }

  void Show(bool show, wxGridCellAttr* attr = nullptr) override {
#ifdef __WXGTK__
    wxWindow* control = GetWindow();
    wxWindow* cells = control && !show && control->IsShown() ? control->GetParent() : nullptr;
    GdkWindow* window = cells ? cells->GTKGetDrawingWindow() : nullptr;
    if (window && gdk_window_is_viewable(window)) {
      // The area the editor paints, in the cells' window (where GTK draws it).
      GdkRectangle covered;
      gtk_widget_get_clip(control->GetHandle(), &covered);
      // What each window over the cells' area still had to paint, taken aside...
      const std::vector<GdkWindow*> windows = windowsShowing(window);
      std::vector<cairo_region_t*> pending;
      for (GdkWindow* w : windows) pending.push_back(gdk_window_get_update_area(w));
      wxGridCellTextEditor::Show(false, attr);
      // ...stays; what the hide queued there (the whole cells' window) gives way
      // to the area the editor covered.
      for (std::size_t i = 0; i < windows.size(); ++i) {
        if (cairo_region_t* queued = gdk_window_get_update_area(windows[i])) cairo_region_destroy(queued);
        if (pending[i]) {
          gdk_window_invalidate_region(windows[i], pending[i], TRUE);
          cairo_region_destroy(pending[i]);
        }
      }
      gdk_window_invalidate_rect(window, &covered, TRUE);
      return;
    }
#endif
    wxGridCellTextEditor::Show(show, attr);
  }
};

}  // namespace

// ---- CustomGrid ----

CustomGrid::CustomGrid(wxWindow* parent, bool filtering)
    : wxGrid(parent, wxID_ANY, wxDefaultPosition, wxSize(640, 480)), filteringEnabled(filtering) {
  // A text wider than its cell ends in an ellipsis, so a cut text shows as cut.
  SetDefaultCellFitMode(wxGridFitMode::Ellipsize(wxELLIPSIZE_END));
  bulletDown = assetBitmap("bulletdown.png");
  bulletUp = assetBitmap("bulletup.png");
  if (filteringEnabled) {
    filterButton = assetBitmap("arrow_blue.png");
    if (filterButton.IsOk()) filterButtonGrey = wxBitmap(filterButton.ConvertToImage().ConvertToGreyscale());
    filterMark = assetBitmap("checked.png");
    GetGridColLabelWindow()->Bind(wxEVT_MOTION, &CustomGrid::onLabelMotion, this);
    GetGridColLabelWindow()->Bind(wxEVT_LEAVE_WINDOW, &CustomGrid::onLabelLeave, this);
    GetGridColLabelWindow()->Bind(wxEVT_LEFT_DOWN, &CustomGrid::onLabelPress, this);
    GetGridColLabelWindow()->Bind(wxEVT_LEFT_DCLICK, &CustomGrid::onLabelPress, this);
  }
  RegisterDataType(wxGRID_VALUE_STRING, new wxGridCellStringRenderer, new TextEditor);
#ifdef __WXGTK__
  // The cells' window paints the cells of the areas GTK asks for: under GTK its
  // update region is the box around them, and a row with the cell below it, or
  // a row with the strip under an overlay scroll bar, would paint every cell
  // in view. The steps are the grid's own paint's.
  GetGridWindow()->Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxWindow* cells = GetGridWindow();
    wxPaintDC dc(cells);
    wxRegion damaged = cells->GetUpdateRegion();
    if (wxGraphicsContext* gc = dc.GetGraphicsContext()) {
      cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(static_cast<cairo_t*>(gc->GetNativeContext()));
      if (list->status == CAIRO_STATUS_SUCCESS && list->num_rectangles > 0) {
        wxRegion exact;
        for (int i = 0; i < list->num_rectangles; ++i) {
          const cairo_rectangle_t& r = list->rectangles[i];
          const int x = static_cast<int>(std::floor(r.x)), y = static_cast<int>(std::floor(r.y));
          exact.Union(wxRect(x, y, static_cast<int>(std::ceil(r.x + r.width)) - x,
                             static_cast<int>(std::ceil(r.y + r.height)) - y));
        }
        damaged = exact;
      }
      cairo_rectangle_list_destroy(list);
    }
    PrepareDCFor(dc, m_gridWin);
    const wxGridCellCoordsArray exposed = CalcCellsExposed(damaged, m_gridWin);
    DrawGridCellArea(dc, exposed);
    DrawGridSpace(dc, m_gridWin);
    DrawAllGridWindowLines(dc, damaged, m_gridWin);
    DrawHighlight(dc, exposed);
  });
#endif
  // A hidden child of the cells' window is moved with it at each scroll, and GTK
  // refuses (with a critical) each move of a hidden child. A finished edit hides its
  // editor's window, and the save's handlers (the table refilled, its columns fitted)
  // and the cursor's move after Enter scroll at once, while that window is still
  // there. So the editor's window leaves the cells' window the moment it hides, for
  // the grid itself, which no scroll moves (wxGrid puts an editor's window back into
  // the cells' window each time it shows it).
  Bind(wxEVT_GRID_EDITOR_CREATED, [this](wxGridEditorCreatedEvent& e) {
    e.Skip();
    wxWindow* control = e.GetControl();
    control->Bind(wxEVT_SHOW, [this, control](wxShowEvent& s) {
      s.Skip();
      if (!s.IsShown() && control->GetParent() != this) control->Reparent(this);
    });
  });
  // Each paint of the labels shows them as they are: the tree gets them then too.
  GetGridColLabelWindow()->Bind(wxEVT_PAINT, [this](wxPaintEvent& e) {
    exposeColumnLabels(this);
    e.Skip();
  });
  exposeColumnLabels(this);
}

CustomGrid::~CustomGrid() = default;

gridrules::SortState CustomGrid::sortState() const {
  return sortSource ? sortSource() : gridrules::SortState{sortcol, sortdir};
}

int CustomGrid::toGridX(int windowX) const {
  int x = 0, y = 0;
  CalcUnscrolledPosition(windowX, 0, &x, &y);
  return x;
}

gridrules::ColumnSpan CustomGrid::columnAt(int windowX) const {
  const int x = toGridX(windowX);
  gridrules::ColumnSpan span;
  const int col = XToCol(x);
  if (col == wxNOT_FOUND) return span;
  span.col = col;
  span.left = GetColLeft(col);
  span.right = span.left + GetColSize(col) - 1;
  return span;
}

int CustomGrid::filterButtonAt(int windowX) const {
  const gridrules::ColumnSpan span = columnAt(windowX);
  if (span.col <= 0) return -1;
  const int markWidth = filterMark.IsOk() ? filterMark.GetWidth() : gridrules::kFilterMarkWidth;
  return gridrules::inButtonZone(toGridX(windowX), span.right, markWidth) ? span.col : -1;
}

void CustomGrid::onLabelMotion(wxMouseEvent& event) {
  event.Skip();
  const gridrules::ColumnSpan span = columnAt(event.GetX());
  if (span.col == 0) {
    hovercol = -1;
    GetGridColLabelWindow()->Refresh();
    return;
  }
  const int col = span.col > 0 ? span.col : -1;
  const std::string state = col > 0 && filterButtonAt(event.GetX()) == col ? "hover" : "unhover";
  if (col != hovercol || state != hoverstate) {
    hovercol = col;
    hoverstate = state;
    GetGridColLabelWindow()->Refresh();
  }
}

void CustomGrid::onLabelPress(wxMouseEvent& event) {
  // Runs before the grid's own handler of the label window, which reports the
  // click or double-click that LargeGridPane reads this from.
  event.Skip();
  pressedButton = filterButtonAt(event.GetX());
}

void CustomGrid::onLabelLeave(wxMouseEvent& event) {
  event.Skip();
  hovercol = -1;
  GetGridColLabelWindow()->Refresh();
}

void CustomGrid::CheckLabels(const std::vector<std::string>& labels) {
  checkedCols.clear();
  const int cols = GetNumberCols();
  for (int c = 0; c < cols; ++c) {
    const std::string label = fromWx(GetColLabelValue(c));
    if (std::find(labels.begin(), labels.end(), label) != labels.end()) checkedCols.push_back(c);
  }
}

std::vector<std::pair<int, int>> CustomGrid::GetSelection() const {
  std::vector<std::pair<int, int>> cells;
  const wxGridCellCoordsArray selected = GetSelectedCells();
  for (std::size_t i = 0; i < selected.size(); ++i) cells.emplace_back(selected[i].GetRow(), selected[i].GetCol());
  std::vector<int> rows, cols;
  for (int r : GetSelectedRows()) rows.push_back(r);
  for (int c : GetSelectedCols()) cols.push_back(c);
  std::vector<gridrules::CellBlock> blocks;
  const wxGridCellCoordsArray tops = GetSelectionBlockTopLeft();
  const wxGridCellCoordsArray bottoms = GetSelectionBlockBottomRight();
  for (std::size_t i = 0; i < tops.size() && i < bottoms.size(); ++i)
    blocks.push_back({tops[i].GetRow(), tops[i].GetCol(), bottoms[i].GetRow(), bottoms[i].GetCol()});
  auto* self = const_cast<CustomGrid*>(this);
  return gridrules::selectionPairs(cells, rows, cols, blocks, self->GetNumberRows(), self->GetNumberCols());
}

// ---- GridPane ----

void GridPane::SelectVisible() {
  if (!grid_ || grid_->GetNumberRows() == 0) return;
  const wxSize view = grid_->GetGridWindow()->GetClientSize();
  int top = 0, bottom = 0, x = 0;
  grid_->CalcUnscrolledPosition(0, 0, &x, &top);
  grid_->CalcUnscrolledPosition(0, view.y - 1, &x, &bottom);
  int first = grid_->YToRow(top), last = grid_->YToRow(bottom);
  if (first == wxNOT_FOUND) return;
  if (last == wxNOT_FOUND) last = grid_->GetNumberRows() - 1;
  int from = -1, to = -1;
  for (int r = first; r <= last; ++r) {
    if (!grid_->IsVisible(r, 0, true)) continue;
    if (from < 0) from = r;
    to = r;
  }
  if (from >= 0) grid_->SelectBlock(from, 0, to, grid_->GetNumberCols() - 1);
}

// ---- LargeGridPane ----

LargeGridPane::LargeGridPane(wxWindow* parent, bool filteringEnabled, bool dragCols)
    : GridPane(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN | wxTAB_TRAVERSAL),
      CanDragCols(dragCols) {
  data = new TableData();
  grid = new CustomGrid(this, filteringEnabled);
  grid_ = grid;
  grid->SetTable(data, true);
  data->SetAttrProvider(new LabelProvider(grid));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(grid, 1, wxEXPAND);
  SetSizer(sizer);
  grid->Bind(wxEVT_GRID_CELL_LEFT_CLICK, &LargeGridPane::onCellLeftClick, this);
  grid->Bind(wxEVT_GRID_LABEL_LEFT_DCLICK, &LargeGridPane::onLabelDoubleClick, this);
  grid->Bind(wxEVT_GRID_LABEL_LEFT_CLICK, &LargeGridPane::onLabelLeftClick, this);
  grid->GetGridColLabelWindow()->Bind(wxEVT_LEFT_UP, &LargeGridPane::onLabelRelease, this);
  grid->GetGridColLabelWindow()->Bind(wxEVT_LEFT_DOWN, &LargeGridPane::onLabelPress, this);
  grid->Bind(wxEVT_GRID_SELECT_CELL, &LargeGridPane::onCursorMoved, this);
  grid->Bind(wxEVT_KEY_DOWN, &LargeGridPane::onKeyDown, this);
  grid->EnableEditing(false);
  grid->Hide();  // the owner shows it once it has filled the table
  if (dragCols) {
    grid->dragger = std::make_unique<JDragger>(grid);
    gmv = grid->dragger.get();
  }
}

void LargeGridPane::resort() {
  const gridrules::SortState sort = grid->sortState();
  if (SortEntries) SortEntries(sort.sortcol, sort.sortdir);
  grid->GetGridColLabelWindow()->Refresh();
}

void LargeGridPane::RemoveColumnByName(const std::string& label) {
  auto it = std::find(data->colLabels.begin(), data->colLabels.end(), label);
  if (it == data->colLabels.end()) return;
  const int index = static_cast<int>(it - data->colLabels.begin());
  if (index < grid->GetNumberCols()) {
    wxGridTableMessage msg(data, wxGRIDTABLE_NOTIFY_COLS_DELETED, index, 1);
    processShapeMessage(grid, msg);
  }
  grid->ForceRefresh();
}

void LargeGridPane::SavePDF_Part11(const std::string& path) {
  ComplianceReportInput input;
  const int cols = data->GetNumberCols();
  for (int c = 1; c < cols && c < static_cast<int>(data->colLabels.size()); ++c) input.labels.push_back(data->colLabels[c]);
  const int rows = data->GetNumberRows();
  input.rows.reserve(static_cast<std::size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    std::vector<std::string> row;
    for (int c = 1; c <= static_cast<int>(input.labels.size()); ++c) row.push_back(fromWx(data->GetValue(r, c)));
    input.rows.push_back(std::move(row));
  }
  if (GetFilterTexts) input.filterTexts = GetFilterTexts();
  input.footerText = GetFooterText();
  SavePDF(path, input);
}

void LargeGridPane::onCellLeftClick(wxGridEvent& event) {
  if (event.ShiftDown() || event.ControlDown()) {
    event.Skip();  // the grid extends the selection
    return;
  }
  guarded([&] {
    const int row = event.GetRow(), col = event.GetCol();
    grid->EnableEditing(data->isEditableColumn(col));
    grid->SetGridCursor(row, col);
    grid->Refresh();
    if (col == 0) {
      const std::string marker = displayText(data->cellValue(row, 0));
      if (marker == heavyX || marker == emptyBox) {
        data->setCell(row, 0, std::string(marker == heavyX ? emptyBox : heavyX));
        data->ResetView(grid);
        grid->ForceRefresh();
      }
    }
  });
  event.Skip();
}

void LargeGridPane::onCursorMoved(wxGridEvent& event) {
  event.Skip();
  // The keys reach a cell as a click does: wherever the cursor goes, editing
  // follows the column it is in, so F2 or typing opens the editor of an editable
  // cell. An open editor is closed by the grid right after this, and the cell's
  // read-only attribute keeps every other cell out of reach meanwhile.
  if (!grid->IsCellEditControlEnabled()) grid->EnableEditing(data->isEditableColumn(event.GetCol()));
}

void LargeGridPane::onKeyDown(wxKeyEvent& event) {
  // The grid's own Ctrl+C copies the raw cells (the marker column's no-break
  // space among them); the keys copy what Edit > Copy does.
  if (event.GetModifiers() == wxMOD_CONTROL && event.GetKeyCode() == 'C') {
    guarded([&] { data->gridToClipboard(grid, wxGetTopLevelParent(this)); });
    return;
  }
  event.Skip();
}

void LargeGridPane::onLabelLeftClick(wxGridEvent& event) {
  // The grid reports the click on the press. The menu waits for the release: a
  // menu open under a held button closes at its release.
  pressedTrigger.reset();
  const int col = event.GetCol();
  if (col >= 0 && col == grid->pressedButton) {
    CtxTriggerData trigger;
    trigger.col_order = col;
    trigger.col_label = col < static_cast<int>(data->colLabels.size()) ? data->colLabels[col] : "";
    if (const auto id = data->columnIdOf(trigger.col_label)) trigger.col_id = static_cast<int>(*id);
    pressedTrigger = std::move(trigger);
  }
  event.Skip();
}

void LargeGridPane::onLabelRelease(wxMouseEvent& event) {
  event.Skip();
  std::optional<CtxTriggerData> pressed = std::move(pressedTrigger);
  pressedTrigger.reset();
  if (!pressed || grid->filterButtonAt(event.GetX()) != pressed->col_order) return;
  CtxTriggerEvent trigger(EVT_GRID_CONTEXT_TRIGGER, GetId());
  trigger.SetEventObject(this);
  trigger.data = std::move(*pressed);
  wxPostEvent(this, trigger);
}

void LargeGridPane::onLabelPress(wxMouseEvent& event) {
  // Each press starts afresh: the release of an earlier one may have gone to a
  // window that took the pointer meanwhile.
  pressedTrigger.reset();
  event.Skip();
}

void LargeGridPane::onLabelDoubleClick(wxGridEvent& event) {
  const int col = event.GetCol();
  const bool onButton = col >= 0 && col == grid->pressedButton;
  gridrules::SortState state = grid->sortState();
  if (col >= 0 && gridrules::labelDoubleClick(state, col, allowSort, onButton)) {
    if (grid->sortSource) {
      // The owner keeps the sort: it takes the new one with its records.
      guarded([&] {
        if (SortEntries) SortEntries(state.sortcol, state.sortdir);
      });
      grid->GetGridColLabelWindow()->Refresh();
    } else {
      grid->sortcol = state.sortcol;
      grid->sortdir = state.sortdir;
      guarded([&] { resort(); });
    }
  }
  event.Skip();
}

}  // namespace vellkit
