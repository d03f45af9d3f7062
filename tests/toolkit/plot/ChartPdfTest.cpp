// The chart's PDF report page: made from a chart drawn on the recording target,
// then read back with qpdf, pdftotext and pdftoppm (header, footer, continuation
// pages, the chart box, table pieces, escaped texts, drawn markers and lines),
// the clip errors of the page, and the screen chart after a failed export.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include <png.h>

#include <gtest/gtest.h>

#include "support/PrintCapture.h"
#include "support/Shell.h"
#include "support/TestEnv.h"
#include "toolkit/output/PdfReaders.h"
#include "toolkit/plot/PdfDC.h"
#include "toolkit/plot/PlotCanvasCore.h"
#include "toolkit/plot/RecordingDC.h"
#include "toolkit/plot/RecordingSurface.h"
#include "toolkit/util/Bus.h"
#include "toolkit/util/Print.h"

using namespace vellkit::plot;
using outputtest::mustRun;

namespace {

using plottest::RecordingSurface;

// Wraps one series into the nested list that the plot object takes. The ID also goes into the
// legend text, so ID 1 gives "series 1", the text whose height the legend test measures.
std::shared_ptr<PlotObject> markers(std::vector<Point> pts, int outputID, const std::string& colour) {
  SeriesAttributes a;
  a.legend = "series " + std::to_string(outputID);
  a.colour = colour;
  a.size = 2;
  return std::make_shared<PolyMarkersDeluxe>(std::vector<std::vector<Point>>{std::move(pts)}, a, 0, outputID);
}

// Built like markers() but with the legend "line <ID>". The width of 4 gives strokes broad enough
// to be found in a page rendered at one pixel a point.
std::shared_ptr<PlotObject> line(std::vector<Point> pts, int outputID, const std::string& colour) {
  SeriesAttributes a;
  a.legend = "line " + std::to_string(outputID);
  a.colour = colour;
  a.width = 4;
  return std::make_shared<PolyLinesDeluxe>(std::vector<std::vector<Point>>{std::move(pts)}, a, 0, outputID);
}

/// A data table of `columns` value columns and three rows.
std::vector<std::vector<std::string>> tableOf(int columns, const std::string& label = "Sample") {
  // Row 0 is the heading row and rows 1 to 3 hold the data. A cell encodes its place: column 2 of
  // row 3 is 2 * 10 + 3, printed as "23.5". The row label has a space in it, so a word list of the
  // page shows "Sample" and the number apart.
  std::vector<std::vector<std::string>> t(4);
  t[0].push_back("Reading");
  for (int r = 1; r <= 3; ++r) t[r].push_back(label + " " + std::to_string(r));
  for (int c = 1; c <= columns; ++c) {
    t[0].push_back("Col " + std::to_string(c));
    for (int r = 1; r <= 3; ++r) t[r].push_back(std::to_string(c * 10 + r) + ".5");
  }
  return t;
}

/// Checks a PDF file's syntax and keeps a copy for a person to look at when
/// ORVATH_REVIEW_DIR names a folder.
void checkAndKeep(const std::string& path, const std::string& name) {
  EXPECT_NE(mustRun("qpdf --check " + testsupport::shellQuote(path)).find("No syntax or stream encoding errors"),
            std::string::npos);
  if (const char* review = std::getenv("ORVATH_REVIEW_DIR"))
    std::filesystem::copy_file(path, std::string(review) + "/chart-" + name,
                               std::filesystem::copy_options::overwrite_existing);
}

// The order of the members matters: core takes the surface and the bus, so both are declared
// before it and outlive it. The constructor leaves a chart with two axes already drawn, which each
// test then exports or paints on a page.
struct ChartPdf : ::testing::Test {
  vellkit::Bus bus;
  RecordingSurface surface;
  PlotCanvasCore core{surface, &bus};
  // Silences printed messages while a test runs. The call returns the former sink, which the
  // destructor puts back so that later tests print as before.
  vellkit::PrintSink oldSink = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  std::string dir = testsupport::makeTestFolder("chartpdf");

  ChartPdf() {
    surface.size = {900, 600};
    plottest::setUpAsThePane(core);
    core.axis_colors = {"blue", "red"};
    auto g = std::make_shared<GraphicsList>();
    g->axes.emplace_back(std::vector<std::shared_ptr<PlotObject>>{markers({{0, 0.2}, {50, 0.5}, {100, 0.8}}, 1, "blue")},
                         "", "Time (min)", "Water Activity");
    g->axes.emplace_back(std::vector<std::shared_ptr<PlotObject>>{line({{0, 10}, {50, 20}, {100, 10}}, 2, "red")}, "",
                         "Time (min)", "Temperature");
    // The tests read core.last_draw and core.scaleX as the state of the screen chart, so a first
    // draw has to come before any export.
    core.Draw(g);
  }
  ~ChartPdf() override { vellkit::setPrintSink(oldSink); }

  // Names, location and notes hold <, > and &, which would be lost or break the page if taken as
  // markup. The stop time stays unset, and the page then prints "N/A" for it.
  ReportMetadata metadata(int columns = 4) {
    ReportMetadata m;
    m.deviceName = "<b>&";
    m.version = "4.2.1";
    m.location = "Lab <3> & annex";
    m.start = "05 Mar 2010";
    m.table = tableOf(columns);
    m.addedNotes = "Checked by <QA> & signed";
    return m;
  }
  // Takes the metadata by reference because the export writes footer_text into it, which the
  // caller can read afterwards.
  std::string make(const std::string& name, ReportMetadata& m, const std::string& layout = "landscape") {
    const std::string path = dir + "/" + name;
    // The callback answers whether to go on without a logo. metadata() names no logo, so the
    // answer "no" does not end these exports.
    core.genPdfCanvas(path, m, layout, [] { return false; });
    checkAndKeep(path, name);
    return path;
  }
};

struct Rgb {
  int width = 0, height = 0;
  std::vector<unsigned char> px;
  // Looks for a wanted pixel in a square of 2 * radius + 1 pixels a side, cut at the image's
  // edges. On an image that failed to load, width and height are 0, so the loops do not run and
  // the answer is false.
  bool near(int x0, int y0, int radius, bool (*wanted)(int r, int g, int b)) const {
    for (int y = std::max(0, y0 - radius); y <= std::min(height - 1, y0 + radius); ++y)
      for (int x = std::max(0, x0 - radius); x <= std::min(width - 1, x0 + radius); ++x) {
        // Three bytes a pixel with no padding between rows: on a page 792 wide, pixel (10, 2)
        // starts at 3 * (2 * 792 + 10) = 4782.
        const std::size_t i = 3 * (static_cast<std::size_t>(y) * width + x);
        if (wanted(px[i], px[i + 1], px[i + 2])) return true;
      }
    return false;
  }
};

/// The first page rendered by pdftoppm at 72 dpi (one pixel a point).
Rgb render(const std::string& pdf) {
  // With -singlefile the output name gets no page number, so the picture is found at the PDF's
  // path plus ".page.png".
  mustRun("pdftoppm -r 72 -f 1 -l 1 -png -singlefile " + testsupport::shellQuote(pdf) + " " +
          testsupport::shellQuote(pdf + ".page"));
  Rgb out;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  // A picture that cannot be opened comes back as an Rgb of size 0, which callers notice by its
  // width or by an empty ink box.
  if (!png_image_begin_read_from_file(&img, (pdf + ".page.png").c_str())) return out;
  // The format has to be set before the size is computed, as PNG_IMAGE_SIZE depends on it. RGB
  // without alpha, read with a row stride of 0, gives the packed rows that the pixel index relies
  // on.
  img.format = PNG_FORMAT_RGB;
  out.px.resize(PNG_IMAGE_SIZE(img));
  png_image_finish_read(&img, nullptr, out.px.data(), 0, nullptr);
  out.width = static_cast<int>(img.width);
  out.height = static_cast<int>(img.height);
  return out;
}

/// The box of the pixels `wanted` picks within a region of a rendered page.
struct InkBox {
  // The start values are inside out, so the first pixel found sets all four sides through min and
  // max. With no pixel found, right stays -1, which is what empty() tests.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  bool empty() const { return right < 0; }
};
// Both corners are inclusive and cut to the page. The result is in page pixels, not relative to
// the region.
InkBox inkIn(const Rgb& page, int x0, int y0, int x1, int y1, bool (*wanted)(int r, int g, int b)) {
  InkBox box;
  for (int y = std::max(0, y0); y <= std::min(page.height - 1, y1); ++y)
    for (int x = std::max(0, x0); x <= std::min(page.width - 1, x1); ++x) {
      const std::size_t i = 3 * (static_cast<std::size_t>(y) * page.width + x);
      if (!wanted(page.px[i], page.px[i + 1], page.px[i + 2])) continue;
      box = InkBox{std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y)};
    }
  return box;
}

// All three channels must be low, so black text counts but a pure red line (255, 0, 0) does not.
bool dark(int r, int g, int b) { return r < 110 && g < 110 && b < 110; }
// Allows for some antialiasing: (255, 100, 100) still counts, while a fainter edge such as (255,
// 128, 128) does not.
bool reddish(int r, int g, int b) { return r > 150 && g < 120 && b < 120; }

}  // namespace

// The box expected below, on a page of 792 x 612 points: 0.9 * 792 = 712.8 wide and (612 - 18) /
// 2.5 = 237.6 high. The optional digits in the pattern allow for longer decimals in the file.
TEST_F(ChartPdf, LandscapePageWithHeaderNotesFooterAndTheChartBox) {
  // Taken before the export, which lays the chart out for the page and must then restore the
  // screen's scale.
  const double scaleBefore = core.scaleX;
  const int shownBefore = surface.shown;
  ReportMetadata m = metadata();
  const std::string pdf = make("landscape.pdf", m);
  const auto info = outputtest::pdfInfo(pdf);
  EXPECT_EQ(info.pages, 1);
  EXPECT_EQ(info.pageSize, "792 x 612");
  const std::string text = outputtest::pdfPages(pdf).at(0);
  for (const char* wanted : {"<b>&", "Location:", "Lab <3> & annex", "Start:", "05 Mar 2010", "Stop:", "N/A",
                             "Additional Notes", "Checked by <QA> & signed", "Sample 1", "Col 4"})
    EXPECT_NE(text.find(wanted), std::string::npos) << wanted << "\n" << text;
  EXPECT_TRUE(std::regex_search(text, std::regex("Created .* by Gelmor Logvane version 4\\.2\\.1"))) << text;
  EXPECT_EQ(m.footer_text.rfind("Created ", 0), 0u);
  // The chart is painted within its box: 0.9 of the width by (height - 0.25 in) / 2.5.
  EXPECT_TRUE(std::regex_search(outputtest::uncompressedPdf(pdf), std::regex(R"(72 144 712\.8(0\d*)? 237\.6(0\d*)? re W n)")));
  // The screen chart is drawn again at its own size.
  EXPECT_GT(surface.shown, shownBefore);
  EXPECT_DOUBLE_EQ(core.scaleX, scaleBefore);
  EXPECT_FALSE(surface.dc.callsOf("DrawCheckBox").empty()) << "the screen legend has its boxes again";
}

// The same rule on the turned page: 0.9 * 612 = 550.8 wide and (792 - 18) / 2.5 = 309.6 high. The
// left edge is at 50 here instead of 72.
TEST_F(ChartPdf, PortraitChartBox) {
  ReportMetadata m = metadata();
  const std::string pdf = make("portrait.pdf", m, "portrait");
  EXPECT_EQ(outputtest::pdfInfo(pdf).pageSize, "612 x 792");
  EXPECT_TRUE(std::regex_search(outputtest::uncompressedPdf(pdf), std::regex(R"(50 144 550\.8(0\d*)? 309\.6(0\d*)? re W n)")));
}

TEST_F(ChartPdf, MarkersAndEveryLineSegmentShowOnThePage) {
  ReportMetadata m = metadata();
  const std::string pdf = make("drawn.pdf", m);
  const Rgb page = render(pdf);
  // A width of 792 shows that one pixel is one point, so chart positions can be used as pixel
  // positions below.
  ASSERT_EQ(page.width, 792);
  // Inside the plot, below the legend: the middle marker (blue) and the line's two
  // segments (red), left and right of the middle; the axes' own colours lie outside.
  auto any = [&](double fromX, double toX, bool (*wanted)(int, int, int)) {
    // The bounds are fractions of the chart box's width: 0.2 becomes 72 + 142.56, so pixel 214.
    // Each probe reaches 90 pixels around row 284, thus rows 194 to 374, within the box's 144 to
    // 381.
    for (int x = static_cast<int>(72 + fromX * 712.8); x < static_cast<int>(72 + toX * 712.8); x += 3)
      if (page.near(x, 144 + 140, 90, wanted)) return true;
    return false;
  };
  auto blue = [](int r, int g, int b) { return b > 150 && r < 100 && g < 100; };
  auto red = [](int r, int g, int b) { return r > 150 && g < 100 && b < 100; };
  EXPECT_TRUE(any(0.45, 0.55, blue)) << "the middle marker";
  EXPECT_TRUE(any(0.2, 0.4, red)) << "the first segment";
  EXPECT_TRUE(any(0.6, 0.8, red)) << "the second segment";
}

TEST_F(ChartPdf, WideTablesSplitIntoPiecesOnContinuationPages) {
  ReportMetadata m = metadata(40);
  const std::string pdf = make("wide.pdf", m);
  const auto pages = outputtest::pdfPages(pdf);
  ASSERT_GE(pages.size(), 2u);
  EXPECT_NE(pages[1].find("<b>& (cont.)"), std::string::npos) << pages[1];
  EXPECT_NE(pages[1].find("Location:"), std::string::npos);
  EXPECT_NE(pages[1].find("Created "), std::string::npos);
  // Every piece starts with the row labels: as many "Sample 1" as pieces, each the
  // leftmost word of its row.
  const auto words = outputtest::pdfWords(pdf);
  // heads counts the table pieces, as each repeats the "Reading" heading. pieces counts the word
  // "Col", one for each value column printed.
  int pieces = 0, heads = 0;
  for (const auto& w : words) {
    if (w.text == "Reading") ++heads;
    if (w.text == "Col") ++pieces;
  }
  EXPECT_GT(heads, 1);
  int samples = 0;
  for (const auto& w : words)
    if (w.text == "Sample") ++samples;
  // Each piece repeats the labels of the three data rows, so four pieces would give twelve
  // "Sample" words.
  EXPECT_EQ(samples, 3 * heads);
  EXPECT_EQ(pieces, 40) << "every column printed once";
}

TEST(ChartPdfPage, SplitEndsWhenTheLabelColumnIsWiderThanThePage) {
  vellkit::PrintSink old = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  PdfDC page("/dev/null", "portrait");
  page.SetMaxWidth(150);
  // A label of 120 letters cannot fit in a width of 150, so no value column has room beside it.
  // The split must still take one column each time, or it would never come to an end.
  const auto table = tableOf(5, std::string(120, 'W'));
  auto pieces = page.splitTable(table);
  // Restored before the assertions, since a failed ASSERT leaves the test at once.
  vellkit::setPrintSink(old);
  ASSERT_EQ(pieces.size(), 5u) << "one further column a piece";
  for (const auto& p : pieces) {
    ASSERT_EQ(p->rows()[0].cells.size(), 2u);
    EXPECT_EQ(p->rows()[0].cells[0].text, "Reading");
  }
  EXPECT_EQ(pieces[4]->rows()[0].cells[1].text, "Col 5");
  // Columns but the first are min(100, the widest of them).
  const auto widths = page.FixColWidths(tableOf(3));
  // Index 0 is the label column. The value columns share one width, so the first and the third
  // must agree.
  EXPECT_DOUBLE_EQ(widths[1], widths[3]);
  EXPECT_LE(widths[1], 100);
}

TEST(ChartPdfPage, ClipErrorsAndTheElementTree) {
  PdfDC page("/dev/null");
  page.SetClippingRegion(IntRect{10, 10, 100, 50});
  EXPECT_EQ(page.chartHeight, 50);
  // Caught by hand instead of with EXPECT_THROW, because the title and the message are checked
  // too.
  try {
    page.SetClippingRegion(IntRect{0, 0, 5, 5});
    ADD_FAILURE() << "a second clip";
  } catch (const ClipError& e) {
    EXPECT_EQ(e.title, "Clipping Error");
    EXPECT_STREQ(e.what(),
                 "There Is already a clipping region, please call DestroyClippingRegion before setting another clipPath");
  }
  // The refused second clip has left the first in force, so this call succeeds and only the next
  // one finds nothing to end.
  page.DestroyClippingRegion();
  try {
    page.DestroyClippingRegion();
    ADD_FAILURE() << "no clip to end";
  } catch (const ClipError& e) {
    EXPECT_STREQ(e.what(), "There is no clip path to destroy!");
  }
  PdfElem base;
  EXPECT_THROW(base.Draw(page), std::logic_error);
  // A null element is refused when the page is built, before anything is drawn.
  EXPECT_THROW(PdfPage({std::make_shared<PdfText>(), nullptr}), std::invalid_argument);
  PdfPage ok({std::make_shared<PdfText>(), std::make_shared<PdfTable>(), std::make_shared<PdfSpacer>()});
  EXPECT_NO_THROW(ok.Draw(page));
  EXPECT_THROW(PdfDC("/dev/null", "sideways"), std::invalid_argument);
}

TEST_F(ChartPdf, AMissingLogoAnsweredNoEndsTheExportAndTheScreenKeepsItsSize) {
  const double scaleBefore = core.scaleX;
  // A copy, not a pointer, so that it keeps the old range even if the export replaces or changes
  // last_draw.
  const Range xBefore = *core.last_draw->x;
  ReportMetadata m = metadata();
  // The test folder holds no such file, so the export has to ask. The same metadata serves both
  // answers.
  m.logo = dir + "/no-such-logo.png";
  int asked = 0;
  try {
    core.genPdfCanvas(dir + "/nologo.pdf", m, "landscape", [&] {
      ++asked;
      return false;
    });
    ADD_FAILURE() << "no error";
  } catch (const vellkit::VellError& e) {
    EXPECT_STREQ(e.what(), "User chose not to continue export when logo was unavailable.");
  }
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(std::ifstream(dir + "/nologo.pdf").good());
  EXPECT_DOUBLE_EQ(core.scaleX, scaleBefore);
  EXPECT_EQ(*core.last_draw->x, xBefore);
  // Answered Yes: the report is made without the logo.
  core.genPdfCanvas(dir + "/withoutlogo.pdf", m, "landscape", [] { return true; });
  EXPECT_TRUE(std::ifstream(dir + "/withoutlogo.pdf").good());
}

TEST(ChartPdfPage, TheDefaultFontIsTimesRomanSeven) {
  PdfDC page("/dev/null");
  // Measured before any SetFont call, so this is the size in the font that a new page starts with.
  const TextSize atFirst = page.GetTextExtent("Water Activity");
  page.SetFont(Font{7});
  EXPECT_EQ(page.GetTextExtent("Water Activity"), atFirst);
  page.SetFont(Font{10});
  EXPECT_GT(page.GetTextExtent("Water Activity").width, atFirst.width);
  // The font is still 10 here, so the equal size that follows can only come from Clear setting it
  // back.
  page.Clear("white");
  EXPECT_EQ(page.GetTextExtent("Water Activity"), atFirst) << "a new document starts in the default font";
}

TEST(ChartPdfPage, RotatedTextTurnsAboutHalfItsWidthAboveItsPointAndDrawLinesDrawsTheFirstSegment) {
  const std::string dir = testsupport::makeTestFolder("chartpdfpage");
  const std::string pdf = dir + "/drawn.pdf";
  // Declared outside the block so that it outlives the page and still holds the message checked at
  // the end.
  testsupport::PrintCapture log;
  {
    PdfDC page(pdf);
    const std::string text = "WWWWWWWW";
    // Measured with the page's own font, so the expected places follow from it. If w were 50, the
    // ink would run from row 144 + 150 - 25 = 269 up to row 219.
    const int w = page.GetTextExtent(text).width;
    page.SetTextForeground("black");
    page.DrawRotatedText(text, 100, 150, 90);
    page.SetPen(Pen{"red", 4});
    page.DrawLines({{300, 50}, {500, 50}, {500, 200}});
    page.DrawLines({{300, 100}});  // one point: nothing
    page.SavePDF();
    checkAndKeep(pdf, "rotated.pdf");
    const Rgb drawn = render(pdf);
    // The chart's point (x, y) is at (72 + x, 144 + y) on a landscape page. The
    // text runs upwards from half its width above y, its top at x.
    const InkBox ink = inkIn(drawn, 150, 144, 200, 144 + 200, dark);
    ASSERT_FALSE(ink.empty());
    EXPECT_NEAR(ink.bottom, 144 + 150 - w / 2.0, 2);
    EXPECT_NEAR(ink.top, 144 + 150 - w / 2.0 - w, 2);
    // 72 + 100 = 172. The 9 pixels allowed to the right leave room for the height of one line of 7
    // pt text.
    EXPECT_NEAR(ink.left, 172, 2);
    EXPECT_LE(ink.right, 172 + 9);
    // Of the three points only the first segment is drawn.
    const InkBox line = inkIn(drawn, 72 + 250, 144, 72 + 560, 144 + 260, reddish);
    ASSERT_FALSE(line.empty());
    EXPECT_NEAR(line.left, 372, 2);
    EXPECT_NEAR(line.right, 572, 2);
    // The stroke is centred on row 194, and half its width of 4 is the 2 added here. A segment
    // down to (500, 200) would take the ink to about row 344.
    EXPECT_LE(line.bottom, 144 + 50 + 2) << "no segment down from (500, 50)";
  }
  EXPECT_TRUE(log.saw("DrawLines on a PDF page draws the first segment of 3 points only"));
}

TEST_F(ChartPdf, ThePageKeepsItsLegendHeightAndDrawsTheGridInGrey) {
  const std::string pdf = dir + "/legend.pdf";
  PdfDC page(pdf);
  core.drawOnPage(page);
  // One row of two entries in the page's 8 pt legend font, at 0.9 of the screen's row size.
  page.SetFont(Font{8});
  // Measured after the chart is drawn and with the font set anew, since a page starts in 7 pt.
  // Both entries share one row, so the taller one counts.
  const double textH = std::max(page.GetTextExtent("series 1").height, page.GetTextExtent("line 2").height);
  const double symH = core.last_draw->graphics->axes[0].getSymExtent(1).second;
  // Truncated after both factors: a height of 10 gives 10 * 1.1 * 0.9 = 9.9, thus 9.
  EXPECT_EQ(page.legendHeight, static_cast<int>(1.1 * std::max(symH, textH) * 0.9));
  EXPECT_GT(page.legendHeight, 0);
  page.SavePDF();
  checkAndKeep(pdf, "legend.pdf");
  // Grey strokes (128 of 255) for the dotted grid, none in light grey (211 of 255).
  const std::string content = outputtest::uncompressedPdf(pdf);
  // 128 / 255 is 0.50196 and 211 / 255 is 0.82745. RG sets the stroke colour in a PDF, so fills in
  // these greys do not match.
  EXPECT_TRUE(std::regex_search(content, std::regex(R"(0\.50196\d* 0\.50196\d* 0\.50196\d* RG)")));
  EXPECT_FALSE(std::regex_search(content, std::regex(R"(0\.82745\d* 0\.82745\d* 0\.82745\d* RG)")));
}

TEST_F(ChartPdf, AHoverLabelOnThePageIsSetInThePageFont) {
  const std::string pdf = dir + "/hover.pdf";
  // Set before the page is drawn, at the data point of the first series' middle marker. The text
  // splits into two words on the page, of which the loop below looks for the first.
  core.hoverMarker = HoverMarker{0, 1, 50, 0.5, 0, 0, "Hovered 0.5000", std::nullopt};
  PdfDC page(pdf);
  core.drawOnPage(page);
  page.SavePDF();
  checkAndKeep(pdf, "hover.pdf");
  int found = 0;
  for (const auto& w : outputtest::pdfWords(pdf))
    if (w.text == "Hovered") {
      ++found;
      // Times 7 is about 7.7 points from ascent to descent, Times 10 over 11.
      EXPECT_LT(w.yMax - w.yMin, 9) << "the label in the page's 7 pt font";
    }
  // Without this count the test would pass when no label is printed, as the height check would
  // then never run.
  EXPECT_EQ(found, 1);
}
