// The text a copy of a table's selection gives, from the selection as a grid
// reports it and the table's cell texts: no grid, no display.
#include "toolkit/model/SelectionCopy.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/model/TableRows.h"

using vellkit::GridSelection;
using vellkit::SelectionCopy;

namespace {

using Outcome = SelectionCopy::Outcome;

/// Three records under a marker column: shown, hidden, shown.
const std::vector<std::vector<std::string>> kCells = {
    {vellkit::emptyBox, "1", "r\xc3\xa9sum\xc3\xa9", "1.5"},
    {vellkit::heavyX, "2", "b", "***"},
    {vellkit::emptyBox, "3", "c", "3.5"},
};

// Fills in the size of kCells, three rows by four columns, so a case states only its selection.
// The lookup returns an empty string for a cell outside the grid, so a cursor at -1, -1 can't
// index the vectors out of range.
SelectionCopy copyOf(GridSelection s) {
  s.rows = 3;
  s.cols = 4;
  return vellkit::selectionCopyText(s, [](int r, int c) {
    if (r < 0 || c < 0 || r >= 3 || c >= 4) return std::string();
    return kCells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
  });
}

// With any set and nothing else listed, the outcome is Undetermined. Without it, the cursor cell
// is considered instead.
GridSelection selected() {
  GridSelection s;
  s.any = true;
  return s;
}

}  // namespace

TEST(SelectionCopy, EveryFormOfSelectionGivesItsText) {
  struct Case {
    const char* form;
    GridSelection selection;
    std::string expected;
  };
  auto with = [](auto fill) {
    GridSelection s = selected();
    fill(s);
    return s;
  };
  const Case cases[] = {
      {"whole row, the last column included", with([](GridSelection& s) {
         // A block is first row, first column, last row, last column, both ends included: row 1,
         // columns 0 to 3. Its hidden marker gives empty text, hence the leading tab.
         s.blocks = {{1, 0, 1, 3}};
         s.selectedRows = {1};
       }),
       "\t2\tb\t***"},
      {"two rows in selection order", with([](GridSelection& s) {
         // The text follows this order, record 3 before record 1, not the order of the grid. Shown
         // markers become plain spaces.
         s.blocks = {{2, 0, 2, 3}, {0, 0, 0, 3}};
         s.selectedRows = {2, 0};
       }),
       " \t3\tc\t3.5\n \t1\tresume\t1.5"},
      {"whole column, the last row included", with([](GridSelection& s) {
         s.blocks = {{0, 2, 2, 2}};
         s.selectedCols = {2};
       }),
       "resume\nb\nc"},
      {"two columns in selection order", with([](GridSelection& s) { s.selectedCols = {3, 1}; }),
       "1.5\t1\n***\t2\n3.5\t3"},
      {"block", with([](GridSelection& s) { s.blocks = {{0, 1, 1, 2}}; }), "1\tresume\n2\tb"},
      {"the first block that is neither whole rows nor whole columns", with([](GridSelection& s) {
         // Row 1 is whole, so its block is passed over although selectedRows names it. The next
         // block, rows 1 to 2 and columns 2 to 3, gives the text, and the third is not used.
         s.blocks = {{1, 0, 1, 3}, {1, 2, 2, 3}, {0, 1, 0, 1}};
         s.selectedRows = {1};
       }),
       "b\t***\nc\t3.5"},
      {"single cells before a block: a shown marker a space, a hidden one nothing", with([](GridSelection& s) {
         // The cells give "c", a space and an empty text in the order listed. Newlines only
         // separate them, so the final newline stands before the empty third cell.
         s.cells = {{2, 2}, {0, 0}, {1, 0}};
         s.blocks = {{0, 1, 1, 2}};
       }),
       "c\n \n"},
      {"one single cell with an accent", with([](GridSelection& s) { s.cells = {{0, 2}}; }), "resume"},
  };
  for (const Case& c : cases) {
    const SelectionCopy copy = copyOf(c.selection);
    EXPECT_EQ(copy.outcome, Outcome::Text) << c.form;
    EXPECT_EQ(copy.text, c.expected) << c.form;
  }
}

TEST(SelectionCopy, WithoutASelectionTheCursorCellIsCopiedAsShown) {
  struct Case {
    int row, col;
    Outcome outcome;
    std::string expected;
  };
  // The cursor at 0, 0 counts as no selection although that cell holds a shown marker, while the
  // same marker at 2, 0 is copied.
  const Case cases[] = {
      {2, 1, Outcome::Text, "3"},
      // The cursor cell is copied as shown: a shown marker keeps its no-break space.
      {2, 0, Outcome::Text, vellkit::emptyBox},
      {0, 2, Outcome::Text, "r\xc3\xa9sum\xc3\xa9"},
      {0, 0, Outcome::NothingSelected, ""},
      {-1, -1, Outcome::NothingSelected, ""},
  };
  for (const Case& c : cases) {
    GridSelection s;
    s.cursorRow = c.row;
    s.cursorCol = c.col;
    const SelectionCopy copy = copyOf(s);
    EXPECT_EQ(copy.outcome, c.outcome) << c.row << "," << c.col;
    EXPECT_EQ(copy.text, c.expected) << c.row << "," << c.col;
  }
}

TEST(SelectionCopy, ASelectionOfNoKnownFormCopiesNothing) {
  // Only whole-row and whole-column blocks, without the rows or columns listed.
  GridSelection s = selected();
  // The first block spans all four columns and the second all three rows, so neither serves as a
  // plain block.
  s.blocks = {{0, 0, 0, 3}, {0, 1, 2, 1}};
  const SelectionCopy copy = copyOf(s);
  EXPECT_EQ(copy.outcome, Outcome::Undetermined);
  EXPECT_EQ(copy.text, "");
  EXPECT_EQ(copyOf(selected()).outcome, Outcome::Undetermined);
}
