#include "model/WorkbookCells.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace orvath {
namespace {

constexpr std::string_view kMagic = "orvath-xls-cells 1\n";

void appendNumber(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The text of a number cell: decimal digits, or the shortest text that reads back
// as the same real (locale-free, so the child's locale cannot change it).
std::string payloadOf(const WorkbookCell& cell) {
  char buf[40];
  std::to_chars_result r{};
  switch (cell.kind) {
    case WorkbookCell::Kind::Integer: r = std::to_chars(buf, buf + sizeof buf, cell.integer); break;
    case WorkbookCell::Kind::Real: r = std::to_chars(buf, buf + sizeof buf, cell.real); break;
    default: return cell.text;
  }
  return std::string(buf, r.ptr);
}

// The text ends before the part being read is whole: wait for more of it.
struct NeedMore {};

// Reads the held part of the text; positions in messages count from the text's
// first byte. Before the last piece has come, a read that runs into the end of
// what is held asks for more (NeedMore) wherever more bytes could still make it
// right, and fails as the whole text would everywhere else.
class Reader {
 public:
  Reader(std::string_view text, std::uint64_t base, bool last) : text_(text), base_(base), last_(last) {}

  [[noreturn]] void fail(const std::string& why) const {
    throw WorkbookCellsError("the workbook reader's output is damaged at byte " + std::to_string(base_ + pos_) +
                             ": " + why);
  }
  std::size_t pos() const { return pos_; }
  bool atEnd() const { return pos_ == text_.size(); }
  char peek() const {
    if (!atEnd()) return text_[pos_];
    if (!last_) throw NeedMore{};
    return '\0';
  }
  void expect(std::string_view what) {
    const std::string_view have = text_.substr(pos_, what.size());
    if (have != what) {
      if (!last_ && have.size() < what.size() && what.substr(0, have.size()) == have) throw NeedMore{};
      fail("\"" + std::string(what) + "\" expected");
    }
    pos_ += what.size();
  }
  /// Decimal digits without a sign or leading zeros, at most `most`.
  std::uint64_t number(std::uint64_t most, const char* what) {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9' && pos_ - start < 20) ++pos_;
    if (!last_ && pos_ == text_.size() && pos_ - start < 20) throw NeedMore{};
    const std::string_view digits = text_.substr(start, pos_ - start);
    if (digits.empty()) fail(std::string("the ") + what + " is not a number");
    if (digits.size() > 1 && digits.front() == '0') fail(std::string("the ") + what + " has a leading zero");
    std::uint64_t v = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (r.ec != std::errc() || v > most) fail(std::string("the ") + what + " is out of range");
    return v;
  }
  std::string_view bytes(std::size_t n) {
    if (text_.size() - pos_ < n) {
      if (!last_) throw NeedMore{};
      fail("the text ends inside a cell");
    }
    const std::string_view out = text_.substr(pos_, n);
    pos_ += n;
    return out;
  }

 private:
  std::string_view text_;
  std::uint64_t base_;
  bool last_;
  std::size_t pos_ = 0;
};

WorkbookCell::Kind kindOf(char c, const Reader& in) {
  switch (c) {
    case 'i': return WorkbookCell::Kind::Integer;
    case 'r': return WorkbookCell::Kind::Real;
    case 's': return WorkbookCell::Kind::Text;
    case 'd': return WorkbookCell::Kind::Date;
    default: in.fail("unknown cell kind");
  }
}

template <class T>
T wholePayload(std::string_view payload, const Reader& in) {
  T v{};
  const auto r = std::from_chars(payload.data(), payload.data() + payload.size(), v);
  if (payload.empty() || r.ec != std::errc() || r.ptr != payload.data() + payload.size())
    in.fail("a number cell does not hold a number");
  return v;
}

}  // namespace

std::string workbookCellsHeader(int datemode, std::uint32_t rows, std::uint32_t columns) {
  std::string out(kMagic);
  out += "D ";
  out += datemode == 1 ? '1' : '0';
  out += ' ';
  appendNumber(out, rows);
  out += ' ';
  appendNumber(out, columns);
  out += '\n';
  return out;
}

void appendWorkbookCell(std::string& out, const WorkbookCell& cell) {
  const std::string payload = payloadOf(cell);
  out += "C ";
  appendNumber(out, cell.row);
  out += ' ';
  appendNumber(out, cell.column);
  out += ' ';
  out += static_cast<char>(cell.kind);
  out += ' ';
  appendNumber(out, payload.size());
  out += '\n';
  out += payload;
  out += '\n';
}

std::string workbookCellsEnd(std::size_t count) {
  std::string out = "E ";
  appendNumber(out, count);
  out += '\n';
  return out;
}

std::string encodeWorkbookCells(const WorkbookCells& cells) {
  std::string out = workbookCellsHeader(cells.datemode, cells.rows, cells.columns);
  for (const WorkbookCell& c : cells.cells) appendWorkbookCell(out, c);
  out += workbookCellsEnd(cells.cells.size());
  return out;
}

WorkbookCells decodeWorkbookCells(std::string_view text) {
  WorkbookCells out;
  WorkbookCellsDecoder decoder;
  decoder.onSheet = [&](int datemode, std::uint32_t rows, std::uint32_t columns) {
    out.datemode = datemode;
    out.rows = rows;
    out.columns = columns;
  };
  decoder.onCell = [&](WorkbookCell& cell) { out.cells.push_back(std::move(cell)); };
  decoder.feed(text);
  decoder.finish();
  return out;
}

void WorkbookCellsDecoder::feed(std::string_view piece) {
  // A piece that follows a whole part is read where it lies; only the start of a
  // part that the piece leaves unfinished is kept for the next.
  std::string_view text = piece;
  if (!held_.empty()) {
    held_.append(piece);
    text = held_;
  }
  std::size_t at = 0;
  while (step(text, at, false)) {
  }
  if (held_.empty())
    held_.assign(text.substr(at));
  else
    held_.erase(0, at);
  base_ += at;
}

void WorkbookCellsDecoder::finish() {
  std::size_t at = 0;
  while (step(held_, at, true)) {
  }
  base_ += at;
  held_.clear();
}

bool WorkbookCellsDecoder::step(std::string_view text, std::size_t& at, bool last) {
  Reader in(text.substr(at), base_ + at, last);
  try {
    switch (part_) {
      case Part::Header: {
        in.expect(kMagic);
        in.expect("D ");
        const auto datemode = static_cast<int>(in.number(1, "date mode"));
        in.expect(" ");
        const auto rows = static_cast<std::uint32_t>(in.number(kMaxWorkbookRows, "row count"));
        in.expect(" ");
        const auto columns = static_cast<std::uint32_t>(in.number(kMaxWorkbookColumns, "column count"));
        in.expect("\n");
        at += in.pos();
        part_ = Part::Body;
        rows_ = rows;
        columns_ = columns;
        if (onSheet) onSheet(datemode, rows, columns);
        return true;
      }
      case Part::Body: {
        if (in.peek() != 'C') {
          in.expect("E ");
          if (in.number(std::numeric_limits<std::uint32_t>::max(), "cell count") != cells_)
            in.fail("the cell count does not match the cells");
          in.expect("\n");
          at += in.pos();
          part_ = Part::Done;
          return true;
        }
        in.expect("C ");
        // No sheet holds more cells than its dimensions allow, so a text that goes
        // on is refused before it can go on without end.
        if (rows_ == 0 || columns_ == 0 || cells_ == std::uint64_t{rows_} * columns_)
          in.fail("more cells than the sheet holds");
        const auto row = static_cast<std::uint32_t>(in.number(rows_ - 1, "row"));
        in.expect(" ");
        const auto column = static_cast<std::uint32_t>(in.number(columns_ - 1, "column"));
        in.expect(" ");
        const WorkbookCell::Kind kind = kindOf(in.bytes(1).front(), in);
        in.expect(" ");
        const auto length = static_cast<std::size_t>(in.number(kMaxWorkbookCellBytes, "cell length"));
        in.expect("\n");
        const std::string_view payload = in.bytes(length);
        in.expect("\n");
        if (anyCell_ && (row < lastRow_ || (row == lastRow_ && column <= lastColumn_)))
          in.fail("the cells are not in row order");
        cell_.row = row;
        cell_.column = column;
        cell_.kind = kind;
        cell_.integer = 0;
        cell_.real = 0;
        cell_.text.clear();
        switch (kind) {
          case WorkbookCell::Kind::Integer: cell_.integer = wholePayload<std::int64_t>(payload, in); break;
          case WorkbookCell::Kind::Real: cell_.real = wholePayload<double>(payload, in); break;
          default: cell_.text.assign(payload); break;
        }
        at += in.pos();
        anyCell_ = true;
        lastRow_ = row;
        lastColumn_ = column;
        ++cells_;
        if (onCell) onCell(cell_);
        return true;
      }
      case Part::Done:
        if (!in.atEnd()) in.fail("text after the end");
        return false;
    }
  } catch (const NeedMore&) {
  }
  return false;
}

}  // namespace orvath
