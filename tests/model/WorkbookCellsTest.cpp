// The text in which the workbook reader passes a sheet's cells to the import:
// what it writes reads back the same, and anything else is refused.
#include "model/WorkbookCells.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

using orvath::decodeWorkbookCells;
using orvath::encodeWorkbookCells;
using orvath::WorkbookCell;
using orvath::WorkbookCells;
using orvath::WorkbookCellsError;

namespace {

// Sets what all cells share; for a number, the caller fills in `integer` or `real` afterwards,
// matching the kind.
WorkbookCell cell(std::uint32_t row, std::uint32_t column, WorkbookCell::Kind kind, std::string text = {}) {
  WorkbookCell c;
  c.row = row;
  c.column = column;
  c.kind = kind;
  c.text = std::move(text);
  return c;
}

}  // namespace

TEST(WorkbookCells, EveryKindReadsBackExactly) {
  WorkbookCells sheet;
  sheet.datemode = 1;
  // The sheet has the largest permitted row count, and the cells below reach its last row, 65535.
  // Cells must be added by row and then by column, because the decoder refuses any other order.
  sheet.rows = orvath::kMaxWorkbookRows;
  sheet.columns = 256;
  sheet.cells.push_back(cell(0, 0, WorkbookCell::Kind::Text, "Date Time"));
  // Texts are counted, not ended: line ends, NUL and the end line's own text inside.
  sheet.cells.push_back(cell(0, 255, WorkbookCell::Kind::Text, std::string("a\nE 0\n\0b", 9)));
  sheet.cells.push_back(cell(1, 0, WorkbookCell::Kind::Date, "2024-06-01 12:30:15"));
  WorkbookCell whole = cell(1, 1, WorkbookCell::Kind::Integer);
  // The smallest 64-bit value has no positive counterpart, so a reader that parsed the digits
  // first and negated them afterwards would overflow on it.
  whole.integer = std::numeric_limits<std::int64_t>::min();
  sheet.cells.push_back(whole);
  WorkbookCell real = cell(65535, 2, WorkbookCell::Kind::Real);
  real.real = 0.1 + 0.2;  // needs all 17 digits to come back the same
  sheet.cells.push_back(real);
  sheet.cells.push_back(cell(65535, 3, WorkbookCell::Kind::Text, std::string(orvath::kMaxWorkbookCellBytes, 'x')));

  const WorkbookCells back = decodeWorkbookCells(encodeWorkbookCells(sheet));
  EXPECT_EQ(back.datemode, 1);
  EXPECT_EQ(back.rows, sheet.rows);
  EXPECT_EQ(back.columns, 256u);
  EXPECT_EQ(back.cells, sheet.cells);

  // The shortest complete text: the format line, then "D" with date mode, rows and columns, then
  // "E" with the number of cells.
  const WorkbookCells empty = decodeWorkbookCells("orvath-xls-cells 1\nD 0 0 0\nE 0\n");
  EXPECT_EQ(empty.rows, 0u);
  EXPECT_TRUE(empty.cells.empty());
}

TEST(WorkbookCells, AnythingElseIsRefusedNamingWhatIsWrong) {
  // Declares date mode 0, three rows and two columns. Indices start at 0, so row 3 and column 2
  // are the first ones outside.
  const std::string head = "orvath-xls-cells 1\nD 0 3 2\n";
  // A cell is written as "C", row, column, kind and byte count, followed by that many bytes and a
  // line feed. With a count of 1 and the bytes "xy", the reader takes "x" and finds "y" where the
  // line feed is due. The 19 digits of 9999999999999999999 pass as a length but exceed
  // 9223372036854775807. A count of 98302 is refused from the cell's head, before its contents are
  // looked at.
  const struct {
    const char* what;
    std::string text;
    const char* says;
  } cases[] = {
      {"nothing", "", "\"orvath-xls-cells 1\n\" expected"},
      {"another version", "orvath-xls-cells 2\nD 0 0 0\nE 0\n", "expected"},
      {"date mode", "orvath-xls-cells 1\nD 2 1 1\nE 0\n", "date mode is out of range"},
      {"too many rows", "orvath-xls-cells 1\nD 0 65537 1\nE 0\n", "row count is out of range"},
      {"huge number", "orvath-xls-cells 1\nD 0 99999999999999999999999 1\nE 0\n", "row count is out of range"},
      {"leading zero", "orvath-xls-cells 1\nD 0 03 1\nE 0\n", "leading zero"},
      {"sign", "orvath-xls-cells 1\nD 0 +3 1\nE 0\n", "row count is not a number"},
      {"row outside", head + "C 3 0 s 1\nx\nE 1\n", "row is out of range"},
      {"column outside", head + "C 0 2 s 1\nx\nE 1\n", "column is out of range"},
      {"no cells in an empty sheet", "orvath-xls-cells 1\nD 0 0 0\nC 0 0 s 1\nx\nE 1\n", "more cells than the sheet"},
      {"order", head + "C 1 0 s 1\nx\nC 0 1 s 1\ny\nE 2\n", "not in row order"},
      {"same cell twice", head + "C 1 1 s 1\nx\nC 1 1 s 1\ny\nE 2\n", "not in row order"},
      {"kind", head + "C 0 0 b 1\n1\nE 1\n", "unknown cell kind"},
      {"length past the end", head + "C 0 0 s 50\nx\nE 1\n", "ends inside a cell"},
      {"length too long", head + "C 0 0 s 98302\n", "cell length is out of range"},
      {"length short", head + "C 0 0 s 1\nxy\nE 1\n", "\"\n\" expected"},
      {"integer junk", head + "C 0 0 i 2\n1x\nE 1\n", "does not hold a number"},
      {"integer too big", head + "C 0 0 i 19\n9999999999999999999\nE 1\n", "does not hold a number"},
      {"empty real", head + "C 0 0 r 0\n\nE 1\n", "does not hold a number"},
      {"real with blank", head + "C 0 0 r 4\n 1.5\nE 1\n", "does not hold a number"},
      {"count", head + "C 0 0 s 1\nx\nE 2\n", "count does not match"},
      {"no end", head + "C 0 0 s 1\nx\n", "\"E \" expected"},
      {"after the end", head + "E 0\nE 0\n", "text after the end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      decodeWorkbookCells(c.text);
      ADD_FAILURE() << "read";
    } catch (const WorkbookCellsError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

namespace {

// The decoder's reading of `text` fed in pieces of `piece` bytes: the cells it
// gave as their encoded text, or its refusal's message.
std::string fedInPieces(const std::string& text, std::size_t piece) {
  WorkbookCells got;
  orvath::WorkbookCellsDecoder decoder;
  decoder.onSheet = [&](int datemode, std::uint32_t rows, std::uint32_t columns) {
    got.datemode = datemode;
    got.rows = rows;
    got.columns = columns;
  };
  // The cell is moved out of the decoder's hands, so its text is taken over without a copy.
  decoder.onCell = [&](WorkbookCell& c) { got.cells.push_back(std::move(c)); };
  try {
    // `substr` cuts the last piece to what is left. An empty text is never fed at all and goes
    // straight to `finish`.
    for (std::size_t at = 0; at < text.size(); at += piece) decoder.feed(std::string_view(text).substr(at, piece));
    // Input that simply stops can't be told from input still on its way until this call, so a text
    // cut short is refused here at the latest.
    decoder.finish();
  } catch (const WorkbookCellsError& e) {
    return std::string("refused: ") + e.what();
  }
  return encodeWorkbookCells(got);
}

// The reference side of the comparison: the whole text decoded in one call, with its result put in
// the same form as `fedInPieces` gives.
std::string whole(const std::string& text) {
  try {
    return encodeWorkbookCells(decodeWorkbookCells(text));
  } catch (const WorkbookCellsError& e) {
    return std::string("refused: ") + e.what();
  }
}

}  // namespace

// The reader's output read as it arrives, in pieces of any size, gives the same
// cells as the whole text, and the same refusal at the same byte.
TEST(WorkbookCells, PiecesOfAnySizeReadAsTheWholeText) {
  WorkbookCells sheet;
  sheet.rows = 70;
  sheet.columns = 3;
  for (std::uint32_t r = 0; r < sheet.rows; ++r) {
    // The changing number of x's shifts the cells against the piece boundaries, so cuts fall at
    // different places in them. Every text also contains what looks like an end line, which must
    // be passed over as content even when a cut runs through it.
    sheet.cells.push_back(cell(r, 0, WorkbookCell::Kind::Text, std::string(r % 5, 'x') + "\nE 0\n"));
    WorkbookCell n = cell(r, 2, r % 2 ? WorkbookCell::Kind::Integer : WorkbookCell::Kind::Real);
    // Both number members are filled in for every such cell, although odd rows are integers and
    // even rows reals. The `ll` suffix matters: for row 69 the product is 69000000483, too large
    // for 32 bits.
    n.integer = 1000000007ll * r;
    n.real = 0.1 * r;
    sheet.cells.push_back(n);
  }
  const std::string good = encodeWorkbookCells(sheet);
  const std::string head = "orvath-xls-cells 1\nD 0 3 2\n";
  const std::string texts[] = {
      good,
      good.substr(0, good.size() - 1),
      good.substr(0, good.size() / 2),
      good + "x",
      "",
      "orvath-xls-cells 1\nD 0 99999999999999999999999 1\nE 0\n",
      head + "C 0 0 s 50\nx\nE 1\n",
      head + "C 1 0 s 1\nx\nC 0 1 s 1\ny\nE 2\n",
      head + "C 0 0 i 2\n1x\nE 1\n",
      head + "C 0 0 s 1\nxy\nE 1\n",
      head + "C 0 0 s 1\nx\nE 2\n",
      head + "E 0",
      head + "E 0\nE 0\n",
      "orvath-xls-cells 1\nD 0 0 0\nC 0 0 s 1\nx\nE 1\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    const std::string expected = whole(text);
    // Pieces of one byte cut through every word, number and text, while the last size hands
    // everything over at once. Adding 1 to it also keeps the step above zero for the empty text.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{64},
                              std::size_t{4096}, text.size() + 1}) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(fedInPieces(text, piece), expected);
    }
  }
  // The loop would still pass if both ways refused the good text with the same message, so this
  // makes sure it is read and encodes back to the same bytes.
  EXPECT_EQ(whole(good), good);
}
