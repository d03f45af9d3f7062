#pragma once
// Workbooks in the legacy XLS format: BIFF8 records in an OLE2 compound file.
// The compound file comes from libgsf; the records of the "Workbook" stream are
// written here: fonts, number formats and cell formats (XF) shared by all sheets,
// the shared string table, and per sheet its column widths, frozen panes and
// text and number cells.
//
// What the format cannot hold is refused with a clear error before anything is
// written: more than 65,536 rows or 256 columns, a text of more than 32,767
// characters, a number format or font name of more than 255, a number that is
// not finite, a sheet name Excel would refuse. The
// file is built in memory and replaces the target in one atomic step, so a
// failure never leaves a corrupt or half-written workbook.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/util/Errors.h"

namespace vellkit::xls {

inline constexpr int kMaxRows = 65536;
inline constexpr int kMaxColumns = 256;
inline constexpr std::size_t kMaxTextLength = 32767;
inline constexpr std::size_t kMaxSheetNameLength = 31;
/// The longest number format and font name: BIFF8 gives a FONT record's name a
/// one-byte length, and readers take no longer FORMAT string.
inline constexpr std::size_t kMaxNumFormatLength = 255;
inline constexpr std::size_t kMaxFontNameLength = 255;

/// Colour indexes of the format's default palette.
inline constexpr std::uint8_t kColourBlack = 0x08;
inline constexpr std::uint8_t kColourRed = 0x0A;
inline constexpr std::uint8_t kColourGrey25 = 0x16;
inline constexpr std::uint8_t kColourAutoFore = 0x40;
inline constexpr std::uint8_t kColourAutoBack = 0x41;

enum class HAlign : std::uint8_t { General = 0, Left = 1, Centre = 2, Right = 3 };
enum class VAlign : std::uint8_t { Top = 0, Centre = 1, Bottom = 2 };
enum class Line : std::uint8_t { None = 0, Thin = 1, Medium = 2 };

/// Everything a cell's look depends on. Equal formats share one XF record.
struct CellFormat {
  std::string fontName = "Arial";
  int fontHeight = 200;  ///< in twentieths of a point
  bool bold = false;
  bool italic = false;
  HAlign hAlign = HAlign::General;
  VAlign vAlign = VAlign::Bottom;
  bool wrap = false;
  Line left = Line::None;
  Line right = Line::None;
  Line top = Line::None;
  Line bottom = Line::None;
  bool solidFill = false;
  std::uint8_t patternFore = kColourAutoFore;
  std::uint8_t patternBack = kColourAutoBack;
  std::string numFormat = "General";
  bool operator==(const CellFormat&) const = default;
};

/// A text that is not valid UTF-8 and so cannot be stored.
class UnwritableText : public FormatError {
 public:
  using FormatError::FormatError;
};

/// UTF-8 to UTF-16; nothing for a text that is not valid UTF-8.
std::optional<std::u16string> utf8ToUtf16(std::string_view text);

class Workbook;

/// A cell format registered with a workbook (Workbook::formatId), for writing
/// many cells of one format without comparing it each time.
struct FormatId {
  std::uint16_t xf = 15;
};

/// One worksheet; made by Workbook::addSheet and owned by it.
class Sheet {
 public:
  const std::string& name() const { return name_; }
  /// Width of a column in 1/256 of the width of the default font's "0".
  void setColumnWidth(int column, int units);
  /// Keeps the first `rows` rows and `columns` columns in view while the rest scrolls.
  void freezePanes(int rows, int columns);
  /// A text cell (UTF-8). Throws UnwritableText for invalid UTF-8 and VellError
  /// for a position or length beyond the format's limits. A later write to the
  /// same cell replaces the earlier one.
  void writeText(int row, int column, std::string_view text, const CellFormat& format);
  /// A number cell; throws VellError for a value that is not finite or a
  /// position beyond the format's limits.
  void writeNumber(int row, int column, double value, const CellFormat& format);
  void writeText(int row, int column, std::string_view text, FormatId format);
  void writeNumber(int row, int column, double value, FormatId format);

  /// Room for this many more cells.
  void reserve(std::size_t cells) { cells_.reserve(cells_.size() + cells); }
  /// The workbook's id of a cell format (Workbook::formatId).
  FormatId formatId(const CellFormat& format);

  /// From beginColumnOrder to endColumnOrder the sheet's cells may be written in
  /// any order (row by row, say) and the file is the same as if they had been
  /// written column by column, each column from its first row down: texts new to
  /// the workbook take their places in its shared strings by the first cell that
  /// holds them in that order. No other sheet is written meanwhile.
  void beginColumnOrder();
  void endColumnOrder();

  int frozenRows() const { return frozenRows_; }
  int frozenColumns() const { return frozenCols_; }

 private:
  friend class Workbook;
  struct Cell {
    std::uint16_t row;
    std::uint16_t col;
    std::uint16_t xf;
    bool number;
    std::uint64_t payload;  ///< a number's bits, or a text's index in the shared strings
  };
  Sheet(Workbook& book, std::string name) : book_(book), name_(std::move(name)) {}
  void checkPosition(int row, int column) const;
  /// The place of a cell in the column-by-column order.
  static std::uint32_t columnOrderKey(int row, int column) {
    return static_cast<std::uint32_t>(column) << 16 | static_cast<std::uint32_t>(row);
  }
  /// Most bytes the sheet's substream takes.
  std::size_t streamSizeBound() const;
  /// Appends the sheet's substream.
  void appendStream(std::string& out, bool firstSheet);

  Workbook& book_;
  std::string name_;
  std::vector<std::pair<int, int>> widths_;
  int frozenRows_ = 0;
  int frozenCols_ = 0;
  std::vector<Cell> cells_;
  std::size_t columnOrderFrom_ = 0;  ///< the first cell written since beginColumnOrder
};

class Workbook {
 public:
  Workbook();
  ~Workbook();
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  /// Adds a sheet. Throws VellError for a name that is empty, longer than 31
  /// characters, holds one of : \ / ? * [ ], begins or ends with an apostrophe,
  /// or equals another sheet's name in any letter case.
  Sheet& addSheet(std::string_view name);
  std::size_t sheetCount() const { return sheets_.size(); }
  /// The workbook's id of a cell format, registering it on first use. Throws
  /// VellError for a number format or font name longer than the format holds
  /// (kMaxNumFormatLength, kMaxFontNameLength) or not valid UTF-8.
  FormatId formatId(const CellFormat& format);

  /// The BIFF8 "Workbook" stream. Throws VellError for a workbook without sheets.
  std::string workbookStream();
  /// The whole compound file.
  std::string fileBytes();
  /// Writes the file, replacing any file at the path in one atomic step; throws
  /// FileError naming the path.
  void save(const std::string& path);

 private:
  friend class Sheet;
  /// The shared string index of a text, adding it on first use; `at` is the
  /// columnOrderKey of the cell that holds it.
  std::uint32_t sstIndex(std::string_view utf8, std::uint32_t at);
  /// Orders the shared strings added since the first of them, `from`, by the
  /// first cell holding each in column order; gives each one's new index by its
  /// old one less `from`.
  std::vector<std::uint32_t> orderSharedStringsByColumn(std::uint32_t from);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<std::unique_ptr<Sheet>> sheets_;
};

/// A BIFF8 stream in an OLE2 compound file, as the file's bytes.
std::string compoundFileOf(std::string_view workbookStream);

}  // namespace vellkit::xls
