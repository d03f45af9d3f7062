// The record grid: label button zone, sort, selection and drag rules as tables,
// then a real pane driven with the pointer.
#include <gtk/gtk.h>

#include <map>
#include <set>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/frame.h>
#include <wx/menu.h>

#include "support/TestEnv.h"
#include "support/gui/UiDriver.h"
#include "toolkit/output/PdfReaders.h"
#include "toolkit/widgets/GridPane.h"
#include "toolkit/widgets/GridRules.h"
#include "toolkit/widgets/JDragger.h"
#include "toolkit/widgets/WxText.h"

namespace gr = vellkit::gridrules;
using vellkit::TableData;

TEST(GridRules, FilterButtonZoneAtTheLabelsRightEdge) {
  struct Case {
    int x;
    bool inside;
  };
  // A label whose last pixel is 199: the zone runs from 180 to 196.
  for (const Case& c : {Case{179, false}, Case{180, true}, Case{190, true}, Case{196, true}, Case{197, false},
                        Case{199, false}, Case{100, false}}) {
    EXPECT_EQ(gr::inButtonZone(c.x, 199), c.inside) << c.x;
  }
}

TEST(GridRules, DoubleClickSortStates) {
  struct Case {
    gr::SortState before;
    int col;
    bool allowSort, onButton;
    bool resort;
    gr::SortState after;
  };
  const Case cases[] = {
      {{2, "ascending"}, 2, true, false, true, {2, "descending"}},   // same column flips
      {{2, "descending"}, 2, true, false, true, {2, "ascending"}},
      {{2, "descending"}, 5, true, false, true, {5, "ascending"}},   // a new column starts ascending
      {{2, "ascending"}, 2, true, true, false, {2, "ascending"}},    // on the filter button: nothing
      {{-1, "ascending"}, 3, false, false, false, {-1, "ascending"}},  // before the first fill
  };
  for (const Case& c : cases) {
    gr::SortState s = c.before;
    EXPECT_EQ(gr::labelDoubleClick(s, c.col, c.allowSort, c.onButton), c.resort) << c.col;
    EXPECT_EQ(s, c.after) << c.col;
  }
}

TEST(GridRules, SelectionCoversRowsColumnsBlocksAndCellsOnce) {
  using Pairs = std::vector<std::pair<int, int>>;
  struct Case {
    const char* what;
    Pairs cells;
    std::vector<int> rows, cols;
    std::vector<gr::CellBlock> blocks;
    Pairs expected;
  };
  const Case cases[] = {
      {"nothing", {}, {}, {}, {}, {}},
      {"whole row: one pair per column, in order", {}, {1}, {}, {}, {{1, 0}, {1, 1}, {1, 2}}},
      {"whole column: one pair per row", {}, {}, {2}, {}, {{0, 2}, {1, 2}}},
      {"overlaps counted once, sorted", {{1, 1}, {0, 2}}, {}, {1}, {{{0, 1, 1, 1}}}, {{0, 1}, {0, 2}, {1, 1}}},
      {"row and column", {}, {0}, {0}, {}, {{0, 0}, {0, 1}, {0, 2}, {1, 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(gr::selectionPairs(c.cells, c.rows, c.cols, c.blocks, 2, 3), c.expected) << c.what;
}

TEST(GridRules, SelectionBlocksFollowAChangeOfTheGridsShape) {
  using B = gr::CellBlock;
  struct Case {
    const char* what;
    std::vector<B> blocks;
    gr::ShapeChange change;
    std::vector<B> expected;
  };
  const Case cases[] = {
      {"the whole table, the last rows deleted", {{0, 0, 9, 6}}, {true, 10, 4, -6}, {{0, 0, 3, 6}}},
      {"the whole table, two columns deleted", {{0, 0, 9, 6}}, {false, 7, 5, -2}, {{0, 0, 9, 4}}},
      {"a whole column, rows appended: still whole", {{0, 2, 9, 2}}, {true, 10, 10, 5}, {{0, 2, 14, 2}}},
      {"a block reaching into the deleted rows is cut", {{2, 1, 6, 3}}, {true, 10, 5, -5}, {{2, 1, 4, 3}}},
      {"a block inside the deleted rows goes", {{6, 1, 8, 3}}, {true, 10, 5, -5}, {}},
      {"a block after the deleted rows moves up", {{7, 1, 8, 3}}, {true, 10, 2, -3}, {{4, 1, 5, 3}}},
      {"a block over the deleted middle shrinks", {{1, 0, 8, 0}}, {true, 10, 3, -4}, {{1, 0, 4, 0}}},
      {"a column after an inserted one moves right", {{0, 3, 4, 3}, {1, 1, 1, 1}}, {false, 6, 2, 1},
       {{0, 4, 4, 4}, {1, 1, 1, 1}}},
      {"every row deleted: nothing stays", {{0, 0, 3, 3}, {1, 2, 1, 2}}, {true, 4, 0, -4}, {}},
      {"a cell in a deleted column goes, one left of it stays", {{1, 5, 1, 5}, {2, 1, 2, 1}}, {false, 7, 5, -2},
       {{2, 1, 2, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(gr::blocksAfterChange(c.blocks, c.change), c.expected) << c.what;
}

TEST(GridRules, MarksFollowAMovedColumn) {
  struct Case {
    std::vector<int> marks;
    int from, to;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {{2, 3}, 2, 3, {3, 2}},            // one step: a move is a swap
      {{1, 2, 3, 4, 5}, 1, 4, {4, 1, 2, 3, 5}},  // a jump of three shifts the columns between
      {{1, 2, 3, 4, 5}, 4, 1, {2, 3, 4, 1, 5}},
      {{6}, 1, 4, {6}},
  };
  for (const Case& c : cases) {
    std::vector<int> m = c.marks;
    gr::moveMarks(m, c.from, c.to);
    EXPECT_EQ(m, c.expected) << c.from << "->" << c.to;
  }
}

TEST(GridRules, DragMachine) {
  // Columns 100 px wide: column n spans [100n, 100n + 99].
  auto span = [](int col) { return gr::ColumnSpan{col, 100 * col, 100 * col + 99}; };
  struct PressCase {
    int x, col;
    bool starts;
  };
  for (const PressCase& c : {PressCase{50, 0, false},     // the marker column
                             PressCase{101, 1, false},    // less than 2 px right of the left edge
                             PressCase{102, 1, true},
                             PressCase{180, 1, true},     // last pixel before the button zone
                             PressCase{181, 1, false},    // filter button and resize border
                             PressCase{50, -1, false}}) {
    gr::DragMachine m;
    EXPECT_EQ(m.press(c.x, span(c.col)), c.starts) << c.x;
    EXPECT_EQ(m.dragging, c.starts);
  }

  gr::DragMachine m;
  ASSERT_TRUE(m.press(250, span(2)));
  EXPECT_EQ(m.motion(251, span(2), 100), std::nullopt);  // one pixel of jitter
  EXPECT_EQ(m.lastX, 250);
  EXPECT_EQ(m.motion(300, span(3), 100), (gr::DragMachine::Step{2, 3}));
  EXPECT_EQ(m.motion(350, span(3), 100), std::nullopt);  // still over the column it reached
  EXPECT_EQ(m.motion(400, span(4), 100), (gr::DragMachine::Step{3, 4}));
  EXPECT_TRUE(m.release());
  EXPECT_FALSE(m.release());  // a later release ends no drag

  ASSERT_TRUE(m.press(250, span(2)));
  EXPECT_EQ(m.motion(150, span(1), 100), (gr::DragMachine::Step{2, 1}));
  EXPECT_EQ(m.motion(50, span(0), 100), std::nullopt);  // never onto the marker column
  EXPECT_EQ(m.motion(250, span(2), 100), (gr::DragMachine::Step{1, 2}));
  EXPECT_FALSE(m.release());  // back where it started: no finish
  EXPECT_EQ(m.motion(500, span(5), 100), std::nullopt);  // no drag in progress

  ASSERT_TRUE(m.press(150, span(1)));
  EXPECT_EQ(m.motion(550, span(5), 100), (gr::DragMachine::Step{1, 5}));  // a fast jump
  EXPECT_TRUE(m.release());
}

namespace {

const std::vector<std::string> kLabels = {"", "Id", "Date Time", "Annotation", "aw", "Note", "Extra"};

/// A frame holding a pane with filters and dragging, filled as an owner fills it.
struct PaneFrame {
  wxFrame* frame;
  vellkit::LargeGridPane* pane;
  std::vector<std::pair<int, int>> moves;
  int finishes = 0;
  std::vector<vellkit::CtxTriggerData> triggers;
  std::vector<std::pair<int, std::string>> sorts;
  std::map<std::string, int> widths;

  explicit PaneFrame(wxSize size = wxSize(760, 260), wxPoint at = wxPoint(100, 100)) {
    frame = new wxFrame(nullptr, wxID_ANY, "grid pane", at, size);
    pane = new vellkit::LargeGridPane(frame, true, true);
    std::vector<TableData::Row> rows;
    for (int r = 0; r < 5; ++r) {
      rows.push_back({std::string(vellkit::emptyBox), std::int64_t{r + 1}, std::string("15/Jan/2024 10:0" + std::to_string(r)),
                      std::string("note \xc3\xa8"), 0.5 + r / 10.0, std::string("n"), std::string("x")});
    }
    TableData* t = pane->data;
    t->updateTable(std::move(rows), kLabels);
    t->colMapOrder.emplace();
    t->colMapId.emplace();
    for (int i = 0; i < static_cast<int>(kLabels.size()); ++i) {
      (*t->colMapOrder)[kLabels[i]] = i;
      (*t->colMapId)[kLabels[i]] = i == 0 ? 0 : 100 + i;
    }
    t->ResetView(pane->grid);
    pane->grid->SetRowLabelSize(0);
    for (int c = 0; c < static_cast<int>(kLabels.size()); ++c) {
      pane->grid->SetColSize(c, c == 0 ? 30 : 90 + 4 * c);
      widths[kLabels[c]] = pane->grid->GetColSize(c);
    }
    pane->grid->Show();
    pane->Layout();
    pane->Bind(vellkit::EVT_GRID_COL_DRAG, [this](vellkit::EventGridMove& e) { moves.emplace_back(e.fromCol, e.toCol); });
    pane->Bind(vellkit::EVT_GRID_COL_DRAG_FINISH, [this](vellkit::EventGridMoveFinish&) { ++finishes; });
    pane->Bind(vellkit::EVT_GRID_CONTEXT_TRIGGER, [this](vellkit::CtxTriggerEvent& e) { triggers.push_back(e.data); });
    pane->SortEntries = [this](int col, const std::string& dir) { sorts.emplace_back(col, dir); };
    testsupport::showAndSettle(frame);
  }
  ~PaneFrame() { frame->Destroy(); }

  vellkit::CustomGrid* grid() { return pane->grid; }
  wxWindow* labels() { return pane->grid->GetGridColLabelWindow(); }
  /// A point on the label of `col` at `fromRight` pixels left of its last pixel
  /// (window coordinates, scrolling counted in).
  wxPoint onLabel(int col, int fromRight) {
    const int right = grid()->CellToRect(0, col).GetRight();
    int x = 0, y = 0;
    grid()->CalcScrolledPosition(right - fromRight, 0, &x, &y);
    return wxPoint(x, grid()->GetColLabelSize() / 2);
  }
  wxPoint labelMiddle(int col) { return onLabel(col, grid()->GetColSize(col) / 2); }
  wxPoint inCell(int row, int col) {
    wxRect r = grid()->CellToRect(row, col);
    int x = 0, y = 0;
    grid()->CalcScrolledPosition(r.x + r.width / 2, r.y + r.height / 2, &x, &y);
    return wxPoint(x, y);
  }
  std::string label(int col) { return vellkit::fromWx(grid()->GetColLabelValue(col)); }
};

}  // namespace

TEST(GridPane, FilterButtonsFollowThePointerAndReportTheirColumn) {
  PaneFrame f;
  f.grid()->CheckLabels({"aw"});
  EXPECT_EQ(f.grid()->checkedCols, std::vector<int>{4});
  testsupport::pointAt(f.labels(), f.labelMiddle(2));
  EXPECT_EQ(f.grid()->hovercol, 2);
  EXPECT_EQ(f.grid()->hoverstate, "unhover");
  testsupport::pointAt(f.labels(), f.onLabel(3, 8));
  EXPECT_EQ(f.grid()->hovercol, 3);
  EXPECT_EQ(f.grid()->hoverstate, "hover");
  testsupport::snapshot(f.frame, "gridpane-hover");
  testsupport::pointAt(f.labels(), f.labelMiddle(0));  // the marker column has no button
  EXPECT_EQ(f.grid()->hovercol, -1);

  testsupport::clickAt(f.labels(), f.onLabel(3, 8));
  testsupport::clickAt(f.labels(), f.labelMiddle(5));  // not on a button: no report
  ASSERT_EQ(f.triggers.size(), 1u);
  EXPECT_EQ(f.triggers[0].col_order, 3);
  EXPECT_EQ(f.triggers[0].col_id, 103);
  EXPECT_EQ(f.triggers[0].col_label, "Annotation");
}

namespace {

// The pointer jumps: it is put at `at` while the frame is away, so the label strip
// sees no motion before the press there (as with a tap, or a motion GTK dropped).
void pressWithoutMotion(PaneFrame& f, wxPoint at) {
  f.frame->Hide();
  testsupport::settleEvents();
  testsupport::pointAt(f.labels(), at, testsupport::MotionSeen::Maybe);
  testsupport::showAndSettle(f.frame);
  testsupport::mouseDown();
  testsupport::mouseUp();
}

}  // namespace

TEST(GridPane, APressOpensTheFilterMenuFromWhereItLands) {
  struct Case {
    const char* what;
    int col;
    bool onButton;  ///< the press lands on the filter button, else the label's middle
  };
  const Case cases[] = {
      {"on the button", 3, true},
      {"on the same label, away from the button", 3, false},
      {"on another label", 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PaneFrame f;
    pressWithoutMotion(f, c.onButton ? f.onLabel(c.col, 8) : f.labelMiddle(c.col));
    ASSERT_FALSE(f.grid()->hovercol == c.col && f.grid()->hoverstate == "hover")
        << "the label strip saw a motion over the button before the press";
    if (c.onButton) {
      ASSERT_TRUE(testsupport::pumpUntil([&] { return !f.triggers.empty(); })) << "no menu for the button";
      EXPECT_EQ(f.triggers[0].col_order, c.col);
      EXPECT_EQ(f.triggers[0].col_label, "Annotation");
      // The press goes on to the grid, which chooses the column as for any label click.
      const wxArrayInt selected = f.grid()->GetSelectedCols();
      EXPECT_TRUE(selected.size() == 1 && selected[0] == c.col);
    } else {
      EXPECT_TRUE(f.triggers.empty());
    }
  }
}

namespace {

/// Whether a popup menu holds the pointer and keys now.
bool menuOpen() {
  GtkWidget* grab = gtk_grab_get_current();
  return grab && GTK_IS_MENU(grab);
}

/// Opens a popup menu over the pane and keeps it until it is closed.
void popupOver(PaneFrame& f) {
  wxMenu menu;
  menu.Append(wxID_ANY, "Filters...");
  f.pane->PopupMenu(&menu);
}

}  // namespace

// A hand's click holds the button for a moment. A menu opened on the press
// closed again at the release, before it could be used; it opens at the release.
TEST(GridPane, TheFilterButtonsMenuOpensAtTheReleaseAndStaysOpen) {
  PaneFrame f;
  f.pane->Bind(vellkit::EVT_GRID_CONTEXT_TRIGGER, [&](vellkit::CtxTriggerEvent& e) {
    e.Skip();
    popupOver(f);
  });
  testsupport::pointAt(f.labels(), f.onLabel(3, 8));
  ASSERT_EQ(f.grid()->hoverstate, "hover");
  // The button is let go once the press is handled; a menu that opens before
  // then gets the release from its own loop, as a hand's release reaches it.
  bool released = false, openedHeld = false, openAfterRelease = false;
  auto release = [&] {
    if (released) return;
    released = true;
    testsupport::mouseUp();
  };
  testsupport::KeysForNextMenu closes({WXK_ESCAPE}, [&] {
    openedHeld = !released;
    release();
    openAfterRelease = menuOpen();
  });
  testsupport::mouseDown();
  release();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return closes.pressed(); })) << "no menu opened";
  EXPECT_FALSE(openedHeld) << "the menu opened under the held button";
  EXPECT_TRUE(openAfterRelease) << "the menu closed at the release";
  ASSERT_TRUE(testsupport::pumpUntil([] { return !menuOpen(); })) << "Escape did not close the menu";
  ASSERT_EQ(f.triggers.size(), 1u);
  EXPECT_EQ(f.triggers[0].col_label, "Annotation");
  const wxArrayInt selected = f.grid()->GetSelectedCols();
  EXPECT_TRUE(selected.size() == 1 && selected[0] == 3);

  // A press on the button whose release lands elsewhere opens nothing (a menu
  // that opened would be closed by Escape, and counted).
  testsupport::KeysForNextMenu strayMenu({WXK_ESCAPE});
  testsupport::pointAt(f.labels(), f.onLabel(3, 8));
  testsupport::mouseDown();
  testsupport::pointAt(f.labels(), f.labelMiddle(3), testsupport::MotionSeen::Maybe);
  testsupport::mouseUp();
  testsupport::settleEvents();
  EXPECT_FALSE(strayMenu.pressed());
  EXPECT_EQ(f.triggers.size(), 1u);
}

// After a press that is no drag (here on a filter button), the grid holds the
// pointer until the release. A window that takes the pointer meanwhile (a menu
// here) must end that hold in the grid as well: left thinking it held the
// pointer, the grid let go of a pointer it no longer had (a wxWidgets assertion)
// once the pointer left the label strip. The button's own menu does not follow.
TEST(GridPane, AMenuThatTakesThePointerDuringALabelsPressEndsTheGridsHold) {
  PaneFrame f;
  bool opened = false;
  f.labels()->Bind(wxEVT_LEFT_DOWN, [&](wxMouseEvent& e) {
    e.Skip();
    if (opened) return;
    opened = true;
    f.pane->CallAfter([&] { popupOver(f); });
  });
  testsupport::pointAt(f.labels(), f.onLabel(5, 8));
  testsupport::KeysForNextMenu closes({}, [] { testsupport::mouseUp(); });  // the release closes it
  testsupport::mouseDown();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return closes.pressed(); })) << "no menu opened on the press";
  ASSERT_TRUE(testsupport::pumpUntil([] { return !menuOpen(); })) << "the menu did not close";
  EXPECT_FALSE(f.labels()->HasCapture());
  testsupport::settleEvents();
  EXPECT_TRUE(f.triggers.empty()) << "the button's menu opened after another took its release";

  testsupport::pointAt(f.grid()->GetGridWindow(), f.inCell(2, 5));
  testsupport::pointAt(f.labels(), f.labelMiddle(2));
  testsupport::pointAt(f.grid()->GetGridWindow(), f.inCell(3, 2));
  // The pointer passing over with no button held chooses nothing more.
  const wxArrayInt selected = f.grid()->GetSelectedCols();
  EXPECT_TRUE(selected.size() == 1 && selected[0] == 5) << "columns chosen: " << selected.size();
  EXPECT_FALSE(f.labels()->HasCapture());
}

TEST(GridPane, DoubleClickSortsOnceAllowed) {
  PaneFrame f;
  testsupport::doubleClickAt(f.labels(), f.labelMiddle(2));
  EXPECT_TRUE(f.sorts.empty());  // before the first fill
  f.pane->allowSort = true;
  for (wxPoint at : {f.labelMiddle(2), f.labelMiddle(2), f.labelMiddle(4), f.onLabel(4, 8) /* filter button */}) {
    // Separate double-clicks, not one long run of clicks: GTK takes a press up to
    // twice its double-click time (2 x 400 ms) after a double-click for a triple click.
    testsupport::settle(900);
    testsupport::doubleClickAt(f.labels(), at);
  }
  const std::vector<std::pair<int, std::string>> expected = {
      {2, "ascending"}, {2, "descending"}, {4, "ascending"}};
  EXPECT_EQ(f.sorts, expected);
  EXPECT_EQ(f.grid()->sortcol, 4);
  EXPECT_TRUE(f.moves.empty());
  EXPECT_EQ(f.finishes, 0);  // the presses of the double-clicks moved nothing
  testsupport::snapshot(f.frame, "gridpane-sorted");
}

// An owner that keeps the sort with its records: a double-click starts from the
// owner's sort and hands it the new one, the grid keeps none of its own, and a
// resort asks for the owner's sort.
TEST(GridPane, AnOwnerThatKeepsTheSortGetsEachNewOneAndTheGridKeepsNone) {
  PaneFrame f;
  f.pane->allowSort = true;
  // Shared with the grid's callbacks: the frame is destroyed only after the test
  // has ended, and paints its labels until then.
  auto owned = std::make_shared<vellkit::gridrules::SortState>(vellkit::gridrules::SortState{3, "descending"});
  f.grid()->sortSource = [owned] { return *owned; };
  f.pane->SortEntries = [&f, owned](int col, const std::string& dir) {
    f.sorts.emplace_back(col, dir);
    *owned = {col, dir};
  };
  for (int col : {3, 3, 5}) {
    testsupport::settle(900);  // separate double-clicks, as above
    testsupport::doubleClickAt(f.labels(), f.labelMiddle(col));
  }
  const std::vector<std::pair<int, std::string>> expected = {{3, "ascending"}, {3, "descending"}, {5, "ascending"}};
  EXPECT_EQ(f.sorts, expected);
  EXPECT_EQ(f.grid()->sortcol, -1) << "the grid keeps no sort of its own";
  EXPECT_EQ(f.grid()->sortState(), (vellkit::gridrules::SortState{5, "ascending"}));
  f.pane->resort();
  EXPECT_EQ(f.sorts.back(), (std::pair<int, std::string>{5, "ascending"}));
}

TEST(GridPane, ClicksToggleMarkersAndDecideEditing) {
  PaneFrame f;
  f.pane->editableList() = {4};
  auto marker = [&](int row) { return vellkit::fromWx(f.grid()->GetCellValue(row, 0)); };
  testsupport::clickAt(f.grid()->GetGridWindow(), f.inCell(1, 0));
  EXPECT_EQ(marker(1), vellkit::heavyX);
  // A gap between the two clicks, longer than GTK's double-click time (400 ms),
  // so that the second is a click of its own and not a double-click.
  testsupport::settle(600);
  testsupport::clickAt(f.grid()->GetGridWindow(), f.inCell(1, 0));
  EXPECT_EQ(marker(1), vellkit::emptyBox);
  testsupport::clickAt(f.grid()->GetGridWindow(), f.inCell(2, 0), wxMOD_CONTROL);
  testsupport::clickAt(f.grid()->GetGridWindow(), f.inCell(3, 0), wxMOD_SHIFT);
  EXPECT_EQ(marker(2), vellkit::emptyBox);  // Ctrl and Shift only select
  EXPECT_EQ(marker(3), vellkit::emptyBox);
  EXPECT_FALSE(f.grid()->GetSelection().empty());

  struct Case {
    int col;
    bool editable;
  };
  for (const Case& c : {Case{3, true} /* Annotation */, Case{2, false}, Case{4, true} /* listed */, Case{5, false}}) {
    testsupport::clickAt(f.grid()->GetGridWindow(), f.inCell(0, c.col));
    EXPECT_EQ(f.grid()->IsEditable(), c.editable) << f.label(c.col);
  }
  f.grid()->ClearSelection();
  f.grid()->SelectRow(2);
  const auto pairs = f.grid()->GetSelection();
  ASSERT_EQ(pairs.size(), kLabels.size());
  EXPECT_EQ(pairs.front(), std::make_pair(2, 0));
  EXPECT_EQ(pairs.back(), std::make_pair(2, 6));
}

TEST(GridPane, DraggedLabelsMoveTheirColumnsWidthsAndMarks) {
  PaneFrame f;
  f.grid()->CheckLabels({"Date Time", "aw"});
  f.pane->editableList() = {3};
  const std::string dateValue = vellkit::fromWx(f.grid()->GetCellValue(0, 2));
  testsupport::dragFromTo(f.labels(), f.labelMiddle(2), f.labelMiddle(4), 10);
  const std::vector<std::pair<int, int>> twoSteps = {{2, 3}, {3, 4}};
  EXPECT_EQ(f.moves, twoSteps);
  EXPECT_EQ(f.finishes, 1);
  EXPECT_EQ(f.label(4), "Date Time");
  EXPECT_EQ(f.label(2), "Annotation");
  EXPECT_EQ(vellkit::fromWx(f.grid()->GetCellValue(0, 4)), dateValue);  // values follow through the order map
  for (int c = 0; c < static_cast<int>(kLabels.size()); ++c) EXPECT_EQ(f.grid()->GetColSize(c), f.widths[f.label(c)]) << f.label(c);
  auto labelsOf = [&](const std::vector<int>& cols) {
    std::vector<std::string> out;
    for (int c : cols) out.push_back(f.label(c));
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(labelsOf(f.grid()->checkedCols), (std::vector<std::string>{"Date Time", "aw"}));
  EXPECT_EQ(labelsOf(f.pane->editableList()), std::vector<std::string>{"Annotation"});
  testsupport::snapshot(f.frame, "gridpane-dragged");
  // The painted labels are in the accessibility tree, in the order shown after the drag.
  AtkObject* acc = gtk_widget_get_accessible(f.labels()->GetHandle());
  std::string shown;
  for (int c = 0; c < static_cast<int>(kLabels.size()); ++c) shown += (c ? "\t" : "") + f.label(c);
  EXPECT_EQ(atk_object_get_role(acc), ATK_ROLE_TABLE_COLUMN_HEADER);
  EXPECT_STREQ(atk_object_get_name(acc), "Column Labels");
  EXPECT_EQ(atk_object_get_description(acc), shown);

  // One fast motion over three columns: the columns between keep their marks.
  f.moves.clear();
  testsupport::dragFromTo(f.labels(), f.labelMiddle(1), f.labelMiddle(4), 1);
  EXPECT_EQ(f.moves, (std::vector<std::pair<int, int>>{{1, 4}}));
  EXPECT_EQ(f.label(4), "Id");
  EXPECT_EQ(labelsOf(f.grid()->checkedCols), (std::vector<std::string>{"Date Time", "aw"}));
  EXPECT_EQ(labelsOf(f.pane->editableList()), std::vector<std::string>{"Annotation"});
  EXPECT_EQ(f.finishes, 2);

  // Released where it started, a press on the button zone, a press at the left edge: no drag.
  f.moves.clear();
  testsupport::dragFromTo(f.labels(), f.labelMiddle(3), f.labelMiddle(3) + wxPoint(10, 0), 3);
  testsupport::dragFromTo(f.labels(), f.onLabel(3, 8), f.labelMiddle(5), 6);
  testsupport::clickAt(f.labels(), f.labelMiddle(5));
  EXPECT_TRUE(f.moves.empty());
  EXPECT_EQ(f.finishes, 2);
}

TEST(GridPane, ScrolledGridFindsTheColumnUnderThePointer) {
  PaneFrame f(wxSize(360, 220), wxPoint(200, 420));
  f.grid()->Scroll(1000, 0);
  testsupport::settleEvents();
  int x0 = 0, y0 = 0;
  f.grid()->CalcUnscrolledPosition(0, 0, &x0, &y0);
  const int first = f.grid()->XToCol(x0 + 5);
  ASSERT_GT(first, 2) << "the grid did not scroll";
  testsupport::pointAt(f.labels(), f.onLabel(5, 8));
  EXPECT_EQ(f.grid()->hovercol, 5);
  EXPECT_EQ(f.grid()->hoverstate, "hover");
  testsupport::dragFromTo(f.labels(), f.labelMiddle(5), f.labelMiddle(6), 6);
  EXPECT_EQ(f.moves, (std::vector<std::pair<int, int>>{{5, 6}}));
  EXPECT_EQ(f.label(6), "Note");
  testsupport::snapshot(f.frame, "gridpane-scrolled");
}

TEST(GridPane, SelectVisibleTakesTheRowsWhollyInView) {
  PaneFrame f(wxSize(520, 170), wxPoint(640, 420));
  std::vector<TableData::Row> rows;
  for (int r = 0; r < 60; ++r)
    rows.push_back({std::string(vellkit::emptyBox), std::int64_t{r}, std::string("d"), std::string("a"), 0.5,
                    std::string("n"), std::string("x")});
  f.pane->data->updateTable(std::move(rows));
  f.pane->data->ResetView(f.grid());
  f.grid()->Scroll(0, 7);  // part of a row hangs over the top edge
  testsupport::settleEvents();
  f.pane->SelectVisible();
  std::set<int> selectedRows;
  std::set<int> selectedCols;
  for (auto [r, c] : f.grid()->GetSelection()) selectedRows.insert(r), selectedCols.insert(c);
  ASSERT_FALSE(selectedRows.empty());
  EXPECT_EQ(selectedCols.size(), kLabels.size());
  const int first = *selectedRows.begin(), last = *selectedRows.rbegin();
  EXPECT_EQ(static_cast<int>(selectedRows.size()), last - first + 1);
  EXPECT_GT(first, 0);
  for (int r = first; r <= last; ++r) EXPECT_TRUE(f.grid()->IsVisible(r, 0, true)) << r;
  EXPECT_FALSE(f.grid()->IsVisible(first - 1, 0, true));
  EXPECT_FALSE(f.grid()->IsVisible(last + 1, 0, true));
  testsupport::snapshot(f.frame, "gridpane-visible");
}

TEST(GridPane, CompliancePdfOfTheRecordsAsShown) {
  PaneFrame f(wxSize(520, 170), wxPoint(640, 620));
  f.pane->data->setCell(1, 0, std::string(vellkit::heavyX));  // hidden from the chart, still printed
  f.pane->GetFilterTexts = [] { return std::vector<std::string>{"aw: greater than 0.5"}; };
  const std::string path = testsupport::makeTestFolder("gridpdf") + "/report.pdf";
  f.pane->SavePDF_Part11(path);
  const std::vector<std::string> pages = outputtest::pdfPages(path);
  ASSERT_EQ(pages.size(), 1u);
  const std::string& page = pages[0];
  EXPECT_NE(page.find("Orvath Report"), std::string::npos);
  EXPECT_NE(page.find("(5 Records)"), std::string::npos);
  EXPECT_NE(page.find("aw: greater than 0.5"), std::string::npos);
  EXPECT_NE(page.find("DATE TIME"), std::string::npos);
  EXPECT_NE(page.find("15/Jan/2024 10:04"), std::string::npos);
  EXPECT_EQ(page.find("\xc3\x97"), std::string::npos);  // no marker column
}

// The keys reach every editable cell as a click does: moved there with the arrow
// keys, F2 opens the editor of the "Annotation" column and of a listed column, and
// of no other.
TEST(GridPane, TheArrowKeysAndF2EditAsAClickDoes) {
  PaneFrame f;
  f.pane->editableList() = {4};
  testsupport::clickAt(f.grid()->GetGridWindow(), f.inCell(1, 2));  // "Date Time": not editable
  ASSERT_FALSE(f.grid()->IsEditable());
  struct Case {
    int key;
    int col;
    bool opens;
  };
  for (const Case& c : {Case{WXK_RIGHT, 3, true} /* Annotation */, Case{WXK_RIGHT, 4, true} /* listed */,
                        Case{WXK_RIGHT, 5, false}, Case{WXK_LEFT, 4, true}, Case{WXK_LEFT, 3, true},
                        Case{WXK_LEFT, 2, false}}) {
    testsupport::pressKey(c.key);
    ASSERT_EQ(f.grid()->GetGridCursorCol(), c.col);
    testsupport::pressKey(WXK_F2);
    EXPECT_EQ(f.grid()->IsCellEditControlShown(), c.opens) << f.label(c.col);
    if (f.grid()->IsCellEditControlShown()) {
      testsupport::pressKey(WXK_ESCAPE);
      ASSERT_TRUE(testsupport::pumpUntil([&] { return !f.grid()->IsCellEditControlShown(); }));
    }
  }
  // Typed into from the keys alone, the edit reaches the table.
  testsupport::pressKey(WXK_RIGHT);
  testsupport::pressKey(WXK_DOWN);
  testsupport::pressKey(WXK_F2);
  ASSERT_TRUE(f.grid()->IsCellEditControlShown());
  testsupport::pressKey('A', wxMOD_CONTROL);
  testsupport::typeText("keyed");
  testsupport::pressKey(WXK_RETURN);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !f.grid()->IsCellEditControlShown(); }));
  EXPECT_EQ(vellkit::fromWx(f.grid()->GetCellValue(2, 3)), "keyed");
  testsupport::snapshot(f.frame, "gridpane-keyed-edit");
}

// Ctrl+C in the grid copies what Edit > Copy copies: the marker column's blank as
// a plain space, accents folded; the grid's own copy gave the raw cells.
TEST(GridPane, CtrlCCopiesAsTheMenusCopy) {
  PaneFrame f;
  testsupport::clickAt(f.grid()->GetGridWindow(), f.inCell(0, 1));
  testsupport::pressKey(WXK_LEFT, wxMOD_SHIFT);  // the block takes the marker column in
  testsupport::pressKey(WXK_DOWN, wxMOD_SHIFT);
  ASSERT_TRUE(f.grid()->IsInSelection(1, 0));
  {
    wxClipboardLocker lock;
    wxTheClipboard->Clear();
  }
  testsupport::pressKey('C', wxMOD_CONTROL);
  const std::string keyed = testsupport::clipboardText();
  EXPECT_EQ(keyed, " \t1\n \t2");
  EXPECT_EQ(keyed, f.pane->data->gridToClipboard(f.grid(), f.frame));
}

// A text wider than its cell ends in an ellipsis.
TEST(GridPane, ACutTextEndsInAnEllipsis) {
  PaneFrame f;
  f.pane->data->setCell(0, 5, std::string("MoistureCalibration"));
  f.grid()->SetColSize(5, 60);
  f.grid()->ForceRefresh();
  testsupport::settleEvents();
  EXPECT_EQ(f.grid()->GetCellFitMode(0, 5).GetEllipsizeMode(), wxELLIPSIZE_END);
  testsupport::snapshot(f.frame, "gridpane-ellipsis");
}
