// Table output, each beside its floor measured in the same run, alternately
// (taking turns to go first), median of 7 runs each:
// - the compliance PDF of 10,000, 20,000 and 50,000 records beside a cairo PDF
//   of the same texts on as many pages, drawn line by line with the same fonts
//   and no layout (goal: at most 1.4 times, growing in step with the records);
// - the XLS workbook of 10,000 and 60,000 records beside the same cells encoded
//   the plainest way into one buffer, put in the same compound file and written
//   the same way; the two files must be equal byte for byte (goal: at most 1.3 times).
// Both sides write their file the same way (atomic replace with fsync). The
// counters are the medians in seconds and "ratio", ours over the floor.
#include "BenchCompare.h"
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <cairo-pdf.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-output-memory.h>
#include <pango/pangocairo.h>

#include "toolkit/output/CompliancePdf.h"
#include "toolkit/output/SpreadsheetWriter.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Print.h"

namespace {

// A private folder for the files, removed when the program ends.
struct BenchFolder {
  std::string path;
  BenchFolder() {
    path = std::filesystem::temp_directory_path().string() + "/orvath-bench-XXXXXX";
    if (!::mkdtemp(path.data())) std::abort();
  }
  ~BenchFolder() { std::filesystem::remove_all(path); }
};

const std::string& benchDir() {
  static const BenchFolder folder;
  return folder.path;
}

using benchtiming::seconds;
using benchtiming::median;

using benchtiming::compareWithFloor;

vellkit::ComplianceReportInput records(int count) {
  vellkit::ComplianceReportInput in;
  in.labels = {"Date Time", "Device", "Water Activity", "Water Potential", "% M.C.", "Model", "\xC2\xB0" "C",
               "Test Time", "User", "Type", "Sensor", "Mode", "Event", "Annotation"};
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    in.rows.push_back({std::to_string(1 + i % 28) + " Jul 2011 " + std::to_string(1 + i % 12) + ":" +
                           std::to_string(10 + i % 50) + " AM",
                       "SN-" + std::to_string(i % 7), "0." + std::to_string(1000 + i % 9000),
                       "-" + std::to_string(i % 90) + ".12", std::to_string(i % 30) + ".5", i % 3 ? "GAB" : "",
                       "25." + std::to_string(i % 100), std::to_string(300 + i % 60) + ".0", "labuser", "Sample",
                       "Capacitance", "Normal", i % 11 ? "" : "Calibrated", "sample " + n + " of batch " + n});
  }
  in.footerText = "Printed By labuser @ 15 Jul 2011 09:36 AM \n\n Signed____  Date ____";
  return in;
}

// The floor: every text the report shows drawn once with pango and nothing else:
// the title, the table line by line with the header row again at the top of
// every page, the footer, and each page's number and code. Cells sit side by
// side at a fixed pitch; rows are as tall as the font's line and the report's
// cell padding, so the pages break where the report's do. No text is measured
// or wrapped, no lines or backgrounds are drawn, no page code is computed.
int drawTextsLineByLine(const vellkit::ComplianceReportInput& in, const std::string& code, const std::string& path) {
  const auto rows = vellkit::complianceTableRows(in);
  std::string bytes;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
      [](void* c, const unsigned char* d, unsigned int n) {
        static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(d), n);
        return CAIRO_STATUS_SUCCESS;
      },
      &bytes, 612, 792);
  cairo_t* cr = cairo_create(surface);
  PangoContext* ctx = pango_cairo_create_context(cr);
  pango_cairo_context_set_resolution(ctx, 72);
  auto fontOf = [](double size, bool bold) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, vellkit::pdf::kFontFamily);
    pango_font_description_set_weight(d, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
    return d;
  };
  auto layoutOf = [&](double size, bool bold) {
    PangoLayout* l = pango_layout_new(ctx);
    PangoFontDescription* d = fontOf(size, bold);
    pango_layout_set_font_description(l, d);
    pango_font_description_free(d);
    return l;
  };
  // A line's height in a font, from the font's metrics.
  auto lineOf = [&](double size) {
    PangoFontDescription* d = fontOf(size, false);
    PangoFontMetrics* m = pango_context_get_metrics(ctx, d, nullptr);
    const double h = static_cast<double>(pango_font_metrics_get_ascent(m) + pango_font_metrics_get_descent(m)) / PANGO_SCALE;
    pango_font_metrics_unref(m);
    pango_font_description_free(d);
    return h;
  };
  PangoLayout* regular = layoutOf(6, false);
  PangoLayout* bold = layoutOf(6, true);
  PangoLayout* heading = layoutOf(8, false);
  PangoLayout* pageNumber = layoutOf(7, false);
  PangoLayout* pageCode = layoutOf(4, false);
  const double top = 14.4, left = 21.6, bottom = 792 - 72, space = 7.2, pitch = lineOf(6) + 6;
  const double titleHeight = lineOf(8) + lineOf(5), footerHeight = 3 * lineOf(8);
  auto show = [&](PangoLayout* l, const std::string& text, bool markup, double x, double y) {
    if (markup)
      pango_layout_set_markup(l, text.data(), static_cast<int>(text.size()));
    else {
      pango_layout_set_attributes(l, nullptr);
      pango_layout_set_text(l, text.data(), static_cast<int>(text.size()));
    }
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, l);
  };
  auto drawRow = [&](const vellkit::pdf::TableRow& row, PangoLayout* l, double y) {
    double x = left + 3;
    for (const auto& cell : row.cells) {
      if (!cell.text.empty()) show(l, cell.text, cell.markup, x, y + 3);
      x += 43;
    }
  };
  // Where the pages break: a record's two rows stay together below the header row.
  const std::size_t records = (rows.size() - 1) / 2;
  std::vector<std::size_t> firstOfPage{0};
  double y = top + titleHeight + space + pitch;
  for (std::size_t k = 0; k < records; ++k) {
    if (y + 2 * pitch > bottom) {
      firstOfPage.push_back(k);
      y = top + pitch;
    }
    y += 2 * pitch;
  }
  const bool footerOnNewPage = y + space + footerHeight > bottom;
  const int pages = static_cast<int>(firstOfPage.size()) + (footerOnNewPage ? 1 : 0);
  const std::string title = "Orvath Report  (" + std::to_string(records) + " Records)<span size=\"5120\">\n" +
                            "\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0\xC2\xA0</span>";
  auto stamps = [&](int page) {
    show(pageNumber, "page " + std::to_string(page) + " of " + std::to_string(pages), false, 520, 792 - 62);
    show(pageCode, code, false, 490, 792 - 50);
    cairo_show_page(cr);
  };
  for (std::size_t p = 0; p < firstOfPage.size(); ++p) {
    y = top;
    if (p == 0) {
      show(heading, title, true, left, y);
      y += titleHeight + space;
    }
    drawRow(rows[0], bold, y);
    y += pitch;
    const std::size_t end = p + 1 < firstOfPage.size() ? firstOfPage[p + 1] : records;
    for (std::size_t k = firstOfPage[p]; k < end; ++k) {
      drawRow(rows[1 + 2 * k], regular, y);
      drawRow(rows[2 + 2 * k], regular, y + pitch);
      y += 2 * pitch;
    }
    if (p + 1 < firstOfPage.size() || footerOnNewPage) stamps(static_cast<int>(p) + 1);
  }
  show(heading, in.footerText, false, left, footerOnNewPage ? top : y + space);
  stamps(pages);
  for (PangoLayout* l : {regular, bold, heading, pageNumber, pageCode}) g_object_unref(l);
  g_object_unref(ctx);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  vellkit::writeFileAtomic(path, bytes, 0666);
  return pages;
}

void BM_CompliancePdf(benchmark::State& state) {
  const auto in = records(static_cast<int>(state.range(0)));
  const std::string code = vellkit::buildComplianceReport(in).pageCode;
  const std::string ours = benchDir() + "/report.pdf", floor = benchDir() + "/floor.pdf";
  int ourPages = 0, floorPages = 0;
  compareWithFloor(state, [&] { ourPages = vellkit::SavePDF(ours, in); },
                   [&] { floorPages = drawTextsLineByLine(in, code, floor); });
  state.counters["pages"] = ourPages;
  if (ourPages != floorPages)
    state.SkipWithError(("the floor has " + std::to_string(floorPages) + " pages, the report " +
                         std::to_string(ourPages)).c_str());
}
BENCHMARK(BM_CompliancePdf)->Arg(10000)->Arg(20000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<vellkit::ExcelSheet> sheetOf(const vellkit::ComplianceReportInput& in) {
  vellkit::ExcelSheet s;
  s.name = "OrvathReport";
  for (std::size_t c = 0; c < in.labels.size(); ++c) {
    vellkit::ExcelColumn col;
    col.columnData.push_back(in.labels[c]);
    col.cellType = c == 0 ? "date" : (c >= 2 && c <= 7 && c != 5) ? "float" : "text";
    col.cellStyle = vellkit::txtStyleWithFormat(c == 0 ? "d MMM yyy H:mm:ss AM/PM" : col.cellType == "float" ? "0.0000" : "");
    col.cellWidth = 10.86;
    for (std::size_t r = 0; r < in.rows.size(); ++r)
      col.columnData.push_back(c == 0 ? vellkit::CellValue(std::int64_t{364037819} + static_cast<std::int64_t>(r) * 60)
                                      : vellkit::CellValue(in.rows[r][c]));
    s.columns.push_back(std::move(col));
  }
  return {s};
}

// The workbook floor: the same sheet's cells encoded the plainest fast way, with
// BIFF records appended to one reserved buffer, the same shared strings, the same
// compound file through libgsf, written from libgsf's buffer the same atomic way.
// The records that do not depend on the cells (the globals before the shared
// strings, the sheet's head and tail) are taken once, before any timing, from a
// reference stream; everything the cells decide is made in the timed run.
class XlsFloor {
 public:
  XlsFloor(const vellkit::ExcelSheet& sheet, const std::string& reference) : sheet_(sheet) {
    // Records of the reference: type and length, then the data.
    std::size_t at = 0, sst = 0, globalsEnd = 0, dims = 0, window2 = 0;
    while (at + 4 <= reference.size()) {
      const auto type = static_cast<std::uint16_t>(static_cast<unsigned char>(reference[at]) |
                                                   static_cast<unsigned char>(reference[at + 1]) << 8);
      const std::size_t len = static_cast<unsigned char>(reference[at + 2]) |
                              static_cast<std::size_t>(static_cast<unsigned char>(reference[at + 3])) << 8;
      if (type == 0x0085) boundSheetAt_ = at + 4;
      if (type == 0x00FC && !sst) sst = at;
      if (type == 0x000A && !globalsEnd) globalsEnd = at + 4;
      if (type == 0x0200) dims = at;
      if (type == 0x023E) window2 = at;
      at += 4 + len;
    }
    globalsHead_ = reference.substr(0, sst);
    sheetHead_ = reference.substr(globalsEnd, dims - globalsEnd);
    sheetTail_ = reference.substr(window2);
    // The cell formats in the order the sheet first uses them, after the header's.
    formats_.push_back(vellkit::header_style());
    for (const auto& col : sheet.columns)
      if (std::find(formats_.begin(), formats_.end(), col.cellStyle) == formats_.end())
        formats_.push_back(col.cellStyle);
  }

  void write(const std::string& path) {
    const auto& cols = sheet_.columns;
    const std::size_t ncols = cols.size(), nrows = cols.front().columnData.size();
    // Column by column, as the cells are handed over: each cell's record data.
    struct Cell {
      std::uint16_t type;
      std::uint16_t xf;
      std::uint64_t value;  // a number's bits or a shared string's index
    };
    std::vector<Cell> cells(ncols * nrows);
    std::unordered_map<std::string_view, std::uint32_t> index;
    std::vector<std::string_view> strings;
    index.reserve(nrows * 2);
    std::uint32_t total = 0;
    auto text = [&](std::string_view t) -> std::uint64_t {
      ++total;
      auto [it, added] = index.emplace(t, static_cast<std::uint32_t>(strings.size()));
      if (added) strings.push_back(t);
      return it->second;
    };
    for (std::size_t c = 0; c < ncols; ++c) {
      const auto& col = cols[c];
      const auto xf = static_cast<std::uint16_t>(
          16 + (std::find(formats_.begin(), formats_.end(), col.cellStyle) - formats_.begin()));
      for (std::size_t r = 0; r < nrows; ++r) {
        Cell& cell = cells[r * ncols + c];
        const auto& v = col.columnData[r];
        if (r == 0) {
          cell = {0x00FD, 16, text(std::get<std::string>(v))};
        } else if (col.cellType == "date") {
          const std::int64_t secs = std::get<std::int64_t>(v);
          const std::int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
          const double serial = 36526.0 + static_cast<double>(days) + static_cast<double>(secs - days * 86400) / 86400.0;
          cell = {0x0203, xf, 0};
          std::memcpy(&cell.value, &serial, 8);
        } else {
          const std::string& t = std::get<std::string>(v);
          double number = 0;
          const auto parsed = std::from_chars(t.data(), t.data() + t.size(), number);
          if (col.cellType == "float" && !t.empty() && parsed.ec == std::errc() &&
              parsed.ptr == t.data() + t.size() && std::isfinite(number)) {
            cell = {0x0203, xf, 0};
            std::memcpy(&cell.value, &number, 8);
          } else {
            cell = t.empty() ? Cell{0x0201, xf, 0} : Cell{0x00FD, xf, text(t)};
          }
        }
      }
    }

    std::string out;
    out.reserve(globalsHead_.size() + 64 + strings.size() * 32 + cells.size() * 18 + sheetHead_.size() +
                sheetTail_.size());
    auto u16 = [&out](std::uint32_t v) {
      const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
      out.append(b, 2);
    };
    auto u32 = [&](std::uint32_t v) {
      u16(v & 0xFFFF);
      u16(v >> 16);
    };
    auto patch16 = [&out](std::size_t at, std::size_t v) {
      out[at] = static_cast<char>(v & 0xFF);
      out[at + 1] = static_cast<char>(v >> 8 & 0xFF);
    };
    out += globalsHead_;
    // Shared strings, continued every 8,224 bytes; a string's characters may be
    // split, the continuation repeating their flag byte.
    const std::size_t dsst = std::max<std::size_t>(8, strings.size() / 128 + 1);
    std::vector<std::pair<std::uint32_t, std::uint16_t>> buckets;
    std::size_t rec = out.size();
    u16(0x00FC);
    u16(0);
    u32(total);
    u32(static_cast<std::uint32_t>(strings.size()));
    auto used = [&] { return out.size() - rec - 4; };
    auto next = [&] {
      patch16(rec + 2, used());
      rec = out.size();
      u16(0x003C);
      u16(0);
    };
    std::u16string wideText;
    for (std::size_t i = 0; i < strings.size(); ++i) {
      const std::string_view t = strings[i];
      const bool ascii = std::all_of(t.begin(), t.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
      if (!ascii) wideText = *vellkit::xls::utf8ToUtf16(t);
      const std::size_t length = ascii ? t.size() : wideText.size();
      const bool wide = !ascii && std::any_of(wideText.begin(), wideText.end(), [](char16_t ch) { return ch >= 0x100; });
      const std::size_t size = wide ? 2 : 1;
      if (used() + 3 + size > 8224) next();
      if (i % dsst == 0) buckets.emplace_back(static_cast<std::uint32_t>(out.size()), static_cast<std::uint16_t>(used() + 4));
      u16(static_cast<std::uint32_t>(length));
      out.push_back(wide ? 1 : 0);
      for (std::size_t pos = 0; pos < length;) {
        const std::size_t room = (8224 - used()) / size;
        if (room == 0) {
          next();
          out.push_back(wide ? 1 : 0);
          continue;
        }
        const std::size_t n = std::min(room, length - pos);
        if (ascii)
          out.append(t.substr(pos, n));
        else
          for (std::size_t k = pos; k < pos + n; ++k) {
            out.push_back(static_cast<char>(wideText[k] & 0xFF));
            if (wide) out.push_back(static_cast<char>(wideText[k] >> 8));
          }
        pos += n;
      }
    }
    patch16(rec + 2, used());
    u16(0x00FF);
    u16(static_cast<std::uint32_t>(2 + 8 * buckets.size()));
    u16(static_cast<std::uint32_t>(dsst));
    for (const auto& [pos, inRecord] : buckets) {
      u32(pos);
      u16(inRecord);
      u16(0);
    }
    u16(0x000A);
    u16(0);
    const auto sheetAt = static_cast<std::uint32_t>(out.size());
    std::memcpy(out.data() + boundSheetAt_, &sheetAt, 4);  // little-endian machine
    out += sheetHead_;
    u16(0x0200);
    u16(14);
    u32(0);
    u32(static_cast<std::uint32_t>(nrows));
    u16(0);
    u16(static_cast<std::uint32_t>(ncols));
    u16(0);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const Cell& cell = cells[i];
      const std::size_t len = cell.type == 0x0203 ? 14 : cell.type == 0x00FD ? 10 : 6;
      u16(cell.type);
      u16(static_cast<std::uint32_t>(len));
      u16(static_cast<std::uint32_t>(i / ncols));
      u16(static_cast<std::uint32_t>(i % ncols));
      u16(cell.xf);
      if (cell.type == 0x0203) {
        u32(static_cast<std::uint32_t>(cell.value));
        u32(static_cast<std::uint32_t>(cell.value >> 32));
      } else if (cell.type == 0x00FD) {
        u32(static_cast<std::uint32_t>(cell.value));
      }
    }
    out += sheetTail_;

    GsfOutput* mem = gsf_output_memory_new();
    GsfOutfile* ole = gsf_outfile_msole_new(mem);
    GsfOutput* child = gsf_outfile_new_child(ole, "Workbook", FALSE);
    gsf_output_write(child, out.size(), reinterpret_cast<const guint8*>(out.data()));
    gsf_output_close(child);
    g_object_unref(child);
    gsf_output_close(GSF_OUTPUT(ole));
    g_object_unref(ole);
    vellkit::writeFileAtomic(path,
                             std::string_view(reinterpret_cast<const char*>(gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(mem))),
                                              static_cast<std::size_t>(gsf_output_size(mem))),
                             vellkit::documentMode());
    g_object_unref(mem);
  }

 private:
  const vellkit::ExcelSheet& sheet_;
  std::vector<vellkit::xls::CellFormat> formats_;
  std::string globalsHead_, sheetHead_, sheetTail_;
  std::size_t boundSheetAt_ = 0;
};

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_Spreadsheet(benchmark::State& state) {
  vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  const auto sheets = sheetOf(records(static_cast<int>(state.range(0))));
  std::string reference;
  {
    vellkit::xls::Workbook wb;
    for (const auto& s : sheets) s.genSheet(wb.addSheet(s.name));
    reference = wb.workbookStream();
  }
  XlsFloor floorWriter(sheets.front(), reference);
  const std::string ours = benchDir() + "/report.xls", floor = benchDir() + "/floor.xls";
  // Both write the same file, or the comparison says nothing.
  vellkit::BuildExcelFile(ours, sheets);
  floorWriter.write(floor);
  if (fileText(ours) != fileText(floor)) {
    state.SkipWithError("the floor's workbook differs from ours");
    return;
  }
  compareWithFloor(state, [&] { vellkit::BuildExcelFile(ours, sheets); }, [&] { floorWriter.write(floor); });
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(ours)) / 1e6;
}
BENCHMARK(BM_Spreadsheet)->Arg(10000)->Arg(60000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
