// The grid's table model: values, markers and label maps as a table, then a real
// grid over it whose selections are made with the pointer and copied.
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/frame.h>
#include <wx/grid.h>

#include "support/PrintCapture.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/widgets/TableData.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/util/Errors.h"

using vellkit::CellValue;
using vellkit::TableData;

namespace {

const double kInf = std::numeric_limits<double>::infinity();

std::vector<TableData::Row> threeColumns() {
  return {{std::string(vellkit::emptyBox), std::string("1"), std::string("a")},
          {std::string(vellkit::heavyX), std::string("2"), std::string("b")}};
}

std::string shown(TableData& t, int row, int col) { return vellkit::fromWx(t.GetValue(row, col)); }

bool logged(const testsupport::PrintCapture& log, const std::string& part) {
  for (const auto& l : log.lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(TableData, CountsLabelsAndDefaults) {
  TableData empty(std::vector<TableData::Row>{}, std::nullopt, std::vector<std::string>{"", "x", "y"});
  EXPECT_EQ(empty.GetNumberRows(), 0);
  EXPECT_EQ(empty.GetNumberCols(), 0);  // columns come from the first row, not the labels
  EXPECT_EQ(empty.GetColLabelValue(0), "");
  EXPECT_TRUE(empty.IsEmptyCell(0, 0));

  TableData t(threeColumns());
  EXPECT_EQ(t.GetNumberRows(), 2);
  EXPECT_EQ(t.GetNumberCols(), 3);
  EXPECT_EQ(t.colLabels, (std::vector<std::string>{"col1", "col2", "col3"}));
  EXPECT_EQ(t.GetRowLabelValue(1), "row2");
  EXPECT_EQ(t.GetRowLabelValue(2), "");
  EXPECT_EQ(t.GetColLabelValue(3), "");
  EXPECT_FALSE(t.IsEmptyCell(1, 2));
  EXPECT_TRUE(t.IsEmptyCell(2, 0));

  testsupport::PrintCapture log;
  t.colLabels.pop_back();
  EXPECT_EQ(t.GetColLabelValue(2), "Missing");
  EXPECT_TRUE(logged(log, "Missing label"));

  t.updateTable({{std::string("m"), std::string("9"), std::string("z")}});
  EXPECT_EQ(t.colLabels.size(), 2u);  // no labels given: the old ones stay
  t.updateTable(threeColumns(), {"", "Id", "Name"});
  EXPECT_EQ(t.GetColLabelValue(2), "Name");
}

TEST(TableData, UndefinedNumbersShowAsStars) {
  struct Case {
    CellValue cell;
    std::string expected;
  };
  const Case cases[] = {
      {kInf, "***"},
      {std::string("-1.#J"), "***"},
      {std::string("inf"), "***"},  // how our number texts write positive infinity
      {-kInf, "-inf"},
      {std::string("-inf"), "-inf"},
      {0.25, "0.25"},
      {std::int64_t{7}, "7"},
      {vellkit::CellNull{}, ""},
  };
  for (const Case& c : cases) {
    TableData t({{std::string(vellkit::emptyBox), c.cell}});
    EXPECT_EQ(shown(t, 0, 1), c.expected) << c.expected;
  }
}

TEST(TableData, OrderMapMovesWholeColumnsWithTheirLabels) {
  TableData t(threeColumns(), std::nullopt, std::vector<std::string>{"", "Id", "Name"});
  t.colMapOrder = std::map<std::string, int>{{"", 0}, {"Id", 1}, {"Name", 2}};
  t.colMapId = std::map<std::string, int>{{"", 0}, {"Id", 11}, {"Name", 12}};
  std::swap(t.identifiers()[1], t.identifiers()[2]);  // as the column dragger moves a label
  EXPECT_EQ(shown(t, 0, 1), "a");
  EXPECT_EQ(shown(t, 1, 2), "2");
  EXPECT_EQ(t.GetColLabelValue(1), "Name");
  t.SetValue(1, 1, "B");  // display column 1 is Name: stored in the row's index 2
  EXPECT_EQ(std::get<std::string>(t.data[1][2]), "B");
  t.SetValue(5, 1, "ignored");
  EXPECT_EQ(t.GetColumn(1), (std::vector<CellValue>{std::string("a"), std::string("B")}));

  // A display column without a label: the read fails, the grid gets an empty cell.
  t.identifiers().pop_back();
  testsupport::PrintCapture log;
  EXPECT_THROW(t.cellValue(0, 2), vellkit::VellError);
  EXPECT_EQ(shown(t, 0, 2), "");
  EXPECT_TRUE(logged(log, "Col index 2 out of range"));
}

namespace {

/// Rows kept by their owner, as the records model keeps them: the table reads and
/// writes through it and holds no copy.
struct OwnedRows : vellkit::TableRows {
  std::vector<TableData::Row> rows;
  std::size_t rowCount() const override { return rows.size(); }
  std::size_t cellCount() const override { return rows.empty() ? 0 : rows.front().size(); }
  CellValue cell(std::size_t row, std::size_t index) const override { return rows.at(row).at(index); }
  void setCell(std::size_t row, std::size_t index, CellValue value) override {
    rows.at(row).at(index) = std::move(value);
  }
};

}  // namespace

TEST(TableData, ShowsAnOwnersRowsWithoutACopy) {
  OwnedRows owned;
  owned.rows = threeColumns();
  owned.rows[1][1] = kInf;
  TableData t(threeColumns());
  t.showRows(&owned, {"", "Id", "Name"});
  EXPECT_EQ(t.source(), &owned);
  EXPECT_TRUE(t.data.empty());
  EXPECT_EQ(t.GetNumberRows(), 2);
  EXPECT_EQ(t.GetNumberCols(), 3);
  EXPECT_EQ(shown(t, 0, 2), "a");
  EXPECT_EQ(shown(t, 1, 1), "***");  // the owner's values get the table's display rules
  EXPECT_TRUE(t.IsEmptyCell(2, 0));

  // Through the order map, as the column dragger moves labels; edits reach the owner.
  t.colMapOrder = std::map<std::string, int>{{"", 0}, {"Id", 1}, {"Name", 2}};
  std::swap(t.identifiers()[1], t.identifiers()[2]);
  EXPECT_EQ(shown(t, 1, 1), "b");
  t.SetValue(1, 1, "B");
  EXPECT_EQ(std::get<std::string>(owned.rows[1][2]), "B");
  t.SetValue(7, 1, "ignored");
  EXPECT_EQ(t.GetColumn(1), (std::vector<CellValue>{std::string("a"), std::string("B")}));

  // The owner's change shows at the next read; no rows, no columns.
  owned.rows[0][2] = std::string("changed");
  EXPECT_EQ(shown(t, 0, 1), "changed");
  owned.rows.clear();
  EXPECT_EQ(t.GetNumberRows(), 0);
  EXPECT_EQ(t.GetNumberCols(), 0);
  EXPECT_EQ(shown(t, 0, 1), "");

  // Rows of its own again: the owner is no longer read.
  t.updateTable(threeColumns());
  EXPECT_EQ(t.source(), nullptr);
  EXPECT_EQ(t.GetNumberRows(), 2);
}

namespace {

/// An owner that places its cells by their column's label, as the records model
/// does: the table asks it, and keeps no map of its own.
struct LabelledRows : OwnedRows {
  std::map<std::string, std::size_t> cells;
  std::map<std::string, std::int64_t> ids;
  bool placesByLabel() const override { return true; }
  std::optional<std::size_t> cellOfLabel(const std::string& label) const override {
    const auto at = cells.find(label);
    return at == cells.end() ? std::nullopt : std::optional<std::size_t>(at->second);
  }
  std::optional<std::int64_t> columnIdOfLabel(const std::string& label) const override {
    const auto at = ids.find(label);
    return at == ids.end() ? std::nullopt : std::optional<std::int64_t>(at->second);
  }
};

}  // namespace

TEST(TableData, AnOwnerThatPlacesCellsByLabelIsAskedInsteadOfTheMaps) {
  LabelledRows owned;
  owned.rows = threeColumns();
  owned.cells = {{"", 0}, {"Id", 1}, {"Name", 2}};
  owned.ids = {{"", 0}, {"Id", 11}, {"Name", 12}};
  TableData t;
  t.showRows(&owned, {"", "Id", "Name"});
  // Maps the table would read for rows of its own, wrong on purpose: not read.
  t.colMapOrder = std::map<std::string, int>{{"", 0}, {"Id", 2}, {"Name", 1}};
  t.colMapId = std::map<std::string, int>{{"Id", 99}};
  std::swap(t.identifiers()[1], t.identifiers()[2]);  // as the column dragger moves a label
  EXPECT_EQ(shown(t, 0, 1), "a");
  EXPECT_EQ(shown(t, 1, 2), "2");
  t.SetValue(1, 1, "B");
  EXPECT_EQ(std::get<std::string>(owned.rows[1][2]), "B");
  EXPECT_EQ(t.columnIdOf("Id"), std::optional<std::int64_t>(11));
  EXPECT_EQ(t.columnIdOf("Gone"), std::nullopt);

  // A label the owner does not know: the read fails, the grid gets an empty cell.
  owned.cells.erase("Name");
  testsupport::PrintCapture log;
  EXPECT_THROW(t.cellValue(0, 1), vellkit::VellError);
  EXPECT_EQ(shown(t, 0, 1), "");
  EXPECT_TRUE(logged(log, "Col index 1 out of range"));
}

TEST(TableData, CopiedTextIsFoldedToAscii) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"pl\xc3\xa8" "ce", "plece"},       // è
      {vellkit::emptyBox, " "},            // a shown record's marker
      {vellkit::heavyX, ""},               // a hidden record's marker
      {"\xef\xac\x81" "x", "fix"},         // the ﬁ ligature decomposes
      {"25 \xc2\xb0" "C", "25 C"},         // the degree sign has no ASCII form
      {"tab\there", "tab\there"},
  };
  for (const Case& c : cases) EXPECT_EQ(vellkit::asciiFold(c.in), c.out) << c.in;
}

namespace {

/// A frame with a grid over a 3 x 4 table of markers, numbers and accented text.
struct GridFrame {
  wxFrame* frame;
  wxGrid* grid;
  TableData* table;
  GridFrame() {
    frame = new wxFrame(nullptr, wxID_ANY, "table", wxPoint(80, 80), wxSize(520, 260));
    grid = new wxGrid(frame, wxID_ANY);
    table = new TableData({{std::string(vellkit::emptyBox), std::int64_t{1}, std::string("r\xc3\xa9sum\xc3\xa9"), 1.5},
                           {std::string(vellkit::heavyX), std::int64_t{2}, std::string("b"), kInf},
                           {std::string(vellkit::emptyBox), std::int64_t{3}, std::string("c"), 3.5}},
                          std::nullopt, std::vector<std::string>{"", "Id", "Note", "aw"});
    grid->SetTable(table, true);
    grid->SetRowLabelSize(50);
    grid->SetDefaultColSize(90);
    testsupport::showAndSettle(frame);
  }
  ~GridFrame() { frame->Destroy(); }
  wxWindow* cells() { return grid->GetGridWindow(); }
  wxPoint inCell(int row, int col) {
    wxRect r = grid->CellToRect(row, col);
    return wxPoint(r.x + r.width / 2, r.y + r.height / 2);
  }
  wxPoint colLabel(int col) {
    wxRect r = grid->CellToRect(0, col);
    return wxPoint(r.x + r.width / 2, grid->GetColLabelSize() / 2);
  }
  wxPoint rowLabel(int row) {
    wxRect r = grid->CellToRect(row, 0);
    return wxPoint(grid->GetRowLabelSize() / 2, r.y + r.height / 2);
  }
};

}  // namespace

TEST(TableData, GridCopiesEverySelectionFormAsText) {
  GridFrame g;
  testsupport::snapshot(g.frame, "table-grid");
  EXPECT_EQ(g.grid->GetCellBackgroundColour(0, 1), wxColour(224, 224, 224));
  EXPECT_EQ(g.grid->GetCellBackgroundColour(1, 1), *wxWHITE);
  EXPECT_EQ(g.grid->GetCellValue(1, 3), "***");
  testsupport::PrintCapture log;

  struct Case {
    const char* form;
    std::function<void()> select;
    std::string expected;
  };
  const Case cases[] = {
      {"whole row (last column included)",
       [&] { testsupport::clickAt(g.grid->GetGridRowLabelWindow(), g.rowLabel(1)); }, "\t2\tb\t***"},
      {"two rows", [&] {
         testsupport::clickAt(g.grid->GetGridRowLabelWindow(), g.rowLabel(0));
         testsupport::clickAt(g.grid->GetGridRowLabelWindow(), g.rowLabel(2), wxMOD_CONTROL);
       }, " \t1\tresume\t1.5\n \t3\tc\t3.5"},
      {"whole column (last row included)",
       [&] { testsupport::clickAt(g.grid->GetGridColLabelWindow(), g.colLabel(2)); }, "resume\nb\nc"},
      {"two columns, in the order the grid gives them", [&] {
         testsupport::clickAt(g.grid->GetGridColLabelWindow(), g.colLabel(3));
         testsupport::clickAt(g.grid->GetGridColLabelWindow(), g.colLabel(1), wxMOD_CONTROL);
       }, "1\t1.5\n2\t***\n3\t3.5"},
      {"block", [&] { testsupport::dragFromTo(g.cells(), g.inCell(0, 1), g.inCell(1, 2)); }, "1\tresume\n2\tb"},
      {"single cells", [&] {
         testsupport::clickAt(g.cells(), g.inCell(2, 2));
         testsupport::clickAt(g.cells(), g.inCell(0, 0), wxMOD_CONTROL);
         testsupport::clickAt(g.cells(), g.inCell(1, 0), wxMOD_CONTROL);
       }, " \n"},
      {"cursor only", [&] {
         g.grid->ClearSelection();
         testsupport::clickAt(g.cells(), g.inCell(2, 1));
       }, "3"},
  };
  for (const Case& c : cases) {
    g.grid->ClearSelection();
    c.select();
    EXPECT_EQ(g.table->gridToClipboard(g.grid, g.frame), c.expected) << c.form;
    EXPECT_EQ(testsupport::clipboardText(), c.expected) << c.form;
  }

  // Nothing selected and the cursor on the first cell: nothing to copy.
  testsupport::ModalAnswers answers;
  answers.answer(wxID_OK);
  g.grid->ClearSelection();
  g.grid->SetGridCursor(0, 0);
  EXPECT_EQ(g.table->gridToClipboard(g.grid, g.frame), "");
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].title, "Copy");
  EXPECT_EQ(answers.shown()[0].message, "Nothing is selected to copy");
}

TEST(TableData, ResetViewFollowsTheTableAndSkipsWhenCountsMatch) {
  GridFrame g;
  EXPECT_EQ(g.grid->GetNumberRows(), 3);
  g.table->updateTable({{std::string(vellkit::emptyBox), std::int64_t{9}}});
  g.table->ResetView(g.grid);
  EXPECT_EQ(g.grid->GetNumberRows(), 1);
  EXPECT_EQ(g.grid->GetNumberCols(), 2);
  EXPECT_EQ(g.grid->GetCellValue(0, 1), "9");

  std::vector<TableData::Row> many(250, TableData::Row{std::string(vellkit::heavyX), std::int64_t{1}, 2.0});
  g.table->updateTable(std::move(many));
  g.table->ResetView(g.grid);
  EXPECT_EQ(g.grid->GetNumberRows(), 250);
  EXPECT_EQ(g.grid->GetNumberCols(), 3);
  EXPECT_EQ(g.grid->GetCellValue(249, 2), "2.0");

  g.table->updateTable({});
  g.table->ResetView(g.grid);
  EXPECT_EQ(g.grid->GetNumberRows(), 0);
  EXPECT_EQ(g.grid->GetNumberCols(), 0);
}

namespace {

/// Every cell the grid shows as selected, row by row.
std::vector<std::pair<int, int>> selectedCells(wxGrid* grid) {
  std::vector<std::pair<int, int>> cells;
  for (int r = 0; r < grid->GetNumberRows(); ++r)
    for (int c = 0; c < grid->GetNumberCols(); ++c)
      if (grid->IsInSelection(r, c)) cells.emplace_back(r, c);
  return cells;
}

std::vector<std::pair<int, int>> allCells(int rows, int cols) {
  std::vector<std::pair<int, int>> cells;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) cells.emplace_back(r, c);
  return cells;
}

TableData::Row recordRow(int id, int cells) {
  TableData::Row row{std::string(vellkit::emptyBox), std::int64_t{id}, std::string("n") + std::to_string(id), 0.5};
  row.resize(static_cast<std::size_t>(cells));
  return row;
}

std::vector<TableData::Row> recordRows(int rows, int cells) {
  std::vector<TableData::Row> out;
  for (int r = 0; r < rows; ++r) out.push_back(recordRow(r + 1, cells));
  return out;
}

}  // namespace

// A selection outlives a change of the table's rows and columns (columns hidden,
// a filter, a download) and the next click or Select All. The grid's own handling
// of the table's messages left a selected block one row or column past the grid,
// and the next click failed a check of the toolkit; the selection now keeps the
// cells that remain, a whole column or the whole table staying whole.
TEST(TableData, TheSelectionFollowsEveryChangeOfTheGridsShape) {
  using Cells = std::vector<std::pair<int, int>>;
  struct Case {
    const char* what;
    std::function<void(GridFrame&)> select;
    int rows, cols;  ///< the table after the change
    Cells expected;  ///< selected after the change
    std::function<void(GridFrame&)> next;
  };
  const Case cases[] = {
      {"Select All, two columns hidden, a click on a label",
       [](GridFrame& g) { g.grid->SelectAll(); }, 3, 2, allCells(3, 2),
       [](GridFrame& g) { testsupport::clickAt(g.grid->GetGridColLabelWindow(), g.colLabel(1)); }},
      {"a column chosen by its label, a filter leaving one row, a click on a cell",
       [](GridFrame& g) { testsupport::clickAt(g.grid->GetGridColLabelWindow(), g.colLabel(2)); }, 1, 4,
       Cells{{0, 2}}, [](GridFrame& g) { testsupport::clickAt(g.cells(), g.inCell(0, 1)); }},
      {"Select All, a filter leaving one row, Select All",
       [](GridFrame& g) { g.grid->SelectAll(); }, 1, 4, allCells(1, 4), [](GridFrame& g) { g.grid->SelectAll(); }},
      {"rows 1 and 2 dragged over, a filter leaving two rows, a click on a label",
       [](GridFrame& g) { testsupport::dragFromTo(g.cells(), g.inCell(1, 1), g.inCell(2, 3)); }, 2, 4,
       Cells{{1, 1}, {1, 2}, {1, 3}},
       [](GridFrame& g) { testsupport::clickAt(g.grid->GetGridColLabelWindow(), g.colLabel(3)); }},
      {"Select All, a download of two more records: still the whole table",
       [](GridFrame& g) { g.grid->SelectAll(); }, 5, 4, allCells(5, 4),
       [](GridFrame& g) { testsupport::clickAt(g.cells(), g.inCell(4, 2)); }},
      {"a row chosen by its label, the last column hidden, a click on a cell",
       [](GridFrame& g) { testsupport::clickAt(g.grid->GetGridRowLabelWindow(), g.rowLabel(1)); }, 3, 3,
       Cells{{1, 0}, {1, 1}, {1, 2}}, [](GridFrame& g) { testsupport::clickAt(g.cells(), g.inCell(2, 2)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GridFrame g;
    c.select(g);
    ASSERT_FALSE(selectedCells(g.grid).empty());
    g.table->updateTable(recordRows(c.rows, c.cols));
    g.table->ResetView(g.grid);
    ASSERT_EQ(g.grid->GetNumberRows(), c.rows);
    ASSERT_EQ(g.grid->GetNumberCols(), c.cols);
    EXPECT_EQ(selectedCells(g.grid), c.expected);
    // Every selected block lies inside the grid, as the grid's own code expects.
    for (const wxGridBlockCoords& b : g.grid->GetSelectedBlocks()) {
      EXPECT_GE(b.GetTopRow(), 0);
      EXPECT_LT(b.GetBottomRow(), c.rows);
      EXPECT_GE(b.GetLeftCol(), 0);
      EXPECT_LT(b.GetRightCol(), c.cols);
    }
    // The copy takes the selection as it now is.
    const std::string copied = g.table->gridToClipboard(g.grid, g.frame);
    EXPECT_EQ(testsupport::clipboardText(), copied);
    EXPECT_FALSE(copied.empty());
    c.next(g);  // a failed check of the grid fails the test here
    testsupport::settleEvents();
  }
}
