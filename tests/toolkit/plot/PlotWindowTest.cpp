// The chart in a real window under Xvfb: a plot pane in a plain frame, driven
// with real mouse events; images saved in each type and read back with an
// independent decoder; the clipboard; the setters' errors.
#include <any>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <jpeglib.h>
#include <png.h>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/prntbase.h>
#include <wx/utils.h>

#include "support/TestEnv.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/plot/PlotPane.h"
#include "toolkit/plot/ScreenPixels.h"
#include "toolkit/util/Bus.h"
#include "toolkit/util/Print.h"

using namespace vellkit::plot;
using plottest::differingOutside;
using plottest::differingPixels;

namespace {

// Pixels are packed three bytes each in red, green, blue order, rows from the top down, whichever
// format the file had. A width of 0 marks a picture that could not be decoded, which is what
// decode() checks.
struct Image {
  int width = 0, height = 0;
  std::string pixels;
  // Gives one pixel as 0xRRGGBB and does no bounds check, so x and y must lie inside the picture.
  // In an image 800 wide, pixel (2, 2) starts at byte 3 * (2 * 800 + 2) = 4806.
  unsigned rgb(int x, int y) const {
    std::size_t i = 3 * (static_cast<std::size_t>(y) * width + x);
    // The step through unsigned char matters where char is signed: a byte of 0xFF would otherwise
    // widen to 0xFFFFFFFF and spoil the other channels when the three are joined.
    auto b = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(pixels[i + k])); };
    return (b(0) << 16) | (b(1) << 8) | b(2);
  }
};

// A file that cannot be opened gives an empty string instead of an error; the JPEG and BMP readers
// take that as a failed decode.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// PNG through libpng's own reader.
Image decodePng(const std::string& path) {
  Image p;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return p;
  // The format has to be chosen before PNG_IMAGE_SIZE is taken, because the buffer size follows
  // from its bytes per pixel. libpng then converts whatever the file holds to plain 8-bit RGB.
  img.format = PNG_FORMAT_RGB;
  p.pixels.resize(PNG_IMAGE_SIZE(img));
  // A row stride of 0 asks for rows packed without padding, which rgb() relies on. On failure a
  // fresh Image is returned because p already has a sized pixel buffer.
  if (!png_image_finish_read(&img, nullptr, p.pixels.data(), 0, nullptr)) return Image{};
  p.width = static_cast<int>(img.width);
  p.height = static_cast<int>(img.height);
  return p;
}

/// JPEG through libjpeg.
Image decodeJpeg(const std::string& path) {
  Image p;
  std::string bytes = readFile(path);
  if (bytes.empty()) return p;
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  // The error handler is installed before the decompressor is created, since libjpeg may already
  // report through it during creation.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  // libjpeg reads straight from this buffer and takes no copy, so bytes must stay alive and
  // unchanged until decompression has finished.
  jpeg_mem_src(&cinfo, reinterpret_cast<unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  // The colour space is set between reading the header, which fills in the defaults, and starting
  // the decompression, which fixes them. The output width and height are valid from the start call
  // on.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  p.width = static_cast<int>(cinfo.output_width);
  p.height = static_cast<int>(cinfo.output_height);
  p.pixels.resize(3u * p.width * p.height);
  while (cinfo.output_scanline < cinfo.output_height) {
    // jpeg_read_scanlines advances output_scanline itself, so the row's address is worked out anew
    // in each round and the loop needs no counter of its own.
    JSAMPROW row = reinterpret_cast<JSAMPROW>(&p.pixels[3u * p.width * cinfo.output_scanline]);
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return p;
}

/// An uncompressed 24-bit Windows bitmap, read by its documented layout.
Image decodeBmp(const std::string& path) {
  Image p;
  std::string b = readFile(path);
  // Reads four bytes, lowest first, as the bitmap headers store them. Each byte is widened to 32
  // bits unsigned before its shift, so a high byte of 0x80 or more neither extends its sign nor
  // overflows an int.
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
  };
  // The two headers take 14 + 40 = 54 bytes. Checking the length first keeps the header reads
  // below inside the string.
  if (b.size() < 54 || b.compare(0, 2, "BM") != 0) return p;
  std::uint32_t offset = u32(10);
  // The height is read as signed because its sign carries the row order: positive means the bottom
  // row comes first in the file, negative the top row.
  auto w = static_cast<std::int32_t>(u32(18)), h = static_cast<std::int32_t>(u32(22));
  unsigned bpp = std::uint8_t(b[28]) | std::uint8_t(b[29]) << 8;
  if (bpp != 24 || u32(30) != 0) return p;
  bool bottomUp = h > 0;
  h = std::abs(h);
  // Bitmap rows are padded to a multiple of four bytes. A width of 5 needs 15 bytes of colour, and
  // (15 + 3) / 4 * 4 gives a stride of 16.
  std::size_t stride = (3u * w + 3) / 4 * 4;
  if (b.size() < offset + stride * h) return p;
  p.width = w;
  p.height = h;
  p.pixels.resize(3u * w * h);
  for (int y = 0; y < h; ++y) {
    // Turns the file's row order into top-down order. In a bottom-up image 10 rows high, row 0 is
    // read from stored row 9.
    std::size_t src = offset + stride * (bottomUp ? h - 1 - y : y);
    // The file stores blue, green, red, so the channel index is mirrored: k = 0 takes byte 2, the
    // red one. The row padding is skipped because src comes from the stride and not from the
    // width.
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) p.pixels[3u * (y * w + x) + k] = b[src + 3u * x + (2 - k)];
  }
  return p;
}

/// Decodes a saved image with readers independent of wxWidgets' image handlers.
Image decode(const std::string& path) {
  std::string lower = path;
  // The ending is compared in lower case, so "chart.PNG" reaches the PNG reader. A name with none
  // of the three endings leaves the image empty and fails the expectation below.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  Image p;
  if (lower.ends_with(".png")) p = decodePng(path);
  if (lower.ends_with(".jpg")) p = decodeJpeg(path);
  if (lower.ends_with(".bmp")) p = decodeBmp(path);
  EXPECT_GT(p.width, 0) << "could not decode " << path;
  return p;
}

/// Fills a file dialog that never shows and takes OK (GTK takes the path in while events run).
int choose(wxDialog& d, const std::string& path) {
  // The cast to a reference throws if the dialog that came up is not a file dialog, so an answer
  // queued for the wrong dialog shows up at once.
  auto& fd = dynamic_cast<wxFileDialog&>(d);
  fd.SetPath(vellkit::toWx(path));
  EXPECT_TRUE(testsupport::pumpUntil([&] { return !fd.GetPath().empty(); })) << "the dialog takes " << path;
  return wxID_OK;
}

/// Keeps a copy of a chart image for a person to look at when ORVATH_REVIEW_DIR names a folder.
void keepForReview(const std::string& path, const std::string& name) {
  if (const char* dir = std::getenv("ORVATH_REVIEW_DIR"))
    std::ofstream(std::string(dir) + "/" + name, std::ios::binary) << readFile(path);
}

/// The host window: a plain frame that records what the pane asks of it and
/// zooms the canvas on the region under the stored position, as the windows do.
class HostFrame : public wxFrame, public PlotHost {
 public:
  HostFrame() : wxFrame(nullptr, wxID_ANY, "chart", wxPoint(30, 30), wxSize(900, 620)) {}
  void OnPlotContextMenu(wxContextMenuEvent&) override { ++contextMenus; }
  void OnDoubleClick(wxMouseEvent&) override { ++doubleClicks; }
  // The region is looked up from the position stored in lastRightClick, not from the event, so
  // that position must be set before this is called. ZoomOut takes the event's own position
  // instead. Both need setPlotter to have been called.
  void ZoomIn(wxMouseEvent& e) override {
    zooms.push_back(+1);
    plotter->ZoomIn(e, plotter->GetClickAxis(wxPoint(int(plotter->core().lastRightClick.x),
                                                     int(plotter->core().lastRightClick.y))));
  }
  void ZoomOut(wxMouseEvent& e) override {
    zooms.push_back(-1);
    plotter->ZoomOut(e, plotter->GetClickAxis(e.GetPosition()));
  }
  void setPlotter(PlotCanvas* canvas) override { plotter = canvas; }
  PlotCanvas* plotter = nullptr;
  int contextMenus = 0, doubleClicks = 0;
  std::vector<int> zooms;
};

std::shared_ptr<PolyMarkersDeluxe> series(std::vector<Point> pts, int outputID, const std::string& legend,
                                          const std::string& colour) {
  SeriesAttributes a;
  a.legend = legend;
  a.colour = colour;
  a.size = 1;
  return std::make_shared<PolyMarkersDeluxe>(std::vector<std::vector<Point>>{std::move(pts)}, a, 0, outputID);
}

// Shows a two-axis chart in a real frame before each test and destroys it afterwards. The pane
// holds the bus by address; the bus is a member of the fixture, so it is still there while
// TearDown destroys the frame.
class PlotWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Printed text is dropped for the length of the test. The previous sink is kept and put back
    // in TearDown after the frame has gone, so whatever is printed while windows close is dropped
    // too.
    oldSink = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
    frame = new HostFrame;
    pane = new PlotPane(*frame, frame, "pink", "", [](int) { return std::string("%.3f"); }, std::any{}, &bus);
    testsupport::showAndSettle(frame);
    canvas = pane->plotter;
    t0 = static_cast<double>(vellkit::vellsecond::getVellSec({2010, 3, 5, 8, 0, 0}));
    graphics = readings();
    // The casts need no check because series() makes the first object on both axes a
    // PolyMarkersDeluxe. The pointers are shared with graphics, so a test can compare a reported
    // series by identity.
    awSeries = std::static_pointer_cast<PolyMarkersDeluxe>(graphics->axes[0].objects[0]);
    tempSeries = std::static_pointer_cast<PolyMarkersDeluxe>(graphics->axes[1].objects[0]);
    canvas->reset();
    canvas->core().axis_colors = {"blue", "red"};
    canvas->core().xAxisType = kAbsoluteTime;
    canvas->Draw(graphics);
    canvas->core().dirtyZoom = true;
    canvas->Redraw();
    testsupport::settleEvents();
  }
  void TearDown() override {
    testsupport::destroyAndWait(frame);
    vellkit::setPrintSink(oldSink);
  }
  /// Moves the pointer to a point of the drawing window and waits until the chart has had the motion.
  void pointAt(Point p) { testsupport::pointAt(canvas->canvas, wxPoint(int(p.x), int(p.y))); }
  /// One day of readings: water activity and temperature on two axes.
  std::shared_ptr<GraphicsList> readings() const {
    std::vector<Point> aw, temp;
    // Counts to 48 inclusive, which makes 49 points half an hour apart: the last lies 48 * 1800 =
    // 86400 s after t0, exactly one day. Water activity stays within 0.15 to 0.75 and temperature
    // within 19 to 25.
    for (int i = 0; i <= 48; ++i) {
      aw.push_back({t0 + i * 1800.0, 0.45 + 0.3 * std::sin(i / 8.0)});
      temp.push_back({t0 + i * 1800.0, 22 + 3 * std::cos(i / 10.0)});
    }
    auto g = std::make_shared<GraphicsList>();
    g->axes.emplace_back(std::vector<std::shared_ptr<PlotObject>>{series(aw, 0, "Water Activity", "blue")}, "",
                         "Date Time", "Water Activity");
    g->axes.emplace_back(std::vector<std::shared_ptr<PlotObject>>{series(temp, 2, "°C", "red")}, "", "Date Time",
                         "°C");
    return g;
  }
  /// The chart's drawing window as it is on the screen.
  wxImage onScreen() { return plottest::onScreen(frame, canvas->canvas); }

  vellkit::Bus bus;
  vellkit::PrintSink oldSink;
  HostFrame* frame = nullptr;
  PlotPane* pane = nullptr;
  PlotCanvas* canvas = nullptr;
  double t0 = 0;
  std::shared_ptr<PolyMarkersDeluxe> awSeries, tempSeries;
  std::shared_ptr<GraphicsList> graphics;
};

}  // namespace

TEST_F(PlotWindow, SavedImagesShowTheChartInEveryType) {
  std::string dir = testsupport::makeTestFolder("chart");
  const TextSize size = canvas->canvasSize();
  // The axis position may be fractional, so it is rounded to a column and the neighbours on both
  // sides are looked at as well. Halfway up the plot keeps the probe clear of the axis's ends.
  const int axisX = static_cast<int>(std::lround(canvas->core().axes_starts.at(1)));
  const int midY = static_cast<int>((canvas->core().plotTop + canvas->core().x_axis_start) / 2);
  struct Case {
    const char* name;
    int tolerance;  // per channel; JPEG is lossy
  };
  // The upper-case ending checks that the type is found whatever the case of the name. JPEG gets a
  // tolerance of 100 because its compression smears a thin coloured line into the white around it.
  const Case cases[] = {{"chart.PNG", 0}, {"chart.bmp", 0}, {"chart.jpg", 100}};
  for (const Case& c : cases) {
    auto result = canvas->SaveFile(dir + "/" + c.name);
    ASSERT_TRUE(result) << c.name;
    EXPECT_TRUE(result->first) << c.name;
    EXPECT_EQ(result->second, dir + "/" + c.name);
    Image img = decode(dir + "/" + c.name);
    EXPECT_EQ(img.width, size.width) << c.name;
    EXPECT_EQ(img.height, size.height) << c.name;
    // The extra axis's line is drawn in its colour, red (on its pixel column or beside it).
    int redness = -255;
    for (int dx = -1; dx <= 1; ++dx) {
      unsigned px = img.rgb(axisX + dx, midY);
      int r = int(px >> 16), g = int((px >> 8) & 0xFF), b = int(px & 0xFF);
      // Measures how far red stands above the stronger of the other two channels: pure red gives
      // 255, white or grey gives 0. The best of the three columns counts, starting from -255, the
      // lowest value possible.
      redness = std::max(redness, r - std::max(g, b));
    }
    EXPECT_GT(redness, 150 - c.tolerance) << c.name;
    // The corner of the image is the white background.
    unsigned corner = img.rgb(2, 2);
    // With no tolerance the sum must be 3 * 255 = 765, pure white. For JPEG, 100 / 6 is 16 in
    // whole numbers, so 3 * 239 = 717 is enough.
    EXPECT_GE(int(corner >> 16) + int((corner >> 8) & 0xFF) + int(corner & 0xFF), 3 * (255 - c.tolerance / 6)) << c.name;
  }
  keepForReview(dir + "/chart.PNG", "chart.png");
}

TEST_F(PlotWindow, FileNamesOutsideTheTypesGoThroughTheDialog) {
  std::string dir = testsupport::makeTestFolder("chartdlg");
  testsupport::ModalAnswers answers;
  // The answers are queued in the order the dialogs come up. ".jpeg" is not accepted as a type, so
  // the file dialog opens; the .gif picked there brings the error box and then a second file
  // dialog, where .jpg goes through. That makes three dialogs.
  answers.respond([&](wxDialog& d) { return choose(d, dir + "/picked.gif"); });
  answers.answer(wxID_OK);  // "File Name Error"
  answers.respond([&](wxDialog& d) { return choose(d, dir + "/picked.jpg"); });
  auto result = canvas->SaveFile(dir + "/chart.jpeg");
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->first);
  EXPECT_EQ(result->second, dir + "/picked.jpg");
  ASSERT_EQ(answers.shown().size(), 3u);
  EXPECT_EQ(answers.shown()[0].title, "Choose a file with extension bmp, gif, xbm, xpm, png, or jpg");
  EXPECT_EQ(answers.shown()[1].title, "File Name Error");
  EXPECT_EQ(decode(dir + "/picked.jpg").width, canvas->canvasSize().width);

  answers.answer(wxID_CANCEL);
  // A cancelled dialog gives an empty result, which a caller can tell apart from the pair (false,
  // name) of a write that failed.
  EXPECT_FALSE(canvas->SaveFile(""));

  // A write that fails is reported, and the caller gets (false, name).
  answers.answer(wxID_OK);
  // The ending is an accepted one, so no file dialog opens and the single queued answer goes to
  // the error message. The check that nothing is pending at the end proves that each queued answer
  // was used.
  auto failed = canvas->SaveFile(dir + "/missing/folder/chart.png");
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->first);
  EXPECT_EQ(answers.shown().back().title, "Chart Not Saved");
  EXPECT_NE(answers.shown().back().message.find(dir + "/missing/folder/chart.png"), std::string::npos);
  EXPECT_EQ(answers.pending(), 0u);
}

// A new drawing is painted through the windows over the canvas's place alone:
// the screen there is what a repaint of the whole window gives, corners
// included, and the frame's status bar beside it is not painted again for it.
TEST_F(PlotWindow, ADrawRepaintsTheCanvasPlaceAloneAsAWholeRepaintWould) {
  wxStatusBar* bar = frame->CreateStatusBar();
  {
    // The new bar's first paint, which may come a frame after the loop is quiet.
    testsupport::PaintCount firstPaint(bar);
    // The size event makes the frame lay itself out again with room for the new bar, which changes
    // the canvas's place. That has to be over before the reference image is taken and the paints
    // are counted.
    frame->SendSizeEvent();
    canvas->Redraw();
    ASSERT_TRUE(firstPaint.waitForMore()) << "the status bar shows";
  }
  testsupport::settleEvents();
  const wxImage before = onScreen();
  int barPaints = 0, canvasPaints = 0;
  // Bound after the first paint, so the counts cover the new drawing alone. Skip() passes the
  // event on to the window's own paint handler; without it the window would not be painted.
  bar->Bind(wxEVT_PAINT, [&](wxPaintEvent& e) {
    ++barPaints;
    e.Skip();
  });
  canvas->canvas->Bind(wxEVT_PAINT, [&](wxPaintEvent& e) {
    ++canvasPaints;
    e.Skip();
  });
  canvas->Draw(readings(), Range{t0, t0 + 12 * 3600.0}, std::nullopt);
  testsupport::settleEvents();
  const wxImage drawn = onScreen();
  EXPECT_GT(canvasPaints, 0);
  EXPECT_EQ(barPaints, 0) << "the status bar shows nothing the chart changed";
  const wxRect whole(canvas->canvas->GetClientSize());
  // Has to hold before the comparison below means anything: had the drawing changed nothing, a
  // stale screen would also match a full repaint.
  ASSERT_GT(differingPixels(drawn, before, whole), 0) << "the new ranges show";
  frame->Refresh();
  frame->Update();
  testsupport::settleEvents();
  EXPECT_EQ(differingPixels(onScreen(), drawn, whole), 0) << "a whole repaint shows the same";
}

// A target band on the screen lets the chart show through its fill, as on the
// PDF page: over the white plot its fill is the colour at alpha 128, never opaque.
TEST_F(PlotWindow, TargetBandsDrawTranslucentOnTheScreen) {
  SeriesAttributes a;
  a.colour = "green";
  graphics->axes[0].objects.push_back(
      std::make_shared<AxisTargetsDeluxe>(std::vector<std::vector<Point>>{{{t0, 0.40}, {t0 + 86400.0, 0.50}}}, a,
                                          true, true));
  canvas->Draw(graphics);
  canvas->core().dirtyZoom = true;
  canvas->Redraw();
  testsupport::settleEvents();
  const wxImage shown = onScreen();
  // Screen y grows downwards, so the band's upper value 0.50 gives the top corner and 0.40 the
  // bottom one. The rectangle spans hours 6 to 18 of the day and stays 3 px clear of the band's
  // upper and lower edges.
  const Point top = canvas->core().PositionUserToScreen({t0 + 6 * 3600.0, 0.50}, 0);
  const Point bottom = canvas->core().PositionUserToScreen({t0 + 18 * 3600.0, 0.40}, 0);
  const wxRect inside(wxPoint(int(top.x), int(top.y) + 3), wxPoint(int(bottom.x), int(bottom.y) - 3));
  ASSERT_GT(inside.height, 10);
  int opaque = 0, blended = 0;
  auto near = [&](int x, int y, int r, int g, int b, int tolerance) {
    return std::abs(shown.GetRed(x, y) - r) <= tolerance && std::abs(shown.GetGreen(x, y) - g) <= tolerance &&
           std::abs(shown.GetBlue(x, y) - b) <= tolerance;
  };
  for (int y = inside.y; y <= inside.GetBottom(); ++y)
    for (int x = inside.x; x <= inside.GetRight(); ++x) {
      if (near(x, y, 0, 255, 0, 10)) ++opaque;
      // Pure green at alpha 128 over white leaves 255 * (1 - 128 / 255) = 127 of the red and blue
      // and keeps green at 255. An opaque fill would give 0, 255, 0, which the line above counts.
      if (near(x, y, 127, 255, 127, 4)) ++blended;
    }
  const int all = inside.width * inside.height;
  EXPECT_EQ(opaque, 0) << "the fill covers what lies under it";
  // Half the area is enough, because the water activity series also runs through these values and
  // its marks cover some of the pixels.
  EXPECT_GT(blended, all / 2) << "the white plot shows through the fill";
}

TEST_F(PlotWindow, RealMouseDragPansTheChart) {
  // Copied before the drag, because the pan changes the ranges that last_draw holds.
  Range x0 = *canvas->core().last_draw->x;
  Point start = canvas->core().PositionUserToScreen({t0 + 12 * 3600.0, 0.45}, 0);
  pointAt(start);
  testsupport::mouseDown();
  for (int step = 1; step <= 4; ++step) {
    pointAt({start.x - 20.0 * step, start.y});
  }
  testsupport::mouseUp();
  Range x1 = *canvas->core().last_draw->x;
  // Turns the shift of the range back into pixels. Four steps of 20 px to the left make 80, and
  // dragging left brings later times into view, so the start of the range grows and the result is
  // positive.
  double moved = (x1.first - x0.first) * canvas->core().scaleX;
  EXPECT_NEAR(moved, 80, 2) << "the x range follows the pointer";
  EXPECT_NEAR(x1.second - x1.first, x0.second - x0.first, 1e-6);
}


TEST_F(PlotWindow, RealMouseDragMovesTheImageAndTheReleaseShowsAFullDraw) {
  const wxImage before = canvas->image().ConvertToImage();
  const wxSize size = canvas->canvas->GetClientSize();
  // The window's rounded corners lie over the image's on the screen.
  const wxRect whole = wxRect(size).Deflate(4);
  // The later comparisons set the screen against this image, so the two must agree before the drag
  // starts.
  ASSERT_EQ(differingPixels(onScreen(), before, whole), 0) << "the screen shows the image";
  PlotCanvasCore& core = canvas->core();
  const wxRect plot(wxPoint(int(std::lround(core.plotLeft)) + 1, int(std::lround(core.plotTop)) + 1),
                    wxPoint(int(std::lround(core.plotEnd)) - 1, int(std::lround(core.x_axis_start)) - 2));
  Point start = core.PositionUserToScreen({t0 + 12 * 3600.0, 0.45}, 0);
  pointAt(start);
  testsupport::mouseDown();
  core.panRestMs = 60000;  // no rest while the frames are looked at, however slow the machine
  for (int step = 1; step <= 3; ++step) {
    pointAt({start.x - 20.0 * step, start.y + 10.0 * step});
  }
  // While the pointer drags, the screen shows the image as drawn with its plot
  // moved by the pointer's move; the labels outside stay as they were.
  const wxImage dragging = onScreen();
  testsupport::snapshot(frame, "chart-pan-dragging");
  // The sum of the three steps: 3 * -20 across and 3 * 10 down.
  const wxPoint offset(-60, 30);
  EXPECT_EQ(differingPixels(dragging, before, plot, offset, plot), 0) << "the plot moved by the pointer";
  EXPECT_EQ(differingOutside(dragging, before, whole, plot), 0) << "the axes, labels and legend stay";
  EXPECT_EQ(differingPixels(canvas->image().ConvertToImage(), before, whole), 0) << "nothing drawn";

  // Resting draws the moved ranges in full.
  core.panRestMs = 100;
  // The shorter rest time is followed by one more move, so there is a new motion to rest after and
  // new ranges to draw. The wait ends when the canvas's own image changes, which the drag alone
  // did not do.
  pointAt({start.x - 65.0, start.y + 32.0});
  ASSERT_TRUE(testsupport::pumpUntil([&] {
    return differingPixels(canvas->image().ConvertToImage(), before, whole) > 0;
  }));
  testsupport::settleEvents();
  const wxImage rested = canvas->image().ConvertToImage();
  EXPECT_GT(differingPixels(rested, before, whole), 0);
  EXPECT_EQ(differingPixels(onScreen(), rested, whole), 0);

  // The release comes at a different point from the rest, so the picture drawn at rest would not
  // pass: the final ranges have to be drawn again.
  pointAt({start.x - 70.0, start.y + 35.0});
  testsupport::mouseUp();
  const wxImage released = onScreen();
  testsupport::snapshot(frame, "chart-pan-released");
  // The ranges are copied out here because reset() and the new drawing below work on the same
  // core.
  const Range x = *core.last_draw->x;
  const std::vector<Range> y = *core.last_draw->y;
  // The picture equals a chart of the same ranges that never panned.
  canvas->reset();
  canvas->core().axis_colors = {"blue", "red"};
  canvas->Draw(readings(), x, y);
  testsupport::settleEvents();
  EXPECT_EQ(differingPixels(released, canvas->image().ConvertToImage(), whole), 0);
}

TEST_F(PlotWindow, RealMouseDragOnAnAxisStripMovesItsSeriesAloneAndTheReleaseShowsAFullDraw) {
  PlotCanvasCore& core = canvas->core();
  const wxSize size = canvas->canvas->GetClientSize();
  const wxRect whole = wxRect(size).Deflate(4);
  // Inside the frame lines, less the tick marks of the first extra axis, which
  // stay with the axes until the full draw.
  const wxRect plot(wxPoint(int(std::lround(core.plotLeft)) + 1, int(std::lround(core.plotTop)) + 1),
                    wxPoint(int(std::lround(core.plotEnd)) - 5, int(std::lround(core.x_axis_start)) - 2));
  // Counts clearly red pixels; each true comparison adds 1. The water activity series is blue, so
  // inside the plot a red pixel stands for the temperature series.
  auto redPixels = [](const wxImage& image, const wxRect& area) {
    int n = 0;
    for (int y = area.y; y <= area.GetBottom(); ++y)
      for (int x = area.x; x <= area.GetRight(); ++x)
        n += image.GetRed(x, y) > 200 && image.GetGreen(x, y) < 80 && image.GetBlue(x, y) < 80;
    return n;
  };
  ASSERT_GT(redPixels(canvas->image().ConvertToImage(), plot), 0) << "the temperature markers are drawn";

  const Point start{core.axes_starts[1] + 8, (core.plotTop + core.x_axis_start) / 2};
  // Checks that 8 px beyond the axis line still belongs to the strip of the second axis. A start
  // inside the plot would pan the whole chart and the test would prove nothing.
  ASSERT_EQ(core.GetClickAxis(start), ClickAxis::yAxis(1));
  const std::vector<Range> y0 = *core.last_draw->y;
  pointAt(start);
  testsupport::mouseDown();
  core.panRestMs = 60000;
  for (int step = 1; step <= 3; ++step) {
    pointAt({start.x, start.y - 12.0 * step});
  }
  // The temperature axis alone moved with the pointer; the image holds the other
  // series and the temperature markers show moved over it.
  const Range xDragging = *core.last_draw->x;
  const std::vector<Range> yDragging = *core.last_draw->y;
  // Three steps of 12 px make 36. The range's shift is multiplied by the axis's scale to compare
  // it in pixels.
  EXPECT_NEAR((yDragging[1].first - y0[1].first) * core.scaleY[1], 36, 1e-6) << "the axis follows the pointer";
  EXPECT_EQ(yDragging[0], y0[0]);
  const wxImage dragging = onScreen();
  testsupport::snapshot(frame, "chart-strip-pan-dragging");
  EXPECT_EQ(redPixels(canvas->image().ConvertToImage(), plot), 0) << "the image holds the other series";
  EXPECT_GT(redPixels(dragging, plot), 0);

  pointAt({start.x, start.y - 40.0});
  testsupport::mouseUp();
  const wxImage released = onScreen();
  testsupport::snapshot(frame, "chart-strip-pan-released");
  EXPECT_GT(redPixels(canvas->image().ConvertToImage(), plot), 0) << "the release draws in full";

  // A chart of the same ranges and x scale (which a pan keeps) that never panned:
  // the release shows it, and the plot while dragging showed it too.
  const std::optional<double> scalex = core.last_draw->graphics->scalex;
  // Draws the given ranges on a reset canvas, then puts the kept x scale into the new drawing and
  // redraws with dirtyZoom off. The ranges come in by value, since the caller reads them from
  // last_draw, which this function replaces.
  auto fullDraw = [&](Range x, std::vector<Range> y) {
    canvas->reset();
    core.axis_colors = {"blue", "red"};
    canvas->Draw(readings(), x, y);
    core.last_draw->graphics->scalex = scalex;
    core.dirtyZoom = false;
    canvas->Redraw();
    testsupport::settleEvents();
    return canvas->image().ConvertToImage();
  };
  EXPECT_EQ(differingPixels(released, fullDraw(*core.last_draw->x, *core.last_draw->y), whole), 0);
  // The layer's edges, blended through its transparency, may round a level apart.
  EXPECT_EQ(differingPixels(dragging, fullDraw(xDragging, yDragging), plot, {0, 0}, std::nullopt, 1), 0)
      << "the plot while dragging";
}

TEST_F(PlotWindow, RealMouseDragInZoomModeZoomsToTheBand) {
  canvas->SetEnableZoom(true);
  EXPECT_FALSE(canvas->GetEnableDrag());
  const Range x0 = *canvas->core().last_draw->x;
  const double t6 = t0 + 6 * 3600.0, t18 = t0 + 18 * 3600.0;
  // The band runs from the upper left, 0.7 at hour 6, to the lower right, 0.3 at hour 18. These
  // two corners are the ranges expected after the release.
  Point from = canvas->core().PositionUserToScreen({t6, 0.7}, 0);
  Point to = canvas->core().PositionUserToScreen({t18, 0.3}, 0);
  pointAt(from);
  testsupport::mouseDown();
  for (int step = 1; step <= 4; ++step) {
    pointAt({from.x + (to.x - from.x) * step / 4, from.y + (to.y - from.y) * step / 4});
  }
  testsupport::snapshot(frame, "chart-zoom-band");
  EXPECT_EQ(*canvas->core().last_draw->x, x0) << "no pan in zoom mode";
  testsupport::mouseUp();
  const Range x1 = *canvas->core().last_draw->x;
  // The time one pixel covers. If a day were drawn 600 px wide this would be 86400 / 600 = 144 s,
  // so the ends cannot be expected to match to the second.
  const double pixel = 1 / canvas->core().scaleX;  // the band's ends are whole pixels
  EXPECT_NEAR(x1.first, t6, 2 * pixel + 1);
  EXPECT_NEAR(x1.second, t18, 2 * pixel + 1);
  EXPECT_NEAR((*canvas->core().last_draw->y)[0].first, 0.3, 0.01);
  EXPECT_NEAR((*canvas->core().last_draw->y)[0].second, 0.7, 0.01);
  canvas->undoZoom();
  EXPECT_EQ(*canvas->core().last_draw->x, x0);
}

TEST_F(PlotWindow, RestingPointerGetsAHoverLabelThatTheClipboardCopies) {
  std::vector<TooltipRequest> asked;
  // Plays the part of the window that answers tooltip requests: it keeps each request for the
  // checks below and hands a marker back to the canvas from within the same call.
  auto sub = bus.subscribe(kBuildTooltipTopic, [&](const std::any& p) {
    TooltipRequest r = std::any_cast<TooltipRequest>(p);
    asked.push_back(r);
    HoverMarker m;
    m.port = r.series->port;
    m.outputID = r.series->outputID;
    m.pointX = r.data.x;
    m.pointY = r.data.y;
    // to_string gives six decimals and the first five characters are kept. For the point used
    // here, 0.45 + 0.3 * sin(2.5) is about 0.629542, so the label reads 0.629.
    m.text = "Water Activity: " + std::to_string(r.data.y).substr(0, 5) + "\n" +
             vellkit::vellsecond::vellToAsciiClean(static_cast<std::int64_t>(r.data.x));
    m.textColor = "#990099";
    canvas->UpdateTooltip(m);  // the window's answer
  });
  Point marker = canvas->core().PositionUserToScreen({t0 + 20 * 1800.0, 0.45 + 0.3 * std::sin(20 / 8.0)}, 0);
  // Rests 5 px away from the marker, not on it, so the request has to name the nearby data point
  // instead of the pointer's own position.
  pointAt({marker.x + 4, marker.y + 3});
  // The label comes once the pointer has rested.
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !asked.empty() && canvas->core().hoverMarker; }))
      << "a hover label for the resting pointer";
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].series, awSeries);
  EXPECT_DOUBLE_EQ(asked[0].data.x, t0 + 20 * 1800.0);
  ASSERT_TRUE(canvas->core().hoverMarker);

  std::string dir = testsupport::makeTestFolder("hover");
  ASSERT_TRUE(canvas->SaveFile(dir + "/hover.png")->first);
  keepForReview(dir + "/hover.png", "hover.png");
  Image shown = decode(dir + "/hover.png");
  // The label's box outline starts 3 px right of the point.
  unsigned edge = shown.rgb(static_cast<int>(std::lround(marker.x)) + 3, static_cast<int>(std::lround(marker.y)) - 2);
  // The three channels together must stay below 3 * 96 = 288, which means a dark outline; the
  // white background would give 765.
  EXPECT_LT(int(edge >> 16) + int((edge >> 8) & 0xFF) + int(edge & 0xFF), 3 * 0x60) << std::hex << edge;

  canvas->copyToClipboard();
  ASSERT_TRUE(wxTheClipboard->Open());
  wxBitmapDataObject data;
  ASSERT_TRUE(wxTheClipboard->GetData(data));
  wxTheClipboard->Close();
  wxImage copied = data.GetBitmap().ConvertToImage(), drawn = canvas->image().ConvertToImage();
  ASSERT_EQ(copied.GetWidth(), drawn.GetWidth());
  ASSERT_EQ(copied.GetHeight(), drawn.GetHeight());
  // Compares every byte of the two pictures. The sizes are asserted first, because memcmp takes
  // its length from the drawn image and would read past a smaller copy.
  EXPECT_EQ(0, std::memcmp(copied.GetData(), drawn.GetData(), 3u * drawn.GetWidth() * drawn.GetHeight()));

  // Moving on takes the label away.
  pointAt({marker.x + 60, marker.y + 40});
  EXPECT_TRUE(testsupport::pumpUntil([&] { return !canvas->core().hoverMarker; })) << "the label goes";
}

TEST_F(PlotWindow, WheelZoomsOnlyWithControl) {
  // Builds the wheel event by hand and sends it to the drawing window's handler, so the Control
  // state is set exactly. A rotation of 120 with a delta of 120 is one notch.
  auto wheel = [&](Point p, bool ctrl, int rotation) {
    wxMouseEvent e(wxEVT_MOUSEWHEEL);
    e.SetEventObject(canvas->canvas);
    e.m_x = int(p.x);
    e.m_y = int(p.y);
    e.m_wheelRotation = rotation;
    e.m_wheelDelta = 120;
    e.SetControlDown(ctrl);
    canvas->canvas->GetEventHandler()->ProcessEvent(e);
  };
  std::vector<Range> y0 = *canvas->core().last_draw->y;
  Range x0 = *canvas->core().last_draw->x;
  Point overAxis1{canvas->core().axes_starts.at(1) + 6, (canvas->core().plotTop + canvas->core().x_axis_start) / 2};
  wheel(overAxis1, false, 120);
  EXPECT_TRUE(frame->zooms.empty());
  wheel(overAxis1, true, 120);
  ASSERT_EQ(frame->zooms, std::vector<int>{1});
  // The event carries whole pixels, hence the floor. The position must already be stored when the
  // host's ZoomIn runs, since the host finds the axis from it.
  EXPECT_EQ(canvas->core().lastRightClick, (Point{std::floor(overAxis1.x), std::floor(overAxis1.y)}));
  std::vector<Range> y1 = *canvas->core().last_draw->y;
  EXPECT_EQ(y1[0], y0[0]);
  // One notch over the strip of the second axis halves that axis's span, so 6 would become 3,
  // while the other y range and the x range stay as they were.
  EXPECT_NEAR(y1[1].second - y1[1].first, (y0[1].second - y0[1].first) / 2, 1e-9);
  EXPECT_EQ(*canvas->core().last_draw->x, x0);
  canvas->undoZoom();
  EXPECT_EQ(*canvas->core().last_draw->y, y0);
}

TEST(PrintLayout, MarginsPlotAreaAndPrinterScale) {
  const double m = 25 * 600 / 25.4;  // 25 mm at 600 pixels an inch
  struct Case {
    const char* what;
    TextSize target;
    bool preview;
    std::pair<int, int> margins;
    IntPoint origin;
    TextSize plot;
    double scale;
  };
  // For the printed page m is about 590.55, so the origin rounds to 591 while the plot size is cut
  // down: 6600 - 1181.1 gives 5418. The scale is the mean of the two ratios to the 800 x 600
  // chart: (6.774 + 6.531) / 2, about 6.653. The preview has a tenth of that, and without margins
  // it is (8.25 + 8.5) / 2 = 8.375.
  const Case cases[] = {
      {"printed", {6600, 5100}, false, {25, 25}, {591, 591}, {int(6600 - 2 * m), int(5100 - 2 * m)},
       ((6600 - 2 * m) / 800 + (5100 - 2 * m) / 600) / 2},
      {"a preview a tenth of the page", {660, 510}, true, {25, 25}, {59, 59}, {int((6600 - 2 * m) / 10), int((5100 - 2 * m) / 10)},
       ((6600 - 2 * m) / 8000 + (5100 - 2 * m) / 6000) / 2},
      {"no margins", {6600, 5100}, false, {0, 0}, {0, 0}, {6600, 5100}, (6600.0 / 800 + 5100.0 / 600) / 2},
  };
  for (const Case& c : cases) {
    PrintLayout l = printLayout({6600, 5100}, {600, 600}, c.margins, c.margins, c.target, c.preview, {800, 600});
    EXPECT_EQ(l.origin, c.origin) << c.what;
    EXPECT_EQ(l.plotSize, c.plot) << c.what;
    EXPECT_NEAR(l.printerScale, c.scale, 1e-9) << c.what;
  }
}

TEST_F(PlotWindow, PrintPreviewOpensAtFortyPercent) {
  canvas->PrintPreview();
  // PrintPreview() hands back no window, so the frame is looked for among the top-level windows
  // while events run.
  wxPreviewFrame* preview = nullptr;
  ASSERT_TRUE(testsupport::pumpUntil([&] {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* f = dynamic_cast<wxPreviewFrame*>(w)) preview = f;
    return preview != nullptr;
  })) << "the preview window opens";
  ASSERT_TRUE(testsupport::waitShown(preview));
  EXPECT_EQ(vellkit::fromWx(preview->GetTitle()), "Preview");
  // 600 x 550, or as wide as its tool bar needs.
  EXPECT_EQ(preview->GetSize().y, 550);
  EXPECT_GE(preview->GetSize().x, 600);
  EXPECT_EQ(preview->GetControlBar()->GetPrintPreview()->GetZoom(), 40);
  testsupport::snapshot(preview, "chart-print-preview");
  // Checked while the preview is still open: drawing its page must not leave the canvas at the
  // printer's scale.
  EXPECT_EQ(canvas->core().settings.printerScale, 1) << "back to the screen's scale";
  // wxWidgets deletes a closed top-level window later, from the event loop, so the test runs
  // events until it has left the list.
  preview->Close(true);
  EXPECT_TRUE(testsupport::pumpUntil([&] {
    return std::none_of(wxTopLevelWindows.begin(), wxTopLevelWindows.end(),
                        [](wxWindow* w) { return dynamic_cast<wxPreviewFrame*>(w) != nullptr; });
  })) << "the preview window goes";
}

TEST_F(PlotWindow, SettersRefuseValuesOutsideTheirSets) {
  EXPECT_NO_THROW(canvas->SetEnableGrid(std::string("Horizontal")));
  EXPECT_EQ(canvas->GetEnableGrid(), GridMode::Horizontal);
  EXPECT_NO_THROW(canvas->SetEnableGrid(false));
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {[&] { canvas->SetEnableGrid(std::string("Diagonal")); }, "Value should be True, False, Horizontal or Vertical"},
      {[&] { canvas->SetXSpec(std::string("rounded")); }, "rounded: illegal axis specification"},
      {[&] { canvas->SetYSpec(std::string("")); }, ": illegal axis specification"},
  };
  for (const Case& c : cases) {
    // The failure line is reached when the call returns without throwing. An exception of another
    // type is not caught here and fails the test by itself.
    try {
      c.call();
      ADD_FAILURE() << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Zooming and dragging exclude each other, and both directions are checked: turning either on
  // turns the other off.
  canvas->SetEnableZoom(true);
  EXPECT_FALSE(canvas->GetEnableDrag());
  canvas->SetEnableDrag(true);
  EXPECT_FALSE(canvas->GetEnableZoom());
}

TEST_F(PlotWindow, TheLogScaleSwitchDropsTheDrawnRanges) {
  // Explicit ranges are drawn and the x setting is moved to "auto" first, so the "min" settings
  // and the new ranges found afterwards must come from setLogScale().
  canvas->Draw(graphics, Range{t0 + 3600, t0 + 7200}, std::vector<Range>{{0, 1}, {20, 25}});
  ASSERT_EQ(*canvas->core().last_draw->x, (Range{t0 + 3600, t0 + 7200}));
  canvas->SetXSpec(std::string("auto"));
  canvas->setLogScale({false, false});
  EXPECT_EQ(canvas->GetXSpec(), AxisSpec(std::string("min")));
  EXPECT_EQ(canvas->GetYSpec(), AxisSpec(std::string("min")));
  EXPECT_EQ(canvas->getLogScale(), (std::pair<bool, bool>{false, false}));
  // Drawn again at once with generated ranges: the data's extent.
  const auto& drawn = canvas->core().last_draw;
  ASSERT_TRUE(drawn && drawn->x && drawn->y);
  // The generated x range is exactly the data's, from the first point to the last one a day later.
  // Of the y ranges, the first is checked just for no longer being the explicit 0 to 1.
  EXPECT_EQ(*drawn->x, (Range{t0, t0 + 48 * 1800.0}));
  ASSERT_EQ(drawn->y->size(), 2u);
  EXPECT_NE((*drawn->y)[0], (Range{0, 1}));
}
