// Table output of 10,000 records, each beside its floor measured in the same run,
// alternately (taking turns to go first), median of 7 runs each:
// - the compliance PDF beside a cairo PDF of the same texts drawn line by line
//   with the same fonts and no layout (goal: at most 2 times, and under 5 s);
// - the XLS workbook beside the same workbook stream's bytes written through
//   libgsf as one stream (goal: at most 1.5 times).
// Both sides write their file the same way (atomic replace with fsync). The
// counters are the medians in seconds and "ratio", ours over the floor.
#include "BenchTiming.h"
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include "toolkit/output/CompliancePdf.h"
#include "toolkit/output/SpreadsheetWriter.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Print.h"

namespace {

constexpr int kRecords = 10000;
constexpr int kRuns = 7;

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

// Runs ours and the floor alternately and reports both medians and their ratio.
void compare(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& floor) {
  std::vector<double> o, f;
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      // Each goes first in turn, so neither always runs on the other's wake.
      if (i % 2 == 0) f.push_back(seconds(floor));
      o.push_back(seconds(ours));
      if (i % 2 == 1) f.push_back(seconds(floor));
    }
  }
  state.counters["ours_s"] = median(o);
  state.counters["floor_s"] = median(f);
  state.counters["ratio"] = median(o) / median(f);
}

vellkit::ComplianceReportInput records() {
  vellkit::ComplianceReportInput in;
  in.labels = {"Date Time", "Device", "Water Activity", "Water Potential", "% M.C.", "Model", "\xC2\xB0" "C",
               "Test Time", "User", "Type", "Sensor", "Mode", "Event", "Annotation"};
  for (int i = 0; i < kRecords; ++i) {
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

// The floor: every text of the report drawn once with pango, one line per table
// row, cells side by side, new pages as they fill; no measuring, no layout.
void drawTextsLineByLine(const vellkit::ComplianceReportInput& in, const std::string& path) {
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
  auto layoutOf = [&](bool bold) {
    PangoLayout* l = pango_layout_new(ctx);
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, vellkit::pdf::kFontFamily);
    pango_font_description_set_weight(d, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(d, 6 * PANGO_SCALE);
    pango_layout_set_font_description(l, d);
    pango_font_description_free(d);
    return l;
  };
  PangoLayout* regular = layoutOf(false);
  PangoLayout* bold = layoutOf(true);
  double y = 14.4;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (y > 720) {
      cairo_show_page(cr);
      y = 14.4;
    }
    const auto& row = rows[r];
    double x = 21.6;
    for (const auto& cell : row.cells) {
      PangoLayout* l = r == 0 ? bold : regular;
      if (cell.markup)
        pango_layout_set_markup(l, cell.text.data(), static_cast<int>(cell.text.size()));
      else {
        pango_layout_set_attributes(l, nullptr);
        pango_layout_set_text(l, cell.text.data(), static_cast<int>(cell.text.size()));
      }
      cairo_move_to(cr, x, y);
      pango_cairo_show_layout(cr, l);
      x += 43;
    }
    y += 12;
  }
  cairo_show_page(cr);
  g_object_unref(regular);
  g_object_unref(bold);
  g_object_unref(ctx);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  vellkit::writeFileAtomic(path, bytes, 0666);
}

void BM_CompliancePdf10000(benchmark::State& state) {
  const auto in = records();
  const std::string ours = benchDir() + "/report.pdf", floor = benchDir() + "/floor.pdf";
  compare(state, [&] { vellkit::SavePDF(ours, in); }, [&] { drawTextsLineByLine(in, floor); });
}
BENCHMARK(BM_CompliancePdf10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<vellkit::ExcelSheet> sheetOf(const vellkit::ComplianceReportInput& in) {
  vellkit::ExcelSheet s;
  s.name = "OrvathReport";
  for (std::size_t c = 0; c < in.labels.size(); ++c) {
    vellkit::ExcelColumn col;
    col.columnData.push_back(in.labels[c]);
    col.cellType = c == 0 ? "date" : (c >= 2 && c <= 7 && c != 5) ? "float" : "text";
    col.cellStyle = vellkit::txtStyleWithFormat(c == 0 ? "d MMM yyy H:mm:ss AM/PM" : col.cellType == "float" ? "0.0000" : "");
    col.cellWidth = 10.86;
    for (int r = 0; r < kRecords; ++r)
      col.columnData.push_back(c == 0 ? vellkit::CellValue(std::int64_t{364037819} + r * 60)
                                      : vellkit::CellValue(in.rows[static_cast<std::size_t>(r)][c]));
    s.columns.push_back(std::move(col));
  }
  return {s};
}

void BM_Spreadsheet10000(benchmark::State& state) {
  vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  const auto sheets = sheetOf(records());
  vellkit::xls::Workbook wb;
  for (const auto& s : sheets) s.genSheet(wb.addSheet(s.name));
  const std::string stream = wb.workbookStream();
  const std::string ours = benchDir() + "/report.xls", floor = benchDir() + "/floor.xls";
  compare(
      state, [&] { vellkit::BuildExcelFile(ours, sheets); },
      [&] { vellkit::writeFileAtomic(floor, vellkit::xls::compoundFileOf(stream), 0666); });
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(ours)) / 1e6;
}
BENCHMARK(BM_Spreadsheet10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
