#pragma once
// The base edition's table import: records read back from the spreadsheets and
// comma-separated files that the table exports write (and from the layouts of
// older exports), then stored with one audit row per value.
//
// Records are stored as they are read, so an import holds no more than the
// file's bytes and the record being made; the store's records are kept only when
// the whole file was read, so a file refused on the way leaves the store as it
// was. The reader shows nothing itself: a refusal is an ImportRefused carrying the
// title and text of the message box, and a partial read hands its warning back.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/model/CellValue.h"
#include "toolkit/util/Errors.h"

namespace orvath {

class OrvathDatabase;
using vellkit::EntryDict;

/// A file that cannot be imported: nothing of it is stored. what() is the message.
class ImportRefused : public vellkit::VellError {
 public:
  ImportRefused(std::string title, const std::string& message)
      : vellkit::VellError(message), title_(std::move(title)) {}
  const std::string& title() const { return title_; }

 private:
  std::string title_;
};

/// Progress of an import: rows done, rows in all, stage (0 reading, 1 preparing,
/// 2 storing). The readers report stage 0 for the check of a whole text before
/// its records are made and stage 1 for the records made; an import that stores
/// each record as it is made reports that as stage 2.
using ImportStatus = std::function<void(std::size_t done, std::size_t total, int stage)>;

/// The status of an import step: the percent (stage 0 from 0 to 25, stage 1 from
/// 25 to 75, stage 2 from 75 to 100, rounded down) and the translated text
/// ("Reading Records %s/%s", "Cooking Data %s/%s", "Inserting Records %s/%s").
std::pair<int, std::string> importProgress(std::size_t done, std::size_t total, int stage);

/// Whether `text` ends with `ending`, letters compared without their case (the
/// file-type tests of the import and export).
bool endsWithIgnoringCase(std::string_view text, std::string_view ending);

/// The columns of the current spreadsheet layout.
const std::vector<std::string>& knownImportHeaders();

/// The largest file the import reads.
inline constexpr std::size_t kMaxImportFileBytes = 256u << 20;
/// The longest record of a comma-separated file (a longer one refuses the file).
inline constexpr std::size_t kMaxImportLineBytes = 128u << 10;
/// The most columns a file may have (a record or sheet with more refuses the file):
/// far more than a table of the program holds, and the spreadsheet form holds 256.
inline constexpr std::size_t kMaxImportColumns = 1024;

/// The workbook reader program, installed beside the programs.
inline constexpr const char* kWorkbookReaderProgram = "orvath-xls-cells";

/// How workbooks are read: the reader program, started for each workbook in a
/// process of its own, and its limits. A reader that goes beyond one is ended and
/// the workbook refused.
struct WorkbookReader {
  /// Empty: kWorkbookReaderProgram in the folder of the running program.
  std::string program;
  /// What the reader may add to its address space: a workbook of the largest
  /// sheet, full, takes a few hundred MB.
  std::uint64_t memoryBytes = std::uint64_t{1} << 30;
  /// Its processor time.
  unsigned cpuSeconds = 30;
  /// Its time on the clock, waiting included.
  std::chrono::milliseconds deadline{60000};
  /// The most text of cells it may give back.
  std::size_t maxOutputBytes = std::size_t{256} << 20;
};

/// A partial read's warning for the user: (title, text).
using ImportWarning = std::optional<std::pair<std::string, std::string>>;

/// Takes what a file gives as it is read: the header row's names, for the
/// layouts that have one, before any record; then each record as it is made.
struct ImportSink {
  std::function<void(const std::vector<std::string>& names)> headers;
  std::function<void(EntryDict&& record)> record;
};

/// What a file gave.
struct ImportedTable {
  std::vector<EntryDict> rows;
  /// The header row's names for the layouts that have one; nothing otherwise.
  std::optional<std::vector<std::string>> headers;
  /// A warning for the user when some data rows gave no record: (title, text).
  std::optional<std::pair<std::string, std::string>> warning;
};

/// Reads exported tables. Throws ImportRefused when a file cannot be imported.
class OVimporter {
 public:
  /// Dispatches on the name's ending, in any letter case: "xls" to importXLS,
  /// "csv" to importCSV; any other ending is refused. Progress (stages 0 and 1)
  /// is reported every `statusStep` rows.
  static ImportedTable importFile(const std::string& fname, const ImportStatus& statusFunc = {},
                                  std::size_t statusStep = 100);
  /// A legacy workbook (first sheet): the current layout, whose first row holds
  /// the headers, or the old report layout. Date cells may come as serial numbers
  /// or as ISO text. The workbook is read by the reader program (WorkbookReader);
  /// one it cannot read, or that takes it beyond its limits, is refused.
  static ImportedTable importXLS(const std::string& fname, const ImportStatus& statusFunc = {},
                                 std::size_t statusStep = 100);
  /// Comma-separated text in Latin-1: the current layout (a header row starting
  /// with "Date Time", times as "%Y-%b-%d %H:%M:%S" with the month names of any
  /// program language) or the old layouts of 12 and 15 cells without headers.
  static ImportedTable importCSV(const std::string& fname, const ImportStatus& statusFunc = {},
                                 std::size_t statusStep = 100);
  /// The same readers handing each record to `sink` as soon as it is made, none
  /// held; they return the warning. A file may be refused after some of its
  /// records were handed over: the caller then drops them.
  static ImportWarning readFile(const std::string& fname, const ImportSink& sink, const ImportStatus& statusFunc = {},
                                std::size_t statusStep = 100);
  static ImportWarning readXLS(const std::string& fname, const ImportSink& sink, const ImportStatus& statusFunc = {},
                               std::size_t statusStep = 100);
  static ImportWarning readCSV(const std::string& fname, const ImportSink& sink, const ImportStatus& statusFunc = {},
                               std::size_t statusStep = 100);
  /// Test seam: the reader and limits of the workbooks read from now on.
  static void setWorkbookReaderForTest(WorkbookReader reader);
};

/// Comma-separated text ("excel" dialect), one record at a time: fields separated
/// by commas, quoted fields with doubled quotes inside, records ended by CR LF or
/// LF; blank lines give no record. Bytes are Latin-1 and come back as UTF-8. Only
/// the record being read is held, so the work and the memory follow the text.
/// next() throws ImportRefused for a record longer than kMaxImportLineBytes or of
/// more than kMaxImportColumns fields, a quote left open, a character after a
/// closing quote, or a control character that text in Latin-1 does not hold (NUL
/// and the other C0 codes but tab, CR and LF, and C1).
class Latin1CsvReader {
 public:
  /// `bytes` must outlive the reader; `fname` names the file in refusals.
  Latin1CsvReader(std::string_view bytes, std::string fname);
  /// The next record's fields into `fields` (whose texts are reused); false when
  /// the text has no more records.
  bool next(std::vector<std::string>& fields);
  /// The line on which the record last read begins, counted from 1.
  std::size_t line() const { return recordLine_; }
  /// The bytes read so far.
  std::size_t offset() const { return pos_; }

 private:
  std::string_view bytes_;
  std::string fname_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t recordLine_ = 0;
};

/// Reads a file and stores its records in a record store.
class Importer_OVDB {
 public:
  Importer_OVDB(OrvathDatabase& databaseInst, ImportStatus statusFunc = {});

  struct Result {
    std::size_t read = 0;      ///< records the file gave
    std::size_t stored = 0;    ///< records stored
    std::optional<std::pair<std::string, std::string>> warning;  ///< the reader's warning
  };

  /// Reads the file (OVimporter::readFile) and stores each record as it is read
  /// (a record without a device, or whose time and device are stored already, is
  /// refused by the store), records the names of the extra headers as column
  /// labels, commits and logs "Successfully imported %d/%d records". Throws
  /// ImportRefused when the file is refused (nothing stored); a store failure
  /// stores nothing of the file and reaches the caller. The work runs off the
  /// calling (window's) thread, which runs its events meanwhile (runAside) and is
  /// the one that calls the status; a session end stops the work between two
  /// records (SessionEnding, nothing stored) or waits for its commit. The store
  /// must not be used by anything else until it returns.
  Result ImportFileToDB(const std::string& fname);

 private:
  OrvathDatabase& db_;
  ImportStatus status_;
};

}  // namespace orvath
