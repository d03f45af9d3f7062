#pragma once
// The cells of a workbook's first sheet, as the workbook reader program
// (orvath-xls-cells) passes them to the import: the legacy XLS reader runs in a
// child process of its own under memory and time limits, because hostile files
// make it read and allocate far beyond the file, and only these cells come back.
//
// The text is simple and bounded, and the import reads it strictly:
//
//   orvath-xls-cells 1\n
//   D <date mode 0|1> <rows> <columns>\n
//   C <row> <column> <kind> <length>\n<length bytes>\n      one per non-empty cell
//   E <number of cells>\n
//
// Numbers are decimal digits without signs or leading zeros; the cells come in
// row order, each row in column order, every one inside the sheet's dimensions;
// a kind is "i" (whole number), "r" (real, shortest round-trip text), "s" (text)
// or "d" (a date cell as the reader's ISO text). Nothing follows the end line.
//
// Needs nothing but the standard library, so that the reader program stays small.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvath {

/// The most rows and columns of a sheet (the BIFF8 limits; a column index is 16 bits).
inline constexpr std::uint32_t kMaxWorkbookRows = 65536;
inline constexpr std::uint32_t kMaxWorkbookColumns = 65535;
/// The longest cell text: 32,767 UTF-16 units of at most 3 UTF-8 bytes each.
inline constexpr std::size_t kMaxWorkbookCellBytes = 3 * 32767;

/// The reader program's exit statuses other than 0 (the cells were printed):
/// the XLS reader refused the file, it ran out of memory, the arguments were wrong.
inline constexpr int kWorkbookReaderRefused = 2;
inline constexpr int kWorkbookReaderOutOfMemory = 3;
inline constexpr int kWorkbookReaderUsage = 4;

struct WorkbookCell {
  enum class Kind : char { Integer = 'i', Real = 'r', Text = 's', Date = 'd' };
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  Kind kind = Kind::Text;
  std::int64_t integer = 0;  ///< Integer cells
  double real = 0;           ///< Real cells
  std::string text;          ///< Text and Date cells
  bool operator==(const WorkbookCell&) const = default;
};

struct WorkbookCells {
  int datemode = 0;  ///< 1 for the 1904 date system
  std::uint32_t rows = 0;
  std::uint32_t columns = 0;
  std::vector<WorkbookCell> cells;  ///< the non-empty cells, in row order
};

/// A text that is not the cells' format; what() names the first thing wrong.
class WorkbookCellsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The opening lines of the text.
std::string workbookCellsHeader(int datemode, std::uint32_t rows, std::uint32_t columns);
/// Appends one cell's lines.
void appendWorkbookCell(std::string& out, const WorkbookCell& cell);
/// The closing line after `count` cells.
std::string workbookCellsEnd(std::size_t count);
/// The whole text of `cells`.
std::string encodeWorkbookCells(const WorkbookCells& cells);

/// Reads the text strictly; throws WorkbookCellsError for anything else.
WorkbookCells decodeWorkbookCells(std::string_view text);

/// Reads the text strictly as it arrives, in pieces of any size, and hands each
/// cell over as soon as it is whole, so that only the cell being read is held
/// (at most a cell's longest text and its line). Refuses exactly what
/// decodeWorkbookCells refuses, with the same message.
class WorkbookCellsDecoder {
 public:
  /// The sheet's date mode and dimensions, once, before any cell.
  std::function<void(int datemode, std::uint32_t rows, std::uint32_t columns)> onSheet;
  /// Each cell, in the text's order; the callee may take its text.
  std::function<void(WorkbookCell& cell)> onCell;

  /// The next piece of the text; throws WorkbookCellsError at the first thing wrong.
  void feed(std::string_view piece);
  /// The text is complete; throws WorkbookCellsError when it is not the whole format.
  void finish();

 private:
  // Reads the next part of `text` from `at` on (at moves past it); false when
  // the part is not all there yet, or the text is at its end.
  bool step(std::string_view text, std::size_t& at, bool last);
  std::string held_;
  std::size_t at_ = 0;        // the next unread byte of held_
  std::uint64_t base_ = 0;    // the position in the text of held_'s first byte
  enum class Part { Header, Body, Done } part_ = Part::Header;
  std::uint32_t rows_ = 0, columns_ = 0;
  std::uint64_t cells_ = 0;
  bool anyCell_ = false;
  std::uint32_t lastRow_ = 0, lastColumn_ = 0;
  WorkbookCell cell_;
};

}  // namespace orvath
