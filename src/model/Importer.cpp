#include "model/Importer.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <set>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "model/OrvathDatabase.h"
#include "model/TableCsv.h"
#include "model/WorkbookCells.h"
#include "platform/SessionEnd.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/util/AsciiText.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/GuiYield.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/Replaceable.h"
#include "toolkit/util/RunCommand.h"

namespace orvath {
namespace {

using vellkit::CellNull;
using vellkit::CellValue;
namespace vs = vellkit::vellsecond;

constexpr const char* kDateTimeHeader = "Date Time";
constexpr const char* kDeviceHeader = "Device";

std::string unableTitle() { return _("Unable To Import File"); }

std::string strip(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

void report(const ImportStatus& status, std::size_t step, std::size_t done, std::size_t total, int stage) {
  if (status && step && done % step == 0) status(done, total, stage);
}

// The file must be a regular file within the size cap before a reader opens it.
void checkImportFile(const std::string& fname) {
  std::error_code ec;
  const auto st = std::filesystem::status(fname, ec);
  if (ec || !std::filesystem::is_regular_file(st))
    throw ImportRefused(unableTitle(), fmt::sprintf(_("'%s' is not a file that can be read"), fname));
  const auto size = std::filesystem::file_size(fname, ec);
  if (ec || size > kMaxImportFileBytes)
    throw ImportRefused(unableTitle(), fmt::sprintf(_("'%s' is larger than %d MB and is not imported"), fname,
                                                    static_cast<int>(kMaxImportFileBytes >> 20)));
}

std::optional<std::pair<std::string, std::string>> partialWarning(std::size_t records, std::size_t dataRows) {
  if (records >= dataRows) return std::nullopt;
  return std::pair(_("Import Error"),
                   fmt::sprintf(_("There was an error importing some of the data.\n    imported %d/%d entries", false, true),
                                static_cast<int>(records), static_cast<int>(dataRows)));
}

// Builds the records of a table with a header row, one pass over each row: every
// column has its place among the header's distinct names, so a name given twice
// keeps its first place and its last cell put, as EntryDict::set would keep them,
// without set()'s search of the record for every cell.
class RecordBuilder {
 public:
  explicit RecordBuilder(const std::vector<std::string>& headers) {
    std::unordered_map<std::string_view, std::size_t> slotOfName;
    slotOf_.reserve(headers.size());
    for (const std::string& h : headers) {
      const auto [it, fresh] = slotOfName.emplace(h, names_.size());
      if (fresh) names_.push_back(h);
      slotOf_.push_back(it->second);
    }
    cells_.resize(names_.size());
  }
  /// The cell of the header's column `column`.
  void put(std::size_t column, CellValue value) { cells_[slotOf_.at(column)] = std::move(value); }
  /// The record of the cells put since the last take().
  EntryDict take() {
    EntryDict record;
    for (std::size_t s = 0; s < cells_.size(); ++s)
      if (cells_[s]) {
        record.appendNew(names_[s], std::move(*cells_[s]));
        cells_[s].reset();
      }
    return record;
  }

 private:
  std::vector<std::size_t> slotOf_;
  std::vector<std::string> names_;
  std::vector<std::optional<CellValue>> cells_;
};

std::string tooManyColumns() {
  return fmt::sprintf(_("more than %d columns, far more than a table of the program has"),
                      static_cast<int>(kMaxImportColumns));
}

// ---- Spreadsheets -------------------------------------------------------------------

struct XlsCell {
  CellValue value;
  bool date = false;  ///< a date cell, given as ISO text with the date system applied
  bool empty() const {
    const auto* s = std::get_if<std::string>(&value);
    return vellkit::isNull(value) || (s && s->empty());
  }
  std::string text() const { return vellkit::cellToText(value); }
};
using XlsRow = std::vector<XlsCell>;

vellkit::Replaceable<WorkbookReader>& workbookReader() {
  static vellkit::Replaceable<WorkbookReader> reader;
  return reader;
}

ImportRefused workbookError(const std::string& message) { return ImportRefused(_("Import Error"), message); }

// The reader program beside the running program, where the installation puts it;
// always an absolute path, so that it is never looked up on PATH.
std::string readerBesideProgram() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !self.is_absolute())
    throw workbookError(_("The workbook reader cannot be started: the program's own folder is unknown"));
  return (self.parent_path() / kWorkbookReaderProgram).string();
}

// Why the reader gave no cells, for the error box.
ImportRefused readerFailure(const std::string& fname, const WorkbookReader& reader,
                            const vellkit::CommandResult& run) {
  const int megabytes = static_cast<int>(reader.memoryBytes >> 20);
  // The deadline on the clock, or the processor limit: the kernel's SIGXCPU, or
  // its SIGKILL at the hard limit when that signal did not end the reader (the
  // time it counts then falls a little short of the limit).
  const bool outOfTime =
      run.timedOut || run.exitCode == 128 + SIGXCPU ||
      (run.exitCode == 128 + SIGKILL && run.cpuSeconds >= 0.9 * static_cast<double>(reader.cpuSeconds));
  if (outOfTime) {
    const double seconds = run.timedOut ? static_cast<double>(reader.deadline.count()) / 1000.0
                                        : static_cast<double>(reader.cpuSeconds);
    return workbookError(fmt::sprintf(_("Reading '%s' took longer than a workbook may take (%s s); the file is "
                                        "damaged or not a workbook, and nothing was imported"),
                                      fname, fmt::format("{:g}", seconds)));
  }
  // Killed before its deadline within its processor time: the system's doing
  // when memory runs out, or another program's.
  if (run.exitCode == 128 + SIGKILL)
    return workbookError(fmt::sprintf(_("The workbook reader was killed while it read '%s' (signal %d), most likely "
                                        "because the computer ran short of memory; nothing was imported"),
                                      fname, SIGKILL));
  if (run.exitCode == kWorkbookReaderOutOfMemory)
    return workbookError(fmt::sprintf(_("Reading '%s' needed more than the %d MB a workbook may take; the file is "
                                        "damaged or not a workbook, and nothing was imported"),
                                      fname, megabytes));
  if (run.exitCode == kWorkbookReaderRefused)
    return workbookError(fmt::sprintf(_("'%s' cannot be read as an Excel workbook"), fname));
  if (run.exitCode > 128)
    return workbookError(fmt::sprintf(_("The workbook reader stopped on '%s' (signal %d); the file is damaged or not "
                                        "a workbook, and nothing was imported"),
                                      fname, run.exitCode - 128));
  return workbookError(fmt::sprintf(_("The workbook reader failed on '%s' (status %d); nothing was imported"), fname,
                                    run.exitCode));
}

bool rowEmpty(const XlsRow& row) {
  return std::all_of(row.begin(), row.end(), [](const XlsCell& c) { return c.empty(); });
}

bool holds(const XlsRow& row, const std::string& text) {
  return std::any_of(row.begin(), row.end(), [&](const XlsCell& c) { return !c.empty() && c.text() == text; });
}

// The time of a "Date Time" cell: a serial number in the workbook's date system,
// or the ISO text of a date cell; nothing for any other cell.
std::optional<std::int64_t> sheetTime(const XlsCell& cell, int datemode) {
  try {
    if (cell.date) return vs::XLSToVell(std::string_view(std::get<std::string>(cell.value)));
    if (const auto* i = std::get_if<std::int64_t>(&cell.value)) return vs::XLSToVell(double(*i), datemode);
    if (const auto* d = std::get_if<double>(&cell.value)) return vs::XLSToVell(*d, datemode);
  } catch (const vellkit::FormatError&) {
  }
  return std::nullopt;
}

// A record of the row's non-empty cells under the headers of their columns; nothing
// when it has no device or no readable time.
std::optional<EntryDict> sheetRecord(const XlsRow& row, const std::vector<std::string>& headerOf,
                                     RecordBuilder& builder, int datemode) {
  bool timeUnread = false;
  for (std::size_t c = 0; c < row.size() && c < headerOf.size(); ++c) {
    if (headerOf[c].empty() || row[c].empty()) continue;
    if (headerOf[c] == kDateTimeHeader) {
      const auto t = sheetTime(row[c], datemode);
      if (t)
        builder.put(c, *t);
      else
        timeUnread = true;
    } else {
      builder.put(c, row[c].value);
    }
  }
  EntryDict record = builder.take();
  if (timeUnread || !record.contains(kDeviceHeader) || !record.contains(kDateTimeHeader)) return std::nullopt;
  return record;
}

std::vector<std::string> headerTexts(const XlsRow& row) {
  std::vector<std::string> out;
  for (const XlsCell& c : row) out.push_back(c.empty() ? std::string() : c.text());
  return out;
}

bool isNewLayout(const XlsRow& first) {
  const auto& known = knownImportHeaders();
  std::multiset<std::string> firstCells, wanted(known.begin(), known.end());
  for (std::size_t c = 0; c < known.size(); ++c)
    firstCells.insert(c < first.size() && !first[c].empty() ? first[c].text() : std::string());
  return firstCells == wanted || (holds(first, kDateTimeHeader) && holds(first, kDeviceHeader));
}

// The records of a sheet's rows, made as the rows arrive in order. The first row
// tells the layout: 15 empty cells the old report layout, whose header row is
// looked for below (in column B, with "Device", "Mode" and "Event" beside it) and
// whose records are on every second row after it; the known headers, or "Date
// Time" and "Device", the current layout with a record on every later row.
class SheetRecords {
 public:
  SheetRecords(std::string fname, const ImportSink& sink) : fname_(std::move(fname)), sink_(sink) {}

  void sheet(int datemode) { datemode_ = datemode; }

  void row(std::size_t r, const XlsRow& row) {
    if (r == 0) {
      const bool oldReport = std::all_of(row.begin(), row.begin() + std::min<std::ptrdiff_t>(15, row.size()),
                                         [](const XlsCell& c) { return c.empty(); });
      layout_ = oldReport ? Layout::OldReport : isNewLayout(row) ? Layout::Current : Layout::Missing;
      if (layout_ == Layout::Current) useHeaders(row);
    }
    if (layout_ == Layout::Current && r > 0) take(row);
    if (layout_ != Layout::OldReport) return;
    if (!headerRow_) {
      if (row.size() > 1 && !row[1].empty() && row[1].text() == kDateTimeHeader && holds(row, kDeviceHeader) &&
          holds(row, "Mode") && holds(row, "Event")) {
        headerRow_ = r;
        useHeaders(row);
      } else if (r >= 8 && (r - 8) % 2 == 0 && !rowEmpty(row)) {
        // Without a header row, data starts at row 9 and gives no records.
        ++unheadedRows_;
      }
    } else if (r >= *headerRow_ + 2 && (r - *headerRow_) % 2 == 0) {
      take(row);
    }
  }

  /// Why the sheet gives nothing, once it is all read.
  std::optional<ImportRefused> refusal() const {
    if (layout_ == Layout::None || layout_ == Layout::Missing)
      return ImportRefused(_("Import Error"), fmt::sprintf(_("Missing Entry Information, please re-export '%s'"), fname_));
    return std::nullopt;
  }
  ImportWarning warning() const {
    return partialWarning(records_, layout_ == Layout::OldReport && !headerRow_ ? unheadedRows_ : dataRows_);
  }

 private:
  void useHeaders(const XlsRow& row) {
    headerOf_ = headerTexts(row);
    builder_.emplace(headerOf_);
    std::vector<std::string> names;
    for (const auto& h : headerOf_)
      if (!h.empty()) names.push_back(h);
    if (sink_.headers) sink_.headers(names);
  }
  void take(const XlsRow& row) {
    if (rowEmpty(row)) return;
    ++dataRows_;
    if (auto record = sheetRecord(row, headerOf_, *builder_, datemode_)) {
      ++records_;
      sink_.record(std::move(*record));
    }
  }

  enum class Layout { None, OldReport, Current, Missing };
  std::string fname_;
  const ImportSink& sink_;
  int datemode_ = 0;
  Layout layout_ = Layout::None;
  std::optional<std::size_t> headerRow_;
  std::vector<std::string> headerOf_;
  std::optional<RecordBuilder> builder_;
  std::size_t dataRows_ = 0, records_ = 0, unheadedRows_ = 0;
};

// The first sheet of a workbook, read by the reader program in a process of its
// own under the reader's limits, so that a hostile file can crash or exhaust
// only that process. Only its cells come back, read strictly as they arrive, and
// each row goes to `records` once its last cell is in (row 0 always, a later row
// when it has cells), so no more than a row is held. A refusal comes only once
// the reader has ended, in the order of the checks of a whole output: the
// reader's end, its output's length, the cells' format, the sheet's width, then
// the layout.
void readFirstSheet(const std::string& fname, const ImportStatus& status, std::size_t step, SheetRecords& records) {
  checkImportFile(fname);
  const WorkbookReader reader = workbookReader().get();
  const std::string program = reader.program.empty() ? readerBesideProgram() : reader.program;

  std::optional<std::string> damaged;  // the cells' format error, once found
  bool tooWide = false;
  std::uint32_t rows = 0;
  std::size_t reported = 0;  // the rows whose progress was reported
  std::size_t current = 0;   // the row being read
  XlsRow row;
  vellkit::PacedGuiYield yield;
  auto endRow = [&] {
    if (current == 0 || !row.empty()) records.row(current, row);
    row.clear();
  };
  WorkbookCellsDecoder decoder;
  decoder.onSheet = [&](int datemode, std::uint32_t sheetRows, std::uint32_t columns) {
    rows = sheetRows;
    tooWide = columns > kMaxImportColumns;
    records.sheet(datemode);
  };
  decoder.onCell = [&](WorkbookCell& c) {
    if (tooWide) return;
    if (c.row != current) {
      endRow();
      current = c.row;
    }
    for (; reported <= c.row; ++reported) report(status, step, reported, rows, 1);
    if (row.size() <= c.column) row.resize(c.column + 1);
    XlsCell& cell = row[c.column];
    switch (c.kind) {
      case WorkbookCell::Kind::Integer: cell.value = c.integer; break;
      case WorkbookCell::Kind::Real: cell.value = c.real; break;
      case WorkbookCell::Kind::Date: cell.date = true; [[fallthrough]];
      case WorkbookCell::Kind::Text: cell.value = std::move(c.text); break;
    }
    yield();
  };
  bool started = false;  // the reader ran: a failure from here on is the import's own
  vellkit::CommandStreams streams;
  streams.onOutput = [&](std::string_view piece) {
    started = true;
    if (damaged) return;
    try {
      decoder.feed(piece);
    } catch (const WorkbookCellsError& e) {
      damaged = e.what();
    }
  };
  streams.onWait = [&] {
    started = true;
    yield();
  };
  vellkit::CommandResult run;
  try {
    run = vellkit::runCommand({program, fname, std::to_string(reader.memoryBytes), std::to_string(reader.cpuSeconds)},
                              reader.deadline, std::nullopt, reader.maxOutputBytes, streams);
  } catch (const vellkit::VellError& e) {
    if (started) throw;
    throw workbookError(fmt::sprintf(_("The workbook reader cannot be started: %s"), e.what()));
  }
  if (run.timedOut || run.exitCode != 0) throw readerFailure(fname, reader, run);
  if (run.outputCut)
    throw workbookError(fmt::sprintf(_("'%s' holds more cells than an import takes; nothing was imported"), fname));
  if (!damaged) {
    try {
      decoder.finish();
    } catch (const WorkbookCellsError& e) {
      damaged = e.what();
    }
  }
  if (damaged) throw workbookError(fmt::sprintf(_("'%s' cannot be read as an Excel workbook: %s"), fname, *damaged));
  if (tooWide) throw workbookError(fmt::sprintf(_("'%s' has %s"), fname, tooManyColumns()));
  if (rows > 0) endRow();
  for (; reported < rows; ++reported) report(status, step, reported, rows, 1);
  if (auto refused = records.refusal()) throw *refused;
}

// ---- Comma-separated text ------------------------------------------------------------

// "month/day/year hour:minute:second AM" (or PM) of the old layouts: 12 AM is
// hour 0, a PM hour other than 12 gains 12.
std::int64_t oldLayoutTime(const std::string& text, std::size_t line) {
  auto malformed = [&] {
    return ImportRefused(unableTitle(), fmt::sprintf(_("Line %d: the time \"%s\" is not of the form "
                                                       "month/day/year hour:minute:second AM or PM"),
                                                     static_cast<int>(line), text));
  };
  const auto blank = text.find_last_of(' ');
  if (blank == std::string::npos) throw malformed();
  const std::string half = vellkit::asciiLower(text.substr(blank + 1));
  if (half != "am" && half != "pm") throw malformed();
  std::int64_t v = 0;
  try {
    v = vs::parseVellTimeStr(strip(text.substr(0, blank)), "%m/%d/%Y %H:%M:%S");
  } catch (const vellkit::FormatError&) {
    throw malformed();
  }
  const std::int64_t hour = ((v % 86400) + 86400) % 86400 / 3600;
  if (hour < 1 || hour > 12) throw malformed();
  if (half == "am" && hour == 12) v -= 12 * 3600;
  if (half == "pm" && hour != 12) v += 12 * 3600;
  return v;
}

const std::vector<std::string>& oldLayoutFields(std::size_t cells) {
  static const std::vector<std::string> twelve{"Date Time", "Device", "Water Activity", "\xC2\xB0" "C",
                                               "Test Time", "User", "Type", "Sensor", "Mode", "Event",
                                               "Annotation"};
  static const std::vector<std::string> fifteen{"Date Time", "Device", "Water Activity", "% M.C.", "Ref M.C.",
                                                "Model", "\xC2\xB0" "C", "Test Time", "User", "Type",
                                                "Sensor", "Mode", "Event", "Annotation"};
  static const std::vector<std::string> none;
  return cells == 12 ? twelve : cells == 15 ? fifteen : none;
}

void appendLatin1(std::string& out, unsigned char b) {
  if (b < 0x80) {
    out += static_cast<char>(b);
  } else {
    out += static_cast<char>(0xC0 | (b >> 6));
    out += static_cast<char>(0x80 | (b & 0x3F));
  }
}

}  // namespace

bool endsWithIgnoringCase(std::string_view text, std::string_view ending) {
  if (text.size() < ending.size()) return false;
  return vellkit::asciiLower(text.substr(text.size() - ending.size())) == vellkit::asciiLower(ending);
}

std::pair<int, std::string> importProgress(std::size_t done, std::size_t total, int stage) {
  static const int start[] = {0, 25, 75};
  static const int width[] = {25, 50, 25};
  static const char* const texts[] = {"Reading Records %s/%s", "Cooking Data %s/%s", "Inserting Records %s/%s"};
  const int s = std::clamp(stage, 0, 2);
  const int percent = start[s] + (total ? static_cast<int>(std::min(done, total) * width[s] / total) : 0);
  return {percent, fmt::sprintf(_(texts[s]), std::to_string(done), std::to_string(total))};
}

const std::vector<std::string>& knownImportHeaders() {
  static const std::vector<std::string> headers{"Date Time", "Device", "Water Activity", "% M.C.", "Model",
                                                "\xC2\xB0" "C", "Test Time", "User", "Type", "Sensor",
                                                "Mode", "Event", "Annotation"};
  return headers;
}

Latin1CsvReader::Latin1CsvReader(std::string_view bytes, std::string fname)
    : bytes_(bytes), fname_(std::move(fname)) {}

bool Latin1CsvReader::next(std::vector<std::string>& fields) {
  auto refuse = [&](const std::string& why) {
    return ImportRefused(unableTitle(), fmt::sprintf(_("'%s', line %d: %s"), fname_, static_cast<int>(line_), why));
  };
  const std::size_t n = bytes_.size();
  while (pos_ < n) {
    const std::size_t recordStart = pos_;
    recordLine_ = line_;
    std::size_t count = 0;
    // Starts the next field in a text of `fields` kept from an earlier record.
    auto nextField = [&]() -> std::string& {
      if (count == kMaxImportColumns) throw refuse(tooManyColumns());
      if (count == fields.size())
        fields.emplace_back();
      else
        fields[count].clear();
      return fields[count++];
    };
    std::string* field = &nextField();
    bool quotedField = false;
    bool atFieldStart = true;
    bool ended = false;
    while (!ended) {
      if (pos_ - recordStart > kMaxImportLineBytes)
        throw refuse(fmt::sprintf(_("a record longer than %d bytes"), static_cast<int>(kMaxImportLineBytes)));
      if (pos_ >= n) {
        if (quotedField) throw refuse(_("the file ends inside a quoted field"));
        break;
      }
      const unsigned char b = static_cast<unsigned char>(bytes_[pos_]);
      if ((b < 0x20 && b != '\t' && b != '\r' && b != '\n') || (b >= 0x7F && b < 0xA0))
        throw refuse(fmt::sprintf(_("the byte 0x%02X is not text in Latin-1"), static_cast<int>(b)));
      if (quotedField) {
        ++pos_;
        if (b == '"') {
          if (pos_ < n && bytes_[pos_] == '"') {
            *field += '"';
            ++pos_;
          } else {
            quotedField = false;
            if (pos_ < n && bytes_[pos_] != ',' && bytes_[pos_] != '\r' && bytes_[pos_] != '\n')
              throw refuse(_("a character follows a closing quote"));
          }
        } else {
          if (b == '\n') ++line_;
          appendLatin1(*field, b);
        }
        continue;
      }
      if (b == '"' && atFieldStart) {
        quotedField = true;
        atFieldStart = false;
        ++pos_;
        continue;
      }
      atFieldStart = false;
      if (b == ',') {
        field = &nextField();
        atFieldStart = true;
        ++pos_;
      } else if (b == '\r' || b == '\n') {
        ++pos_;
        if (b == '\r' && pos_ < n && bytes_[pos_] == '\n') ++pos_;
        ++line_;
        ended = true;
      } else {
        appendLatin1(*field, b);
        ++pos_;
      }
    }
    fields.resize(count);
    const bool blank = count == 1 && fields.front().empty() && bytes_[recordStart] != '"';
    if (!blank) return true;
  }
  fields.clear();
  return false;
}

void OVimporter::setWorkbookReaderForTest(WorkbookReader reader) { workbookReader().set(std::move(reader)); }

namespace {

// A sink that keeps what the file gives.
ImportSink keeping(ImportedTable& out) {
  return ImportSink{[&out](const std::vector<std::string>& names) { out.headers = names; },
                    [&out](EntryDict&& record) { out.rows.push_back(std::move(record)); }};
}

}  // namespace

ImportedTable OVimporter::importFile(const std::string& fname, const ImportStatus& statusFunc,
                                     std::size_t statusStep) {
  ImportedTable out;
  out.warning = readFile(fname, keeping(out), statusFunc, statusStep);
  return out;
}

ImportedTable OVimporter::importXLS(const std::string& fname, const ImportStatus& statusFunc,
                                    std::size_t statusStep) {
  ImportedTable out;
  out.warning = readXLS(fname, keeping(out), statusFunc, statusStep);
  return out;
}

ImportedTable OVimporter::importCSV(const std::string& fname, const ImportStatus& statusFunc,
                                    std::size_t statusStep) {
  ImportedTable out;
  out.warning = readCSV(fname, keeping(out), statusFunc, statusStep);
  return out;
}

ImportWarning OVimporter::readFile(const std::string& fname, const ImportSink& sink, const ImportStatus& statusFunc,
                                   std::size_t statusStep) {
  if (endsWithIgnoringCase(fname, "xls")) return readXLS(fname, sink, statusFunc, statusStep);
  if (endsWithIgnoringCase(fname, "csv")) return readCSV(fname, sink, statusFunc, statusStep);
  throw ImportRefused(unableTitle(), _("Unkown File Type, please import only *.csv, or *.xls files"));
}

ImportWarning OVimporter::readXLS(const std::string& fname, const ImportSink& sink, const ImportStatus& statusFunc,
                                  std::size_t statusStep) {
  SheetRecords records(fname, sink);
  readFirstSheet(fname, statusFunc, statusStep, records);
  return records.warning();
}

ImportWarning OVimporter::readCSV(const std::string& fname, const ImportSink& sink, const ImportStatus& statusFunc,
                                  std::size_t statusStep) {
  checkImportFile(fname);
  std::string bytes;
  try {
    bytes = vellkit::readSmallFile(fname, kMaxImportFileBytes);
  } catch (const vellkit::FileError& e) {
    throw ImportRefused(unableTitle(), e.what());
  }
  auto unknown = [] { return ImportRefused(unableTitle(), _("Unknown Format for Imported CSV File, please re-export")); };
  vellkit::PacedGuiYield yield;
  // A first pass checks the whole text and counts its records for the progress
  // (the count so far against the count the bytes read so far promise); the
  // second makes the records. Each holds one record's fields at a time.
  std::vector<std::string> row;
  std::size_t records = 0;
  for (Latin1CsvReader counter(bytes, fname); counter.next(row);) {
    ++records;
    if (statusFunc && statusStep && records % statusStep == 0)
      statusFunc(records, std::max(records, records * bytes.size() / std::max<std::size_t>(counter.offset(), 1)), 0);
    yield();
  }
  Latin1CsvReader reader(bytes, fname);
  if (!reader.next(row)) throw unknown();
  const bool newLayout = textFromSpreadsheetSafe(row.front()) == kDateTimeHeader;
  std::vector<std::string> fields = newLayout ? row : oldLayoutFields(row.size());
  if (fields.empty()) throw unknown();
  if (newLayout) {
    for (std::string& f : fields) f = textFromSpreadsheetSafe(std::move(f));
    if (std::find(fields.begin(), fields.end(), kDateTimeHeader) == fields.end())
      throw ImportRefused(unableTitle(), _("No Date Time Column Found! Unable to import"));
    if (std::find(fields.begin(), fields.end(), kDeviceHeader) == fields.end())
      throw ImportRefused(unableTitle(), _("No Device Column Found! Unable to import"));
    if (sink.headers) sink.headers(fields);
  }
  const std::size_t cells = row.size();
  const std::size_t total = records - (newLayout ? 1 : 0);
  if (statusFunc) statusFunc(total, total, 0);
  RecordBuilder builder(fields);
  // The old layouts' first record is data; the current layout's is the header.
  bool have = newLayout ? reader.next(row) : true;
  for (std::size_t r = newLayout ? 1 : 0; have; ++r, have = reader.next(row)) {
    const std::size_t done = r - (newLayout ? 1 : 0);
    report(statusFunc, statusStep, done, total, 1);
    if (row.size() != cells)
      throw ImportRefused(unableTitle(),
                          fmt::sprintf(_("'%s': record %d has %d fields where the first has %d; the file may be "
                                         "cut short or damaged"),
                                       fname, static_cast<int>(r + 1), static_cast<int>(row.size()),
                                       static_cast<int>(cells)));
    for (std::size_t c = 0; c < fields.size() && c < row.size(); ++c) {
      std::string value = newLayout ? textFromSpreadsheetSafe(std::move(row[c])) : strip(row[c]);
      if (value.empty()) continue;
      if (fields[c] != kDateTimeHeader) {
        builder.put(c, std::move(value));
      } else if (newLayout) {
        try {
          builder.put(c, vs::parseVellTimeStrAnyLanguage(value));
        } catch (const vellkit::FormatError&) {
          throw ImportRefused(unableTitle(), fmt::sprintf(_("Record %d: the Date Time \"%s\" is not of the form "
                                                            "year-month-day hour:minute:second"),
                                                          static_cast<int>(r + 1), value));
        }
      } else {
        builder.put(c, oldLayoutTime(value, r + 1));
      }
    }
    sink.record(builder.take());
    yield();
  }
  return std::nullopt;
}

Importer_OVDB::Importer_OVDB(OrvathDatabase& databaseInst, ImportStatus statusFunc)
    : db_(databaseInst), status_(std::move(statusFunc)) {}

Importer_OVDB::Result Importer_OVDB::ImportFileToDB(const std::string& fname) {
  Result result;
  // The file is read and stored off the window's thread (runAside), which runs
  // its events meanwhile and shows the statuses the work hands it, in their
  // order. The readers' stage 1, the records made, shows as stage 2: each is
  // stored as it is made. A status repaints the window, so one is shown at most
  // every 100 ms but for the first of a stage and the last.
  struct Shown {
    std::size_t done, total;
    int stage;
  };
  std::mutex handedMutex;
  std::vector<Shown> handed;
  const auto showHanded = [&] {
    std::vector<Shown> now;
    {
      const std::lock_guard lock(handedMutex);
      now.swap(handed);
    }
    for (const Shown& s : now) status_(s.done, s.total, s.stage);
  };
  // The labels of the extra headers wait for the end, when their columns exist.
  std::optional<std::vector<std::string>> headers;
  vellkit::guiYield();
  // The store is half way until the commit: a session end waits for the work to
  // stop, and nothing of the file stays then.
  const vellkit::SessionEndDeferred importing;
  try {
    vellkit::runAside(
        [&](vellkit::AsideProgress& progress) {
          int shownStage = -1;
          std::chrono::steady_clock::time_point shownAt;
          // The readers report every 100 rows, the count of the text included:
          // there the work stops when the session ends.
          const ImportStatus status = [&](std::size_t done, std::size_t total, int stage) {
            if (vellkit::sessionEndPending()) throw vellkit::SessionEnding();
            if (!status_) return;
            const int shown = stage == 1 ? 2 : stage;
            const auto now = std::chrono::steady_clock::now();
            if (shown == shownStage && done < total && now - shownAt < std::chrono::milliseconds(100)) return;
            shownStage = shown;
            shownAt = now;
            {
              const std::lock_guard lock(handedMutex);
              handed.push_back({done, total, shown});
            }
            progress.set(importProgress(done, total, shown).first / 100.0);
          };
          OrvathDatabase::EntryInserter inserter(db_);
          std::size_t offered = 0;
          const ImportSink sink{[&](const std::vector<std::string>& names) { headers = names; },
                                [&](EntryDict&& record) {
                                  if (vellkit::sessionEndPending()) throw vellkit::SessionEnding();
                                  ++result.read;
                                  // A record without a device is refused here, as
                                  // the store refuses one with an empty device.
                                  if (!record.contains(kDeviceHeader)) return;
                                  ++offered;
                                  inserter.insert(record);
                                }};
          result.warning = OVimporter::readFile(fname, sink, status, 100);
          result.stored = offered - static_cast<std::size_t>(inserter.refused());
          inserter.keep();
          if (headers) {
            const auto& known = knownImportHeaders();
            for (const std::string& h : *headers)
              if (std::find(known.begin(), known.end(), h) == known.end()) db_.addColumnLabel(h);
          }
          db_.commit();
        },
        [&](double) { showHanded(); });
    showHanded();
  } catch (const ImportRefused&) {
    // The inserter undid what the file stored; the store is as it was.
    showHanded();
    throw;
  } catch (...) {
    db_.rollback();
    showHanded();
    throw;
  }
  vellkit::print(fmt::sprintf("Successfully imported %d/%d records", static_cast<int>(result.stored),
                              static_cast<int>(result.read)));
  return result;
}

}  // namespace orvath
