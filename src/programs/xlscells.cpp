// orvath-xls-cells FILE MEMORY_BYTES CPU_SECONDS: prints the cells of the first
// sheet of a legacy workbook in the format of model/WorkbookCells.h.
//
// The table import starts this program for every workbook instead of reading it
// in its own process: hostile files make the XLS reader read past its buffers and
// allocate gigabytes from a few kilobytes, so the reader runs here, with its
// address space grown by at most MEMORY_BYTES and CPU_SECONDS of processor time
// (then the kernel ends it), and the import reads back only the cells.
//
// Exit status: 0 the cells were printed; else one of model/WorkbookCells.h
// (refused, out of memory, wrong arguments or limits not set).
#include <freexl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "model/WorkbookCells.h"

namespace {

using orvath::kWorkbookReaderOutOfMemory;
using orvath::kWorkbookReaderRefused;
using orvath::kWorkbookReaderUsage;

bool parseLimit(const char* text, unsigned long long& out) {
  const std::string_view s(text);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size() && out > 0;
}

// The pages the process maps already (libraries, and under AddressSanitizer its
// shadow memory), so that the limit bounds what the reader adds.
unsigned long long mappedBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long long pages = 0;
  if (f) {
    if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
}

bool setLimits(unsigned long long memory, unsigned long long cpuSeconds) {
  const rlimit as{mappedBytes() + memory, mappedBytes() + memory};
  // SIGXCPU at the soft limit, SIGKILL a second later should it be caught.
  const rlimit cpu{cpuSeconds, cpuSeconds + 1};
  const rlimit noCore{0, 0};
  return ::setrlimit(RLIMIT_AS, &as) == 0 && ::setrlimit(RLIMIT_CPU, &cpu) == 0 &&
         ::setrlimit(RLIMIT_CORE, &noCore) == 0;
}

class Output {
 public:
  ~Output() { flush(); }
  std::string& buffer() { return buf_; }
  void maybeFlush() {
    if (buf_.size() >= (64u << 10)) flush();
  }
  void flush() {
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), stdout) != buf_.size()) ok_ = false;
    buf_.clear();
  }
  bool ok() {
    flush();
    return ok_ && std::fflush(stdout) == 0;
  }

 private:
  std::string buf_;
  bool ok_ = true;
};

int refused(const char* step, int code) {
  std::fprintf(stderr, "orvath-xls-cells: %s failed (%d)\n", step, code);
  return code == FREEXL_INSUFFICIENT_MEMORY ? kWorkbookReaderOutOfMemory : kWorkbookReaderRefused;
}

int printCells(const char* path) {
  const void* book = nullptr;
  int rc = freexl_open(path, &book);
  if (rc != FREEXL_OK) return refused("open", rc);
  // The reader says it opened the file but gives no handle when an allocation
  // failed on the way.
  if (!book) return refused("open", FREEXL_INSUFFICIENT_MEMORY);
  struct Close {
    const void* book;
    ~Close() { freexl_close(book); }
  } close{book};
  unsigned int datemode = 0, sheets = 0;
  if ((rc = freexl_get_info(book, FREEXL_BIFF_DATEMODE, &datemode)) != FREEXL_OK) return refused("date mode", rc);
  if ((rc = freexl_get_info(book, FREEXL_BIFF_SHEET_COUNT, &sheets)) != FREEXL_OK) return refused("sheets", rc);
  if (sheets == 0) return refused("sheets", FREEXL_BIFF_WORKBOOK_NOT_FOUND);
  if ((rc = freexl_select_active_worksheet(book, 0)) != FREEXL_OK) return refused("first sheet", rc);
  unsigned int rows = 0;
  unsigned short columns = 0;
  if ((rc = freexl_worksheet_dimensions(book, &rows, &columns)) != FREEXL_OK) return refused("dimensions", rc);
  if (rows > orvath::kMaxWorkbookRows) return refused("dimensions", FREEXL_ILLEGAL_CELL_ROW_COL);

  Output out;
  out.buffer() = orvath::workbookCellsHeader(datemode == FREEXL_BIFF_DATEMODE_1904 ? 1 : 0, rows, columns);
  std::size_t count = 0;
  orvath::WorkbookCell cell;
  for (unsigned int r = 0; r < rows; ++r)
    for (unsigned int c = 0; c < columns; ++c) {
      FreeXL_CellValue v;
      if ((rc = freexl_get_cell_value(book, r, static_cast<unsigned short>(c), &v)) != FREEXL_OK)
        return refused("cell", rc);
      cell.row = r;
      cell.column = c;
      switch (v.type) {
        case FREEXL_CELL_INT:
          cell.kind = orvath::WorkbookCell::Kind::Integer;
          cell.integer = v.value.int_value;
          break;
        case FREEXL_CELL_DOUBLE:
          cell.kind = orvath::WorkbookCell::Kind::Real;
          cell.real = v.value.double_value;
          break;
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
        case FREEXL_CELL_TIME:
        case FREEXL_CELL_DATE:
        case FREEXL_CELL_DATETIME: {
          const char* text = v.value.text_value;
          if (!text || !*text) continue;  // an empty text is an empty cell to the import
          const std::size_t n = std::strlen(text);
          if (n > orvath::kMaxWorkbookCellBytes) return refused("cell text", FREEXL_CRAFTED_FILE);
          cell.kind = v.type == FREEXL_CELL_DATE || v.type == FREEXL_CELL_DATETIME ? orvath::WorkbookCell::Kind::Date
                                                                                   : orvath::WorkbookCell::Kind::Text;
          cell.text.assign(text, n);
          break;
        }
        default: continue;
      }
      orvath::appendWorkbookCell(out.buffer(), cell);
      ++count;
      out.maybeFlush();
    }
  out.buffer() += orvath::workbookCellsEnd(count);
  return out.ok() ? 0 : kWorkbookReaderRefused;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer an allocation beyond the limit fails as it does in the
// plain build, rather than ending the reader with a report.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

int main(int argc, char** argv) {
  unsigned long long memory = 0, cpuSeconds = 0;
  if (argc != 4 || !parseLimit(argv[2], memory) || !parseLimit(argv[3], cpuSeconds)) {
    std::fprintf(stderr, "usage: orvath-xls-cells FILE MEMORY_BYTES CPU_SECONDS\n");
    return kWorkbookReaderUsage;
  }
  if (!setLimits(memory, cpuSeconds)) {
    std::perror("orvath-xls-cells: setrlimit");
    return kWorkbookReaderUsage;
  }
  try {
    return printCells(argv[1]);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "orvath-xls-cells: out of memory\n");
    return kWorkbookReaderOutOfMemory;
  }
}
