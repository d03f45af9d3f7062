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

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  [[noreturn]] void fail(const std::string& why) const {
    throw WorkbookCellsError("the workbook reader's output is damaged at byte " + std::to_string(pos_) + ": " + why);
  }
  bool atEnd() const { return pos_ == text_.size(); }
  char peek() const { return atEnd() ? '\0' : text_[pos_]; }
  void expect(std::string_view what) {
    if (text_.substr(pos_, what.size()) != what) fail("\"" + std::string(what) + "\" expected");
    pos_ += what.size();
  }
  /// Decimal digits without a sign or leading zeros, at most `most`.
  std::uint64_t number(std::uint64_t most, const char* what) {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9' && pos_ - start < 20) ++pos_;
    const std::string_view digits = text_.substr(start, pos_ - start);
    if (digits.empty()) fail(std::string("the ") + what + " is not a number");
    if (digits.size() > 1 && digits.front() == '0') fail(std::string("the ") + what + " has a leading zero");
    std::uint64_t v = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (r.ec != std::errc() || v > most) fail(std::string("the ") + what + " is out of range");
    return v;
  }
  std::string_view bytes(std::size_t n) {
    if (text_.size() - pos_ < n) fail("the text ends inside a cell");
    const std::string_view out = text_.substr(pos_, n);
    pos_ += n;
    return out;
  }

 private:
  std::string_view text_;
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
  Reader in(text);
  WorkbookCells out;
  in.expect(kMagic);
  in.expect("D ");
  out.datemode = static_cast<int>(in.number(1, "date mode"));
  in.expect(" ");
  out.rows = static_cast<std::uint32_t>(in.number(kMaxWorkbookRows, "row count"));
  in.expect(" ");
  out.columns = static_cast<std::uint32_t>(in.number(kMaxWorkbookColumns, "column count"));
  in.expect("\n");
  // No sheet holds more cells than its dimensions allow, so a text that goes on
  // is refused before it can grow the list without end.
  const std::uint64_t most = std::uint64_t{out.rows} * out.columns;
  while (in.peek() == 'C') {
    in.expect("C ");
    WorkbookCell cell;
    if (out.rows == 0 || out.columns == 0 || out.cells.size() == most) in.fail("more cells than the sheet holds");
    cell.row = static_cast<std::uint32_t>(in.number(out.rows - 1, "row"));
    in.expect(" ");
    cell.column = static_cast<std::uint32_t>(in.number(out.columns - 1, "column"));
    in.expect(" ");
    cell.kind = kindOf(in.bytes(1).front(), in);
    in.expect(" ");
    const auto length = static_cast<std::size_t>(in.number(kMaxWorkbookCellBytes, "cell length"));
    in.expect("\n");
    const std::string_view payload = in.bytes(length);
    in.expect("\n");
    if (!out.cells.empty()) {
      const WorkbookCell& last = out.cells.back();
      if (cell.row < last.row || (cell.row == last.row && cell.column <= last.column))
        in.fail("the cells are not in row order");
    }
    switch (cell.kind) {
      case WorkbookCell::Kind::Integer: cell.integer = wholePayload<std::int64_t>(payload, in); break;
      case WorkbookCell::Kind::Real: cell.real = wholePayload<double>(payload, in); break;
      default: cell.text.assign(payload); break;
    }
    out.cells.push_back(std::move(cell));
  }
  in.expect("E ");
  if (in.number(std::numeric_limits<std::uint32_t>::max(), "cell count") != out.cells.size())
    in.fail("the cell count does not match the cells");
  in.expect("\n");
  if (!in.atEnd()) in.fail("text after the end");
  return out;
}

}  // namespace orvath
