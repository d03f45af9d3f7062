// The import's reading of the workbook reader's output: any bytes give cells or
// a WorkbookCellsError, never a crash or another exception; cells it reads stay
// inside the sheet, in row order, and write back to a text that reads the same;
// and the same bytes fed in pieces read exactly as the whole text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/WorkbookCells.h"

namespace {

// The cells of `text` fed to the decoder in pieces of `piece` bytes, as their
// encoded text, or the refusal's message.
std::string inPieces(std::string_view text, std::size_t piece) {
  orvath::WorkbookCells got;
  orvath::WorkbookCellsDecoder decoder;
  decoder.onSheet = [&](int datemode, std::uint32_t rows, std::uint32_t columns) {
    got.datemode = datemode;
    got.rows = rows;
    got.columns = columns;
  };
  decoder.onCell = [&](orvath::WorkbookCell& c) { got.cells.push_back(std::move(c)); };
  try {
    for (std::size_t at = 0; at < text.size(); at += piece) decoder.feed(text.substr(at, piece));
    decoder.finish();
  } catch (const orvath::WorkbookCellsError& e) {
    return std::string("refused: ") + e.what();
  }
  return orvath::encodeWorkbookCells(got);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  orvath::WorkbookCells cells;
  std::string whole;
  try {
    cells = orvath::decodeWorkbookCells(input);
  } catch (const orvath::WorkbookCellsError& e) {
    whole = std::string("refused: ") + e.what();
  }
  const std::size_t piece = 1 + (size ? data[size / 2] % 17 : 0);
  if (!whole.empty()) {
    if (inPieces(input, piece) != whole) __builtin_trap();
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
  if (inPieces(input, piece) != text) __builtin_trap();
  return 0;
}
