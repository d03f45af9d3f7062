// The import's reading of the workbook reader's output: any bytes give cells or
// a WorkbookCellsError, never a crash or another exception; cells it reads stay
// inside the sheet, in row order, and write back to a text that reads the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/WorkbookCells.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvath::WorkbookCells cells;
  try {
    cells = orvath::decodeWorkbookCells(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const orvath::WorkbookCellsError&) {
    return 0;
  }
  for (std::size_t i = 0; i < cells.cells.size(); ++i) {
    const auto& c = cells.cells[i];
    if (c.row >= cells.rows || c.column >= cells.columns) __builtin_trap();
    if (i > 0 && (cells.cells[i - 1].row > c.row || (cells.cells[i - 1].row == c.row && cells.cells[i - 1].column >= c.column)))
      __builtin_trap();
  }
  const std::string text = orvath::encodeWorkbookCells(cells);
  const orvath::WorkbookCells back = orvath::decodeWorkbookCells(text);
  if (orvath::encodeWorkbookCells(back) != text || back.cells.size() != cells.cells.size()) __builtin_trap();
  return 0;
}
