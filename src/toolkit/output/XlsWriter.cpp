#include "toolkit/output/XlsWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

#include "toolkit/util/AtomicFile.h"

namespace vellkit::xls {

namespace {

// Record types.
constexpr std::uint16_t kBOF = 0x0809, kEOF = 0x000A, kINTERFACEHDR = 0x00E1, kMMS = 0x00C1,
                        kINTERFACEEND = 0x00E2, kCODEPAGE = 0x0042, kDSF = 0x0161,
                        kWINDOW1 = 0x003D, kBACKUP = 0x0040, kHIDEOBJ = 0x008D,
                        kDATEMODE = 0x0022, kPRECISION = 0x000E, kBOOKBOOL = 0x00DA,
                        kFONT = 0x0031, kFORMAT = 0x041E, kXF = 0x00E0, kSTYLE = 0x0293,
                        kBOUNDSHEET = 0x0085, kSST = 0x00FC, kCONTINUE = 0x003C,
                        kEXTSST = 0x00FF, kDEFCOLWIDTH = 0x0055, kCOLINFO = 0x007D,
                        kDIMENSIONS = 0x0200, kLABELSST = 0x00FD, kNUMBER = 0x0203, kBLANK = 0x0201,
                        kWINDOW2 = 0x023E, kPANE = 0x0041;

// Most data bytes one record may carry; longer content continues in CONTINUE records.
constexpr std::size_t kMaxRecordData = 8224;
// The first custom number format; lower indexes are the format's built-in ones.
constexpr std::uint16_t kFirstCustomFormat = 164;
// Cell XFs follow the 15 style XFs and the default cell XF.
constexpr std::uint16_t kFirstCellXf = 16;
// Streams shorter than this are kept in a compound file's mini stream.
constexpr std::size_t kMiniStreamCutoff = 4096;
// Marks a text cell that holds the empty text.
constexpr std::uint32_t kBlankCell = 0xFFFFFFFFu;

class Bytes {
 public:
  std::string data;
  void u8(std::uint8_t v) { data.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) {
    const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    data.append(b, 2);
  }
  void u32(std::uint32_t v) {
    const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
    data.append(b, 4);
  }
  void f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    u32(static_cast<std::uint32_t>(bits & 0xFFFFFFFFu));
    u32(static_cast<std::uint32_t>(bits >> 32));
  }
  void raw(std::string_view b) { data.append(b); }
  std::size_t size() const { return data.size(); }
  void patch16(std::size_t at, std::uint16_t v) {
    data[at] = static_cast<char>(v & 0xFF);
    data[at + 1] = static_cast<char>(v >> 8);
  }
  void patch32(std::size_t at, std::uint32_t v) {
    patch16(at, static_cast<std::uint16_t>(v & 0xFFFF));
    patch16(at + 2, static_cast<std::uint16_t>(v >> 16));
  }
};

void record(Bytes& out, std::uint16_t type, const Bytes& payload) {
  // A longer record would be cut by its 16-bit length and break every reader.
  if (payload.size() > kMaxRecordData)
    throw VellError(fmt::format("a spreadsheet record of {} bytes is longer than the {} the format holds",
                                payload.size(), kMaxRecordData));
  out.u16(type);
  out.u16(static_cast<std::uint16_t>(payload.size()));
  out.raw(payload.data);
}

bool fitsLatin1(const std::u16string& s) {
  return std::all_of(s.begin(), s.end(), [](char16_t c) { return c < 0x100; });
}

void chars(Bytes& out, const std::u16string& s, std::size_t from, std::size_t n, bool wide) {
  const std::size_t at = out.data.size();
  out.data.resize(at + n * (wide ? 2 : 1));
  char* p = out.data.data() + at;
  for (std::size_t i = from; i < from + n; ++i) {
    *p++ = static_cast<char>(s[i] & 0xFF);
    if (wide) *p++ = static_cast<char>(s[i] >> 8);
  }
}

// Unicode string with a 1-byte (short) or 2-byte length, its flag byte and its
// characters, 8-bit when every character fits.
void unicodeString(Bytes& out, const std::u16string& s, bool shortLength) {
  const bool wide = !fitsLatin1(s);
  if (shortLength)
    out.u8(static_cast<std::uint8_t>(s.size()));
  else
    out.u16(static_cast<std::uint16_t>(s.size()));
  out.u8(wide ? 1 : 0);
  chars(out, s, 0, s.size(), wide);
}

// How a shared string's characters are stored: its UTF-8 bytes as they are
// (ASCII), as 8-bit code units (Latin-1) or as 16-bit ones.
enum class TextKind : std::uint8_t { Ascii, Latin1, Wide };

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::u16string utf16OrThrow(std::string_view text) {
  auto s = utf8ToUtf16(text);
  if (!s) throw UnwritableText("the text is not valid UTF-8");
  return *s;
}

struct FontKey {
  std::string name;
  int height;
  bool bold;
  bool italic;
  auto operator<=>(const FontKey&) const = default;
};

std::uint32_t lineColour(Line l) { return l == Line::None ? 0 : kColourBlack; }

// BOF of a BIFF8 substream of the given kind.
void beginSubstream(Bytes& out, std::uint16_t kind) {
  Bytes p;
  p.u16(0x0600);
  p.u16(kind);
  p.u16(0x0DBB);  // build and year of the application that wrote the file
  p.u16(0x07CC);
  p.u32(0);
  p.u32(0x06);  // the lowest BIFF version that reads the file: BIFF8
  record(out, kBOF, p);
}

void writeXf(Bytes& out, std::uint16_t font, std::uint16_t format, const CellFormat& f,
             bool ownAttributes = true) {
  Bytes p;
  p.u16(font);
  p.u16(format);
  p.u16(0x0001);  // locked, parent style XF 0
  p.u8(static_cast<std::uint8_t>(static_cast<unsigned>(f.hAlign) | (f.wrap ? 0x08u : 0u) |
                                 (static_cast<unsigned>(f.vAlign) << 4)));
  p.u8(0);     // no rotation
  p.u8(0);     // no indent
  p.u8(ownAttributes ? 0xFC : 0x00);  // which attribute groups are the cell's own
  p.u32(static_cast<std::uint32_t>(f.left) | (static_cast<std::uint32_t>(f.right) << 4) |
        (static_cast<std::uint32_t>(f.top) << 8) | (static_cast<std::uint32_t>(f.bottom) << 12) |
        (lineColour(f.left) << 16) | (lineColour(f.right) << 23));
  p.u32(lineColour(f.top) | (lineColour(f.bottom) << 7) | ((f.solidFill ? 1u : 0u) << 26));
  p.u16(static_cast<std::uint16_t>(f.patternFore | (f.patternBack << 7)));
  record(out, kXF, p);
}

void writeStyleXf(Bytes& out, bool first) {
  Bytes p;
  p.u16(0);
  p.u16(0);
  p.u16(0xFFF5);  // locked, a style XF without parent
  p.u8(0x20);     // bottom-aligned
  p.u8(0);
  p.u8(0);
  p.u8(first ? 0x00 : 0xF4);
  p.u32(0);
  p.u32(0);
  p.u16(static_cast<std::uint16_t>(kColourAutoFore | (kColourAutoBack << 7)));
  record(out, kXF, p);
}

GsfOutfile* msoleOf(GsfOutput* sink) {
  static std::once_flag once;
  std::call_once(once, [] { gsf_init(); });
  return gsf_outfile_msole_new(sink);
}

}  // namespace

std::optional<std::u16string> utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    char32_t cp;
    std::size_t n;
    if (b0 < 0x80) {
      cp = b0;
      n = 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      cp = b0 & 0x1F;
      n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      cp = b0 & 0x0F;
      n = 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      cp = b0 & 0x07;
      n = 4;
    } else {
      return std::nullopt;
    }
    if (i + n > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return std::nullopt;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

struct Workbook::Impl {
  std::vector<FontKey> fonts;  // in record order; the fifth record has index 5
  std::map<std::string, std::uint16_t> formats;
  std::vector<std::string> formatOrder;
  std::vector<CellFormat> xfs;
  // The shared strings in index order: where their UTF-8 bytes lie in one
  // buffer, their length in UTF-16 units, how their characters are stored, and
  // the column-order key of the first cell holding them (kept for the texts
  // added since orderFrom).
  struct SharedText {
    std::size_t offset;
    std::uint32_t bytes;
    std::uint32_t units;
    std::uint32_t firstAt;
    TextKind kind;
  };
  std::string sstBytes;
  std::vector<SharedText> sst;
  std::uint32_t sstTotal = 0;
  // The shared strings by their texts' hashes, in open addressing with linear
  // probing: a slot is empty (0) or holds a text's index + 1 (high 32 bits) and
  // the low 32 bits of its hash, so a probe compares texts only where the hashes
  // agree. Never more than half full.
  std::vector<std::uint64_t> slots = std::vector<std::uint64_t>(1024);
  // The index + 1 of the text each column's last text cell held (0: none), so a
  // text like the one above it (a column of one user or one sensor) takes its
  // index without a lookup.
  std::vector<std::uint32_t> lastInColumn = std::vector<std::uint32_t>(kMaxColumns);
  // The first shared string added while a sheet is written in column order;
  // none while no sheet is.
  std::uint32_t orderFrom = std::numeric_limits<std::uint32_t>::max();

  std::string_view text(std::uint32_t id) const {
    return {sstBytes.data() + sst[id].offset, sst[id].bytes};
  }
  static std::uint32_t hashOf(std::string_view utf8) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(utf8));
  }
  // The slot holding the text, or the empty one where it would go.
  std::size_t slotOf(std::string_view utf8, std::uint32_t hash) const {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint64_t s = slots[i];
      if (s == 0 || (static_cast<std::uint32_t>(s) == hash && text(static_cast<std::uint32_t>(s >> 32) - 1) == utf8))
        return i;
    }
  }
  void growSlots() {
    std::vector<std::uint64_t> old(slots.size() * 2);
    old.swap(slots);
    const std::size_t mask = slots.size() - 1;
    for (const std::uint64_t s : old) {
      if (s == 0) continue;
      std::size_t i = static_cast<std::uint32_t>(s) & mask;
      while (slots[i]) i = (i + 1) & mask;
      slots[i] = s;
    }
  }

  std::uint16_t fontIndex(const CellFormat& f) {
    const FontKey key{f.fontName, f.fontHeight, f.bold, f.italic};
    for (std::size_t i = 0; i < fonts.size(); ++i)
      if (fonts[i] == key) return static_cast<std::uint16_t>(i < 4 ? i : i + 1);
    fonts.push_back(key);
    const std::size_t i = fonts.size() - 1;
    return static_cast<std::uint16_t>(i < 4 ? i : i + 1);
  }
  std::uint16_t formatIndex(const std::string& fmtText) {
    if (fmtText == "General" || fmtText.empty()) return 0;
    auto it = formats.find(fmtText);
    if (it != formats.end()) return it->second;
    const auto idx = static_cast<std::uint16_t>(kFirstCustomFormat + formatOrder.size());
    formats.emplace(fmtText, idx);
    formatOrder.push_back(fmtText);
    return idx;
  }
};

Workbook::Workbook() : impl_(std::make_unique<Impl>()) {
  // Fonts 0 to 3 are the defaults every workbook has.
  const CellFormat plain;
  for (int i = 0; i < 4; ++i) impl_->fonts.push_back({plain.fontName, plain.fontHeight, false, false});
}
Workbook::~Workbook() = default;

FormatId Workbook::formatId(const CellFormat& format) {
  auto& xfs = impl_->xfs;
  for (std::size_t i = 0; i < xfs.size(); ++i)
    if (xfs[i] == format) return {static_cast<std::uint16_t>(kFirstCellXf + i)};
  if (xfs.size() >= 4000) throw VellError("the workbook has too many different cell formats");
  // Checked here, before the format is registered, so that nothing of it reaches the file.
  auto checkLength = [](const std::string& text, std::size_t most, const char* what) {
    const auto units = utf8ToUtf16(text);
    if (!units) throw UnwritableText(fmt::format("the {} is not valid UTF-8", what));
    if (units->size() > most)
      throw VellError(fmt::format("a {} of {} characters is longer than the {} a spreadsheet holds", what,
                                  units->size(), most));
  };
  checkLength(format.numFormat, kMaxNumFormatLength, "number format");
  checkLength(format.fontName, kMaxFontNameLength, "font name");
  impl_->fontIndex(format);
  impl_->formatIndex(format.numFormat);
  xfs.push_back(format);
  return {static_cast<std::uint16_t>(kFirstCellXf + xfs.size() - 1)};
}

std::uint32_t Workbook::sstIndex(std::string_view utf8, std::uint32_t at) {
  Impl& t = *impl_;
  ++t.sstTotal;
  std::uint32_t& last = t.lastInColumn[at >> 16];
  std::uint32_t id;
  std::size_t slot = 0;
  std::uint32_t hash = 0;
  if (last != 0 && t.text(last - 1) == utf8) {
    id = last - 1;
  } else {
    hash = Impl::hashOf(utf8);
    slot = t.slotOf(utf8, hash);
    id = static_cast<std::uint32_t>(t.slots[slot] >> 32) - 1;  // an empty slot gives no index (all ones)
  }
  if (id < t.sst.size()) {
    Impl::SharedText& shared = t.sst[id];
    if (id >= t.orderFrom && at < shared.firstAt) shared.firstAt = at;
    last = id + 1;
    return id;
  }
  // Only the UTF-8 text is kept; its 16-bit form is made when the table is
  // written, and only for a text that is not ASCII.
  std::size_t units = utf8.size();
  TextKind kind = TextKind::Ascii;
  if (!isAscii(utf8)) {
    const std::u16string s = utf16OrThrow(utf8);
    units = s.size();
    kind = fitsLatin1(s) ? TextKind::Latin1 : TextKind::Wide;
  }
  if (units > kMaxTextLength)
    throw VellError(fmt::format("a cell text of {} characters is longer than the {} a spreadsheet cell holds",
                                units, kMaxTextLength));
  id = static_cast<std::uint32_t>(t.sst.size());
  t.sst.push_back({t.sstBytes.size(), static_cast<std::uint32_t>(utf8.size()), static_cast<std::uint32_t>(units),
                   at, kind});
  t.sstBytes.append(utf8);
  t.slots[slot] = std::uint64_t{id + 1} << 32 | hash;
  if (t.sst.size() * 2 > t.slots.size()) t.growSlots();
  last = id + 1;
  return id;
}

std::vector<std::uint32_t> Workbook::orderSharedStringsByColumn(std::uint32_t from) {
  auto& sst = impl_->sst;
  const std::size_t n = sst.size() - from;
  // A stable radix sort of (first cell, old index) on the 24 bits of the key, in
  // two passes of 12; equal keys (a cell written twice) keep the order of adding.
  std::vector<std::uint64_t> keys(n), sorted(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = std::uint64_t{sst[from + i].firstAt} << 32 | i;
  for (const int shift : {32, 44}) {
    std::vector<std::uint32_t> start(4097, 0);
    for (const std::uint64_t k : keys) ++start[((k >> shift) & 0xFFF) + 1];
    for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    for (const std::uint64_t k : keys) sorted[start[(k >> shift) & 0xFFF]++] = k;
    keys.swap(sorted);
  }
  std::vector<std::uint32_t> newIndex(n);
  std::vector<Impl::SharedText> ordered(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto old = static_cast<std::uint32_t>(keys[i] & 0xFFFFFFFFu);
    newIndex[old] = static_cast<std::uint32_t>(from + i);
    ordered[i] = sst[from + old];
  }
  std::copy(ordered.begin(), ordered.end(), sst.begin() + from);
  // The lookup's slots follow. (A column's last text is compared before it is
  // taken, so one renumbered here is at worst a miss.)
  for (std::uint64_t& s : impl_->slots) {
    const auto idPlusOne = static_cast<std::uint32_t>(s >> 32);
    if (idPlusOne > from) s = std::uint64_t{newIndex[idPlusOne - 1 - from] + 1} << 32 | (s & 0xFFFFFFFFu);
  }
  return newIndex;
}

Sheet& Workbook::addSheet(std::string_view name) {
  auto s = utf8ToUtf16(name);
  if (!s) throw VellError("A sheet name must be valid text");
  if (s->empty() || s->size() > kMaxSheetNameLength)
    throw VellError(fmt::format("The sheet name \"{}\" must have 1 to {} characters", name,
                                kMaxSheetNameLength));
  if (s->find_first_of(u":\\/?*[]") != std::u16string::npos || s->front() == u'\'' ||
      s->back() == u'\'')
    throw VellError(fmt::format("The sheet name \"{}\" may not hold : \\ / ? * [ ] or begin or end with '",
                                name));
  auto lower = [](std::string_view t) {
    std::string l(t);
    std::transform(l.begin(), l.end(), l.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return l;
  };
  for (const auto& other : sheets_)
    if (lower(other->name()) == lower(name))
      throw VellError(fmt::format("The workbook already has a sheet named \"{}\"", name));
  sheets_.push_back(std::unique_ptr<Sheet>(new Sheet(*this, std::string(name))));
  return *sheets_.back();
}

void Sheet::checkPosition(int row, int column) const {
  if (row < 0 || row >= kMaxRows)
    throw VellError(fmt::format("Row {} of sheet \"{}\" is beyond the {} rows a spreadsheet holds",
                                row + 1, name_, kMaxRows));
  if (column < 0 || column >= kMaxColumns)
    throw VellError(fmt::format("Column {} of sheet \"{}\" is beyond the {} columns a spreadsheet holds",
                                column + 1, name_, kMaxColumns));
}

void Sheet::setColumnWidth(int column, int units) {
  checkPosition(0, column);
  units = std::clamp(units, 0, 0xFFFF);
  for (auto& w : widths_)
    if (w.first == column) {
      w.second = units;
      return;
    }
  widths_.emplace_back(column, units);
}

void Sheet::freezePanes(int rows, int columns) {
  checkPosition(rows == 0 ? 0 : rows - 1, columns == 0 ? 0 : columns - 1);
  frozenRows_ = std::max(rows, 0);
  frozenCols_ = std::max(columns, 0);
}

FormatId Sheet::formatId(const CellFormat& format) { return book_.formatId(format); }

void Sheet::beginColumnOrder() {
  book_.impl_->orderFrom = static_cast<std::uint32_t>(book_.impl_->sst.size());
  columnOrderFrom_ = cells_.size();
}

void Sheet::endColumnOrder() {
  const std::uint32_t from = book_.impl_->orderFrom;
  book_.impl_->orderFrom = std::numeric_limits<std::uint32_t>::max();
  if (from == std::numeric_limits<std::uint32_t>::max() || from == book_.impl_->sst.size()) return;
  const std::vector<std::uint32_t> newIndex = book_.orderSharedStringsByColumn(from);
  for (std::size_t i = columnOrderFrom_; i < cells_.size(); ++i) {
    Cell& c = cells_[i];
    if (!c.number && c.payload != kBlankCell && c.payload >= from) c.payload = newIndex[c.payload - from];
  }
}

void Sheet::writeText(int row, int column, std::string_view text, const CellFormat& format) {
  writeText(row, column, text, book_.formatId(format));
}

void Sheet::writeText(int row, int column, std::string_view text, FormatId format) {
  checkPosition(row, column);
  // An empty text is a formatted blank cell, as spreadsheet programs store it;
  // some readers refuse empty strings in the shared string table.
  const std::uint32_t sst = text.empty() ? kBlankCell : book_.sstIndex(text, columnOrderKey(row, column));
  cells_.push_back({static_cast<std::uint16_t>(row), static_cast<std::uint16_t>(column), format.xf, false, sst});
}

void Sheet::writeNumber(int row, int column, double value, const CellFormat& format) {
  writeNumber(row, column, value, book_.formatId(format));
}

void Sheet::writeNumber(int row, int column, double value, FormatId format) {
  checkPosition(row, column);
  if (!std::isfinite(value))
    throw VellError(fmt::format("Row {}, column {} of sheet \"{}\": a spreadsheet number must be finite",
                                row + 1, column + 1, name_));
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  cells_.push_back({static_cast<std::uint16_t>(row), static_cast<std::uint16_t>(column), format.xf, true, bits});
}

std::size_t Sheet::streamSizeBound() const {
  // BOF, DEFCOLWIDTH, DIMENSIONS, WINDOW2, PANE and EOF; a COLINFO per width; a
  // number cell's 18 bytes per cell.
  return 128 + widths_.size() * 16 + cells_.size() * 18;
}

void Sheet::appendStream(std::string& into, bool firstSheet) {
  // Cells in row order, by a counting sort on the row that keeps the order of
  // writing; a row written out of column order is sorted by itself (stably).
  // Of several writes to one cell the last is kept. Only indexes move.
  std::vector<std::uint32_t> order(cells_.size());
  {
    std::uint32_t rows = 0;
    for (const Cell& c : cells_) rows = std::max<std::uint32_t>(rows, c.row + 1u);
    std::vector<std::uint32_t> start(rows + 1, 0);
    for (const Cell& c : cells_) ++start[c.row + 1u];
    for (std::size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
    std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
    for (std::uint32_t i = 0; i < cells_.size(); ++i) order[next[cells_[i].row]++] = i;
    auto byColumn = [this](std::uint32_t x, std::uint32_t y) { return cells_[x].col < cells_[y].col; };
    for (std::size_t r = 0; r + 1 < start.size(); ++r) {
      auto from = order.begin() + start[r], to = order.begin() + start[r + 1];
      if (to - from > 1 && !std::is_sorted(from, to, byColumn)) std::stable_sort(from, to, byColumn);
    }
  }
  auto kept = [&](std::size_t i) {
    return i + 1 == order.size() || cells_[order[i + 1]].row != cells_[order[i]].row ||
           cells_[order[i + 1]].col != cells_[order[i]].col;
  };
  // Written into the caller's buffer, which holds room for the whole stream.
  Bytes out;
  out.data.swap(into);
  struct GiveBack {
    std::string& into;
    Bytes& out;
    ~GiveBack() { into.swap(out.data); }
  } giveBack{into, out};
  beginSubstream(out, 0x0010);  // worksheet
  {
    Bytes p;
    p.u16(8);
    record(out, kDEFCOLWIDTH, p);
  }
  auto widths = widths_;
  std::sort(widths.begin(), widths.end());
  for (const auto& [col, units] : widths) {
    Bytes p;
    p.u16(static_cast<std::uint16_t>(col));
    p.u16(static_cast<std::uint16_t>(col));
    p.u16(static_cast<std::uint16_t>(units));
    p.u16(15);
    p.u16(0);
    p.u16(0);
    record(out, kCOLINFO, p);
  }
  {
    std::uint32_t rowMax = 0;
    std::uint16_t colMin = cells_.empty() ? 0 : 0xFFFF, colMax = 0;
    for (const Cell& c : cells_) {
      rowMax = std::max<std::uint32_t>(rowMax, c.row + 1u);
      colMin = std::min(colMin, c.col);
      colMax = std::max<std::uint16_t>(colMax, static_cast<std::uint16_t>(c.col + 1));
    }
    Bytes p;
    p.u32(cells_.empty() ? 0 : cells_[order.front()].row);
    p.u32(rowMax);
    p.u16(colMin);
    p.u16(colMax);
    p.u16(0);
    record(out, kDIMENSIONS, p);
  }
  // The cell records, written straight into the buffer.
  std::size_t cellBytes = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (!kept(i)) continue;
    const Cell& c = cells_[order[i]];
    cellBytes += c.number ? 18 : c.payload == kBlankCell ? 10 : 14;
  }
  std::size_t at = out.size();
  out.data.resize(at + cellBytes);
  char* cursor = out.data.data() + at;
  auto put16 = [&cursor](std::uint16_t v) {
    *cursor++ = static_cast<char>(v & 0xFF);
    *cursor++ = static_cast<char>(v >> 8);
  };
  auto put32 = [&](std::uint32_t v) {
    put16(static_cast<std::uint16_t>(v & 0xFFFF));
    put16(static_cast<std::uint16_t>(v >> 16));
  };
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (!kept(i)) continue;
    const Cell& c = cells_[order[i]];
    const bool blank = !c.number && c.payload == kBlankCell;
    put16(c.number ? kNUMBER : blank ? kBLANK : kLABELSST);
    put16(c.number ? 14 : blank ? 6 : 10);
    put16(c.row);
    put16(c.col);
    put16(c.xf);
    if (c.number) {
      put32(static_cast<std::uint32_t>(c.payload & 0xFFFFFFFFu));
      put32(static_cast<std::uint32_t>(c.payload >> 32));
    } else if (!blank) {
      put32(static_cast<std::uint32_t>(c.payload));
    }
  }
  const bool frozen = frozenRows_ > 0 || frozenCols_ > 0;
  {
    Bytes p;
    std::uint16_t grbit = 0x00B6;  // grid, headings, zeros, default colour, outline symbols
    if (firstSheet) grbit |= 0x0600;  // selected and shown
    if (frozen) grbit |= 0x0108;      // frozen panes without a split bar
    p.u16(grbit);
    p.u16(0);
    p.u16(0);
    p.u16(kColourAutoFore);
    p.u16(0);
    p.u16(0);
    p.u16(0);
    p.u32(0);
    record(out, kWINDOW2, p);
  }
  if (frozen) {
    Bytes p;
    p.u16(static_cast<std::uint16_t>(frozenCols_));
    p.u16(static_cast<std::uint16_t>(frozenRows_));
    p.u16(static_cast<std::uint16_t>(frozenRows_));
    p.u16(static_cast<std::uint16_t>(frozenCols_));
    // The active pane: the one that scrolls both ways, or the one that scrolls.
    const std::uint8_t active = frozenRows_ && frozenCols_ ? 0 : frozenRows_ ? 2 : 1;
    p.u8(active);
    p.u8(0);
    record(out, kPANE, p);
  }
  record(out, kEOF, Bytes{});
}

std::string Workbook::workbookStream() {
  if (sheets_.empty()) throw VellError("A workbook needs at least one sheet");
  // One buffer with room for the whole stream: the globals, the shared strings
  // (a string's 3 bytes of length and flags, its characters, a continuation's
  // 5 bytes and an index bucket's 8 at the most), then each sheet in place.
  std::size_t bound = 4096 + impl_->xfs.size() * 24 + impl_->formatOrder.size() * 64 + sheets_.size() * 64;
  std::size_t sstBytes = 0;
  for (const auto& t : impl_->sst) sstBytes += 3 + t.units * (t.kind == TextKind::Wide ? 2 : 1);
  bound += sstBytes + (sstBytes / 8000 + 1) * 5 + (impl_->sst.size() / 8 + 1) * 8;
  for (const auto& sheet : sheets_) bound += sheet->streamSizeBound();

  Bytes out;
  out.data.reserve(bound);
  beginSubstream(out, 0x0005);  // workbook globals
  {
    Bytes p;
    p.u16(1200);
    record(out, kINTERFACEHDR, p);
    Bytes m;
    m.u16(0);
    record(out, kMMS, m);
    record(out, kINTERFACEEND, Bytes{});
    record(out, kCODEPAGE, p);  // texts are UTF-16
    Bytes d;
    d.u16(0);
    record(out, kDSF, d);
  }
  {
    Bytes p;
    p.u16(0x0168);
    p.u16(0x001E);
    p.u16(0x3A5C);
    p.u16(0x2328);
    p.u16(0x0038);
    p.u16(0);
    p.u16(0);
    p.u16(1);
    p.u16(0x0258);
    record(out, kWINDOW1, p);
  }
  auto flag16 = [&](std::uint16_t type, std::uint16_t v) {
    Bytes p;
    p.u16(v);
    record(out, type, p);
  };
  flag16(kBACKUP, 0);
  flag16(kHIDEOBJ, 0);
  flag16(kDATEMODE, 0);  // serial days from 1899-12-30
  flag16(kPRECISION, 1);
  flag16(kBOOKBOOL, 0);

  for (const FontKey& f : impl_->fonts) {
    Bytes p;
    p.u16(static_cast<std::uint16_t>(f.height));
    // Bit 0 repeats the weight for readers that take bold from the flags.
    p.u16(static_cast<std::uint16_t>((f.bold ? 0x0001 : 0) | (f.italic ? 0x0002 : 0)));
    p.u16(0x7FFF);  // automatic colour
    p.u16(f.bold ? 700 : 400);
    p.u16(0);
    p.u8(0);
    p.u8(2);  // swiss family
    p.u8(0);
    p.u8(0);
    unicodeString(p, utf16OrThrow(f.name), true);
    record(out, kFONT, p);
  }
  for (const std::string& text : impl_->formatOrder) {
    Bytes p;
    p.u16(impl_->formats.at(text));
    unicodeString(p, utf16OrThrow(text), false);
    record(out, kFORMAT, p);
  }
  for (int i = 0; i < 15; ++i) writeStyleXf(out, i == 0);
  writeXf(out, 0, 0, CellFormat{}, false);  // the default cell format
  for (const CellFormat& f : impl_->xfs) writeXf(out, impl_->fontIndex(f), impl_->formatIndex(f.numFormat), f);
  {
    Bytes p;
    p.u16(0x8000);  // built-in style of XF 0
    p.u8(0);        // "Normal"
    p.u8(0xFF);
    record(out, kSTYLE, p);
  }
  std::vector<std::size_t> sheetOffsetAt;
  for (const auto& sheet : sheets_) {
    Bytes p;
    sheetOffsetAt.push_back(out.size() + 4);
    p.u32(0);  // patched below
    p.u8(0);   // visible
    p.u8(0);   // worksheet
    unicodeString(p, utf16OrThrow(sheet->name()), true);
    record(out, kBOUNDSHEET, p);
  }

  // Shared strings: one SST record continued by CONTINUE records. A string's
  // length and flags never split; where its characters split, the CONTINUE
  // record starts with the flag byte of the characters that follow.
  const std::size_t dsst = std::max<std::size_t>(8, impl_->sst.size() / 128 + 1);
  struct Bucket {
    std::uint32_t pos;
    std::uint16_t inRecord;
  };
  std::vector<Bucket> buckets;
  std::size_t recStart = out.size();
  out.u16(kSST);
  out.u16(0);
  out.u32(impl_->sstTotal);
  out.u32(static_cast<std::uint32_t>(impl_->sst.size()));
  auto used = [&] { return out.size() - recStart - 4; };
  auto closeRecord = [&] { out.patch16(recStart + 2, static_cast<std::uint16_t>(used())); };
  auto newContinue = [&] {
    closeRecord();
    recStart = out.size();
    out.u16(kCONTINUE);
    out.u16(0);
  };
  std::u16string units;
  for (std::size_t i = 0; i < impl_->sst.size(); ++i) {
    const Impl::SharedText& t = impl_->sst[i];
    const bool ascii = t.kind == TextKind::Ascii, wide = t.kind == TextKind::Wide;
    const std::string_view utf8 = impl_->text(static_cast<std::uint32_t>(i));
    if (!ascii) units = utf16OrThrow(utf8);
    const std::size_t length = t.units, charSize = wide ? 2 : 1;
    if (used() + 3 + (length == 0 ? 0 : charSize) > kMaxRecordData) newContinue();
    if (i % dsst == 0)
      buckets.push_back({static_cast<std::uint32_t>(out.size()), static_cast<std::uint16_t>(used() + 4)});
    out.u16(static_cast<std::uint16_t>(length));
    out.u8(wide ? 1 : 0);
    std::size_t pos = 0;
    while (pos < length) {
      const std::size_t room = (kMaxRecordData - used()) / charSize;
      if (room == 0) {
        newContinue();
        out.u8(wide ? 1 : 0);
        continue;
      }
      const std::size_t n = std::min(room, length - pos);
      if (ascii)
        out.raw(utf8.substr(pos, n));
      else
        chars(out, units, pos, n, wide);
      pos += n;
    }
  }
  closeRecord();
  {
    Bytes p;
    p.u16(static_cast<std::uint16_t>(dsst));
    for (const Bucket& b : buckets) {
      p.u32(b.pos);
      p.u16(b.inRecord);
      p.u16(0);
    }
    record(out, kEXTSST, p);
  }
  record(out, kEOF, Bytes{});

  for (std::size_t i = 0; i < sheets_.size(); ++i) {
    out.patch32(sheetOffsetAt[i], static_cast<std::uint32_t>(out.size()));
    sheets_[i]->appendStream(out.data, i == 0);
  }
  return std::move(out.data);
}

namespace {

// Builds the compound file and hands its bytes, in libgsf's own buffer, to use.
template <class Use>
void withCompoundFile(std::string_view workbookStream, Use&& use) {
  // A stream under 4096 bytes would go into the compound file's mini stream,
  // which some readers handle badly; zeros after the last record keep it in the
  // regular sectors, and readers stop at the EOF records before them.
  std::string padded;
  if (workbookStream.size() < kMiniStreamCutoff) {
    padded.assign(workbookStream);
    padded.resize(kMiniStreamCutoff, '\0');
    workbookStream = padded;
  }
  GsfOutput* mem = gsf_output_memory_new();
  GsfOutfile* ole = msoleOf(mem);
  GsfOutput* child = gsf_outfile_new_child(ole, "Workbook", FALSE);
  const bool wrote = gsf_output_write(child, workbookStream.size(),
                                      reinterpret_cast<const guint8*>(workbookStream.data()));
  const bool closedChild = gsf_output_close(child);
  g_object_unref(child);
  const bool closedOle = gsf_output_close(GSF_OUTPUT(ole));
  g_object_unref(ole);
  // Closing the compound file closed its sink as well; the sink is released last.
  struct Release {
    GsfOutput* mem;
    ~Release() { g_object_unref(mem); }
  } release{mem};
  const auto size = static_cast<std::size_t>(gsf_output_size(mem));
  const guint8* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(mem));
  if (!wrote || !closedChild || !closedOle || size == 0 || !data)
    throw VellError("The spreadsheet's compound file could not be built");
  use(std::string_view(reinterpret_cast<const char*>(data), size));
}

}  // namespace

std::string compoundFileOf(std::string_view workbookStream) {
  std::string bytes;
  withCompoundFile(workbookStream, [&bytes](std::string_view b) { bytes.assign(b); });
  return bytes;
}

std::string Workbook::fileBytes() { return compoundFileOf(workbookStream()); }

void Workbook::save(const std::string& path) {
  // Written from libgsf's buffer, without a copy of the whole file.
  withCompoundFile(workbookStream(), [&path](std::string_view b) { writeFileAtomic(path, b, documentMode()); });
}

}  // namespace vellkit::xls
