// The record grid over 100,000 records: filling it (the table is virtual, so a fill
// must not grow with the records) and painting it page by page from the top to the
// bottom. The floor is a grid over a minimal table that returns fixed texts of the
// same lengths, painted the same way in the same run: wxGrid's own painting.
// Runs alternate between ours and the floor; medians of 7 runs. Needs an X display
// (xvfb-run -a build/bench/bench_grid).
#include "BenchTiming.h"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/grid.h>
#include <wx/init.h>

#include "toolkit/widgets/TableData.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::string> kCells = {"", "12345", "15/Jan/2024 10:00 AM", "0.752", "25.03", "3:05",
                                         "SN-0042", "sample text of an annotation"};

std::vector<vellkit::TableData::Row> records(int n) {
  std::vector<vellkit::TableData::Row> rows(static_cast<std::size_t>(n));
  for (int r = 0; r < n; ++r) {
    auto& row = rows[static_cast<std::size_t>(r)];
    row.reserve(kCells.size());
    row.emplace_back(std::string(r % 7 ? vellkit::emptyBox : vellkit::heavyX));
    for (std::size_t c = 1; c < kCells.size(); ++c) row.emplace_back(kCells[c]);
  }
  return rows;
}

/// The floor: every cell a fixed text of the same length as ours.
class FixedTable : public wxGridTableBase {
 public:
  explicit FixedTable(int rows) : rows_(rows) {
    for (const auto& c : kCells) texts_.push_back(wxString::FromUTF8(c.empty() ? vellkit::emptyBox : c));
  }
  int GetNumberRows() override { return rows_; }
  int GetNumberCols() override { return static_cast<int>(texts_.size()); }
  wxString GetValue(int, int col) override { return texts_[static_cast<std::size_t>(col)]; }
  void SetValue(int, int, const wxString&) override {}
  void resize(wxGrid* grid, int rows) {
    const int shown = grid->GetNumberRows();
    rows_ = rows;
    if (rows > shown) {
      wxGridTableMessage m(this, wxGRIDTABLE_NOTIFY_ROWS_APPENDED, rows - shown);
      grid->ProcessTableMessage(m);
    } else if (rows < shown) {
      wxGridTableMessage m(this, wxGRIDTABLE_NOTIFY_ROWS_DELETED, rows, shown - rows);
      grid->ProcessTableMessage(m);
    }
  }

 private:
  int rows_;
  std::vector<wxString> texts_;
};

using benchtiming::seconds;
using benchtiming::median;

/// Paints 200 pages of 25 rows spread evenly from the first row to the last.
void scrollTopToBottom(wxGrid* grid, wxMemoryDC& dc) {
  const int rows = grid->GetNumberRows(), cols = grid->GetNumberCols();
  const int pages = 200, perPage = 25;
  for (int p = 0; p < pages; ++p) {
    const int top = static_cast<int>(static_cast<long long>(rows - perPage) * p / (pages - 1));
    grid->Render(dc, wxPoint(0, 0), wxSize(800, 600), wxGridCellCoords(top, 0),
                 wxGridCellCoords(top + perPage - 1, cols - 1), wxGRID_DRAW_CELL_LINES | wxGRID_DRAW_COLS_HEADER);
  }
}

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::puts("bench_grid needs an X display: run it under xvfb-run -a");
    return 0;
  }
  wxApp::SetInstance(new BenchApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 2;
  {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(0, 0), wxSize(820, 640));
    auto* ours = new wxGrid(frame, wxID_ANY, wxPoint(0, 0), wxSize(800, 600));
    auto* table = new vellkit::TableData();
    ours->SetTable(table, true);
    auto* floorGrid = new wxGrid(frame, wxID_ANY, wxPoint(0, 0), wxSize(800, 600));
    auto* fixed = new FixedTable(0);
    floorGrid->SetTable(fixed, true);
    frame->Show();
    wxTheApp->Yield(true);
    wxBitmap canvas(800, 600);
    wxMemoryDC dc(canvas);

    std::vector<std::string> lines;
    for (int n : {10'000, 100'000}) {
      std::vector<double> fillOurs, fillFloor, paintOurs, paintFloor;
      for (int rep = 0; rep < 7; ++rep) {
        auto rows = records(n);
        table->updateTable({});
        table->ResetView(ours);
        fixed->resize(floorGrid, 0);
        fillOurs.push_back(seconds([&] {
          table->updateTable(std::move(rows));
          table->ResetView(ours);
        }));
        fillFloor.push_back(seconds([&] { fixed->resize(floorGrid, n); }));
        paintOurs.push_back(seconds([&] { scrollTopToBottom(ours, dc); }));
        paintFloor.push_back(seconds([&] { scrollTopToBottom(floorGrid, dc); }));
      }
      const double po = median(paintOurs), pf = median(paintFloor);
      lines.push_back(fmt::format(
          "{:>7} records: fill {:.3f} ms (floor {:.3f} ms); 200 pages painted top to bottom {:.3f} s, floor {:.3f} s, "
          "ratio {:.2f}",
          n, 1e3 * median(fillOurs), 1e3 * median(fillFloor), po, pf, po / pf));
    }
    for (const auto& l : lines) std::puts(l.c_str());
    dc.SelectObject(wxNullBitmap);
    frame->Destroy();
    wxTheApp->Yield(true);
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return 0;
}
