#include "toolkit/plot/PdfDC.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <stdexcept>

#include <cairo.h>
#include <fmt/format.h>
#include <fmt/printf.h>
#include <wx/image.h>
#include <wx/log.h>

#include "toolkit/widgets/ImageUtil.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/plot/WxPlotDC.h"
#include "toolkit/util/Print.h"

namespace vellkit::plot {

namespace {

constexpr double kInch = 72;
const pdf::Colour kNotesGrey{0.5, 0.5, 0.5};
const pdf::Colour kLightGrey{0.9, 0.9, 0.9};
const pdf::Colour kAzure{240 / 255.0, 1, 1};

pdf::FontSpec serif(double size, bool bold = false) { return pdf::FontSpec{size, bold, false, pdf::kSerifFamily}; }
const pdf::FontSpec kHeading1 = serif(18, true);
const pdf::FontSpec kNormal = serif(10);
const pdf::FontSpec kHeading6 = serif(7, true);
const pdf::FontSpec kTableFont = serif(7);

void setSource(cairo_t* cr, const std::string& colour, int alpha = 255) {
  const wxColour c = toWxColour(colour);
  cairo_set_source_rgba(cr, c.Red() / 255.0, c.Green() / 255.0, c.Blue() / 255.0, alpha / 255.0);
}

pdf::Colour colourOf(const std::string& name) {
  const wxColour c = toWxColour(name);
  return pdf::rgb255(c.Red(), c.Green(), c.Blue());
}

/// A picture file as a cairo surface (any format the image loader reads), or nullptr.
cairo_surface_t* loadPicture(const std::string& path) {
  ensureImageHandlers();
  wxLogNull quiet;
  wxImage img;
  if (!img.LoadFile(toWx(path)) || !img.IsOk()) return nullptr;
  const int w = img.GetWidth(), h = img.GetHeight();
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* rgb = img.GetData();
  const unsigned char* alpha = img.HasAlpha() ? img.GetAlpha() : nullptr;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      const unsigned a = alpha ? alpha[i] : 255;
      auto* px = reinterpret_cast<std::uint32_t*>(data + y * stride) + x;
      // Premultiplied ARGB, as cairo keeps it.
      *px = (a << 24) | ((rgb[3 * i] * a / 255) << 16) | ((rgb[3 * i + 1] * a / 255) << 8) | (rgb[3 * i + 2] * a / 255);
    }
  cairo_surface_mark_dirty(s);
  return s;
}

/// Lays out the pages of the report, one draw list a page, on the flow layout's document.
class AbsolutePages : public pdf::Flowable {
 public:
  explicit AbsolutePages(const std::vector<std::vector<PdfDC::Draw>>& pages) : pages_(pages) {}
  void place(pdf::Pager& pager) override {
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      if (i > 0) pager.newPage();
      const std::vector<PdfDC::Draw>* page = &pages_[i];
      pager.place(0, [page](cairo_t* cr, pdf::TextEngine& text, double, double) {
        for (const auto& draw : *page) {
          cairo_save(cr);
          draw(cr, text);
          cairo_restore(cr);
        }
      });
    }
  }

 private:
  const std::vector<std::vector<PdfDC::Draw>>& pages_;
};

}  // namespace

PdfDC::PdfDC(std::string name, const std::string& layout)
    : fileName(std::move(name)),
      landscape(layout == "landscape"),
      pageWidth(landscape ? 792 : 612),
      pageHeight(landscape ? 612 : 792) {
  if (layout != "landscape" && layout != "portrait")
    throw std::invalid_argument("unknown page layout: " + layout + " (landscape or portrait)");
  pages_.emplace_back();
  // The chart at the top of the first page, within its box.
  addDraw([this](cairo_t* cr, pdf::TextEngine&) {
    if (!chart_) return;
    cairo_rectangle(cr, originX(), originY, chartBoxWidth(), chartBoxHeight());
    cairo_clip(cr);
    cairo_set_source_surface(cr, chart_, originX(), originY);
    cairo_paint(cr);
  });
  Clear("white");
}

PdfDC::~PdfDC() {
  text_.reset();
  if (cr_) cairo_destroy(cr_);
  if (chart_) cairo_surface_destroy(chart_);
  measureText_.reset();
  if (measureCr_) cairo_destroy(measureCr_);
  if (measureSurface_) cairo_surface_destroy(measureSurface_);
}

pdf::TextEngine& PdfDC::measurer() {
  if (!measureText_) {
    measureSurface_ = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
    measureCr_ = cairo_create(measureSurface_);
    measureText_ = std::make_unique<pdf::TextEngine>(measureCr_);
  }
  return *measureText_;
}

// ---- drawing ------------------------------------------------------------------------

void PdfDC::Clear(const std::string&) {
  text_.reset();
  if (cr_) cairo_destroy(cr_);
  if (chart_) cairo_surface_destroy(chart_);
  // Bounded by the chart's box, which is all of it the page shows.
  const cairo_rectangle_t box{0, 0, chartBoxWidth(), chartBoxHeight()};
  chart_ = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &box);
  cr_ = cairo_create(chart_);
  text_ = std::make_unique<pdf::TextEngine>(cr_);
  clip_.reset();
  font_ = defaultFont;
  lineBatch.clear();
  rectBatch.clear();
}

void PdfDC::fill(const std::string& colour, int alpha) {
  setSource(cr_, colour, alpha);
  cairo_fill_preserve(cr_);
}

void PdfDC::stroke(const Pen& pen) {
  if (pen.style == PenStyle::Transparent) {
    cairo_new_path(cr_);
    return;
  }
  setSource(cr_, pen.colour);
  cairo_set_line_width(cr_, pen.width / 2.0);
  if (pen.style == PenStyle::Dot) {
    const double dash[] = {1, 2};
    cairo_set_dash(cr_, dash, 2, 0);
  } else {
    cairo_set_dash(cr_, nullptr, 0, 0);
  }
  cairo_stroke(cr_);
}

void PdfDC::SetTextBackground(const std::string& colour, bool opaque) {
  // Only the hover label asks for an opaque background; it is painted behind each text.
  brushBehindText_ = opaque ? std::optional<std::string>(colour) : std::nullopt;
}

TextSize PdfDC::GetTextExtent(std::string_view text) {
  const auto s = text_->measure(text, false, serif(font_.pointSize, font_.bold));
  return TextSize{static_cast<int>(std::ceil(s.width)), static_cast<int>(std::ceil(s.height))};
}

void PdfDC::DrawText(std::string_view text, int x, int y) {
  const pdf::FontSpec f = serif(font_.pointSize, font_.bold);
  const auto s = text_->measure(text, false, f);
  // The baseline 8 points below the given row.
  const double top = y + 8 - s.baseline;
  if (brushBehindText_) {
    cairo_rectangle(cr_, x, top, s.width, s.height);
    setSource(cr_, *brushBehindText_);
    cairo_fill(cr_);
  }
  text_->draw(cr_, x, top, text, false, f, -1, pdf::Align::Left, colourOf(textColour_));
}

void PdfDC::DrawRotatedText(std::string_view text, int x, int y, double angle) {
  const double halfWidth = text_->measure(text, false, serif(defaultFont.pointSize, defaultFont.bold)).width / 2;
  cairo_save(cr_);
  cairo_translate(cr_, x, y - halfWidth);
  cairo_rotate(cr_, -angle * std::numbers::pi / 180);
  text_->draw(cr_, 0, 0, text, false, serif(font_.pointSize, font_.bold), -1, pdf::Align::Left,
              colourOf(textColour_));
  cairo_restore(cr_);
}

void PdfDC::DrawLine(int x1, int y1, int x2, int y2) {
  cairo_move_to(cr_, x1, y1);
  cairo_line_to(cr_, x2, y2);
  stroke(pen_);
}

void PdfDC::DrawLines(const std::vector<IntPoint>& points) {
  if (points.size() > 2)
    print(fmt::format("DrawLines on a PDF page draws the first segment of {} points only", points.size()));
  if (points.size() < 2) return;
  DrawLine(points[0].x, points[0].y, points[1].x, points[1].y);
}

void PdfDC::DrawRectangle(int x, int y, int width, int height) {
  cairo_rectangle(cr_, x, y, width, height);
  if (brush_.style == BrushStyle::Solid) fill(brush_.colour, brush_.alpha);
  stroke(pen_);
}

void PdfDC::DrawCircle(int x, int y, int radius) {
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, x, y, radius / 2.0, 0, 2 * std::numbers::pi);
  fill(brush_.style == BrushStyle::Solid ? brush_.colour : pen_.colour);
  stroke(pen_);
}

void PdfDC::DrawEllipseList(const std::vector<IntRect>& boxes) {
  for (const IntRect& b : boxes) {
    cairo_save(cr_);
    cairo_translate(cr_, b.x + b.width / 2.0, b.y + b.height / 2.0);
    cairo_scale(cr_, std::max(b.width, 1) / 2.0, std::max(b.height, 1) / 2.0);
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, 0, 0, 1, 0, 2 * std::numbers::pi);
    cairo_restore(cr_);
  }
  if (brush_.style == BrushStyle::Solid) fill(brush_.colour, brush_.alpha);
  stroke(pen_);
}

void PdfDC::DrawRectangleList(const std::vector<IntRect>& boxes) {
  for (const IntRect& b : boxes) cairo_rectangle(cr_, b.x, b.y, b.width, b.height);
  if (brush_.style == BrushStyle::Solid) fill(brush_.colour, brush_.alpha);
  stroke(pen_);
}

void PdfDC::DrawPolygonList(const std::vector<std::array<IntPoint, 3>>& triangles) {
  for (const auto& t : triangles) {
    cairo_move_to(cr_, t[0].x, t[0].y);
    cairo_line_to(cr_, t[1].x, t[1].y);
    cairo_line_to(cr_, t[2].x, t[2].y);
    cairo_close_path(cr_);
  }
  if (brush_.style == BrushStyle::Solid) fill(brush_.colour, brush_.alpha);
  stroke(pen_);
}

void PdfDC::DrawSegmentList(const std::vector<std::array<IntPoint, 2>>& segments) {
  for (const auto& s : segments) {
    cairo_move_to(cr_, s[0].x, s[0].y);
    cairo_line_to(cr_, s[1].x, s[1].y);
  }
  stroke(pen_);
}

void PdfDC::DrawPointList(const std::vector<IntPoint>& points) {
  for (const IntPoint& p : points) cairo_rectangle(cr_, p.x, p.y, 1, 1);
  setSource(cr_, pen_.colour);
  cairo_fill(cr_);
}

void PdfDC::DrawLineBatch(const std::vector<LineBatchEntry>& batch) {
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
  for (const LineBatchEntry& e : batch) {
    if (e.points.size() < 2) continue;
    cairo_move_to(cr_, e.points[0].x, e.points[0].y);
    for (std::size_t i = 1; i < e.points.size(); ++i) cairo_line_to(cr_, e.points[i].x, e.points[i].y);
    stroke(e.pen);
  }
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
}

void PdfDC::DrawRectangleBatch(const std::vector<RectBatchEntry>& batch) {
  for (const RectBatchEntry& e : batch) {
    cairo_rectangle(cr_, e.rect.x, e.rect.y, e.rect.width, e.rect.height);
    fill(e.brush.colour, e.brush.alpha);
    stroke(Pen{"black", 1});
  }
}

void PdfDC::SetClippingRegion(const IntRect& clip) {
  if (clip_)
    throw ClipError("Clipping Error",
                    "There Is already a clipping region, please call DestroyClippingRegion before setting another "
                    "clipPath");
  clip_ = clip;
  chartHeight = clip.height;
  cairo_save(cr_);
  cairo_rectangle(cr_, clip.x, clip.y, clip.width, clip.height);
  cairo_clip(cr_);
}

void PdfDC::DestroyClippingRegion() {
  if (!clip_) throw ClipError("Clipping Error", "There is no clip path to destroy!");
  const IntRect c = *clip_;
  clip_.reset();
  cairo_restore(cr_);
  // White masks over the margins around the plot; what belongs there is drawn again.
  const double tall = pageHeight + 2 * kInch;
  const double masks[][4] = {
      {-kInch, -2 * kInch, 120, tall},
      {double(c.x + c.width), -2 * kInch, 125, tall},
      {0, pageHeight - 760 - 456, pageWidth, 456},
      {0, double(c.y + c.height), pageWidth, pageHeight - c.y - c.height},
  };
  for (const auto& m : masks) {
    cairo_rectangle(cr_, m[0], m[1], m[2], m[3]);
    fill("white");
    stroke(Pen{"white", 2});
  }
}

// ---- the report -------------------------------------------------------------------------

double PdfDC::addHeaders(const ReportMetadata& md, bool continued) {
  auto orNA = [](const std::string& s) { return s.empty() ? _("N/A") : s; };
  const std::string name = continued ? fmt::sprintf("%s (cont.)", orNA(md.deviceName)) : orNA(md.deviceName);
  struct Line {
    std::string markup;
    pdf::FontSpec font;
    double after;
  };
  const std::vector<Line> lines{
      {pdf::escapeMarkup(name), kHeading1, 4},
      {"<b>" + pdf::escapeMarkup(_("Location:")) + "</b> " + pdf::escapeMarkup(orNA(md.location)), kNormal, 2},
      {"<b>" + pdf::escapeMarkup(_("Start:")) + "</b> " + pdf::escapeMarkup(orNA(md.start)), kNormal, 2},
      {"<b>" + pdf::escapeMarkup(_("Stop:")) + "</b> " + pdf::escapeMarkup(orNA(md.stop)), kNormal, 2},
  };
  double y = border + 0.2 * kInch, height = 0;
  for (const Line& l : lines) {
    const double h = measurer().measure(l.markup, true, l.font, 460).height;
    const double x = originX(), top = y;
    addDraw([l, x, top](cairo_t* cr, pdf::TextEngine& t) { t.draw(cr, x, top, l.markup, true, l.font, 460); });
    y += h + l.after;
    height += h + l.after;
  }
  return std::max(100.0, height);
}

void PdfDC::addFooter(const std::string& text) {
  const auto size = measurer().measure(text, false, kHeading6);
  const double x = originX() + (pageWidth - 50) / 2 - size.width / 2;
  const double top = pageHeight - 0.1 * kInch - size.baseline;
  addDraw([text, x, top](cairo_t* cr, pdf::TextEngine& t) { t.draw(cr, x, top, text, false, kHeading6); });
}

void PdfDC::RoundedRectText(const std::string& title, const std::string& text, double x, double y,
                            std::optional<double> height) {
  const double wrap = landscape ? 610 : 460;
  const std::string markup = pdf::escapeMarkup(text);
  const double textH = measurer().measure(markup, true, kNormal, wrap).height;
  const double h = height.value_or(textH + 0.2 * kInch);
  const double width = notesWidth();
  const auto titleSize = measurer().measure(title, false, serif(12, true));
  addDraw([=](cairo_t* cr, pdf::TextEngine& t) {
    const double left = x - 10, top = y + 18, r = 5;
    cairo_new_sub_path(cr);
    cairo_arc(cr, left + width - r, top + r, r, -std::numbers::pi / 2, 0);
    cairo_arc(cr, left + width - r, top + h - r, r, 0, std::numbers::pi / 2);
    cairo_arc(cr, left + r, top + h - r, r, std::numbers::pi / 2, std::numbers::pi);
    cairo_arc(cr, left + r, top + r, r, std::numbers::pi, 3 * std::numbers::pi / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, kNotesGrey.r, kNotesGrey.g, kNotesGrey.b);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    const double titleTop = y + 20 - titleSize.baseline;
    cairo_rectangle(cr, x + 8, titleTop, titleSize.width + 4, titleSize.height);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    t.draw(cr, x + 10, titleTop, title, false, serif(12, true), -1, pdf::Align::Left, kNotesGrey);
    t.draw(cr, x + 15, y + h + 12 - textH, markup, true, kNormal, wrap);
  });
}

void PdfDC::addNotes(const ReportMetadata& md) {
  auto shown = [](const std::string& s) { return !s.empty() && s != _("None"); };
  // Positions of the page's own layout, from its top.
  if (shown(md.configNotes)) RoundedRectText(_("Device Notes"), md.configNotes, originX() + 10, originY - 32);
  if (shown(md.addedNotes))
    RoundedRectText(_("Additional Notes"), md.addedNotes, originX() + 10, pageHeight - 250 + originY);
}

std::vector<std::string> PdfDC::GetTableColumn(const std::vector<std::vector<std::string>>& table, std::size_t c) {
  std::vector<std::string> out;
  for (const auto& row : table) out.push_back(c < row.size() ? row[c] : std::string());
  return out;
}

std::vector<double> PdfDC::FixColWidths(const std::vector<std::vector<std::string>>& table) {
  std::vector<pdf::TableRow> rows;
  for (std::size_t r = 0; r < table.size(); ++r) {
    pdf::TableRow row;
    row.font = kTableFont;
    for (std::size_t c = 0; c < table[r].size(); ++c)
      row.cells.push_back(pdf::TableCell{table[r][c], false, std::nullopt, r == 0 || c == 0});
    rows.push_back(std::move(row));
  }
  std::vector<double> w = pdf::measureColumns(measurer(), rows, pdf::TableStyle{}, 1e9);
  double widest = 0;
  for (std::size_t c = 1; c < w.size(); ++c) widest = std::max(widest, w[c]);
  for (std::size_t c = 1; c < w.size(); ++c) w[c] = std::min(100.0, widest);
  return w;
}

std::shared_ptr<pdf::Table> PdfDC::addTable(const std::vector<std::vector<std::string>>& table,
                                            const std::vector<std::size_t>& columns,
                                            const std::vector<double>& widths) {
  std::vector<pdf::TableRow> rows;
  for (std::size_t r = 0; r < table.size(); ++r) {
    pdf::TableRow row;
    row.font = kTableFont;
    row.align = pdf::Align::Centre;
    for (std::size_t c : columns) {
      const bool label = r == 0 || c == 0;
      const pdf::Colour back = label ? kLightGrey : r % 2 == 1 ? pdf::kWhite : kAzure;
      row.cells.push_back(pdf::TableCell{c < table[r].size() ? table[r][c] : std::string(), false, back, label});
    }
    rows.push_back(std::move(row));
  }
  pdf::TableStyle style;
  style.grid = pdf::Line{0.25, pdf::kBlack};
  style.box = pdf::Line{0.25, pdf::kBlack};
  style.valign = pdf::VAlign::Middle;
  std::vector<double> w;
  for (std::size_t c : columns) w.push_back(c < widths.size() ? widths[c] : 0);
  auto t = std::make_shared<pdf::Table>(std::move(rows), style, 1, Part11Table{}, std::vector<pdf::RowBox>{}, w);
  t->layOutWhole(measurer());
  return t;
}

std::vector<std::shared_ptr<pdf::Table>> PdfDC::splitTable(const std::vector<std::vector<std::string>>& table) {
  std::vector<std::shared_ptr<pdf::Table>> pieces;
  if (table.empty()) return pieces;
  std::size_t columns = 0;
  for (const auto& row : table) columns = std::max(columns, row.size());
  const std::vector<double> w = FixColWidths(table);
  std::size_t next = 1;
  do {
    std::vector<std::size_t> piece{0};
    double total = w.empty() ? 0 : w[0];
    // At least one further column a piece, so the split always ends.
    while (next < columns && (piece.size() == 1 || total + w[next] < maxWidth)) {
      total += w[next];
      piece.push_back(next++);
    }
    print(fmt::format("table piece of {} columns, {:.1f} points wide", piece.size(), total));
    pieces.push_back(addTable(table, piece, w));
  } while (next < columns);
  return pieces;
}

std::pair<double, double> PdfDC::GetTableSize(const std::shared_ptr<pdf::Table>& table) {
  return table->layOutWhole(measurer());
}

void PdfDC::pageComplete() { pages_.emplace_back(); }

void PdfDC::NewTablePage(const ReportMetadata& md, std::vector<std::shared_ptr<pdf::Table>> pieces) {
  while (!pieces.empty()) {
    pageComplete();
    const double headerH = addHeaders(md, true);
    addDraw(logoDraw_);
    addNotes(md);
    addFooter(md.footer_text);
    double y = headerH + 0.5 * kInch + originY;
    const double bottom = pageHeight - border;
    std::size_t placed = 0;
    for (const auto& t : pieces) {
      const double h = GetTableHeight(t);
      // A piece that does not fit below the others goes on a further page.
      if (placed > 0 && y + h > bottom) break;
      const double x = originX();
      addDraw([t, x, y](cairo_t* cr, pdf::TextEngine& text) { t->drawWhole(cr, text, x, y); });
      y += h + 3;
      ++placed;
    }
    pieces.erase(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(placed));
  }
}

void PdfDC::addMetadata(ReportMetadata& md, const std::function<bool()>& continueWithoutLogo) {
  headerHeight_ = addHeaders(md, false);
  // The logo, 100 points square at the top right.
  logoDraw_ = [](cairo_t*, pdf::TextEngine&) {};
  if (!md.logo.empty()) {
    std::error_code ec;
    if (std::filesystem::exists(md.logo, ec)) {
      std::shared_ptr<cairo_surface_t> picture(loadPicture(md.logo), [](cairo_surface_t* s) {
        if (s) cairo_surface_destroy(s);
      });
      if (picture) {
        const double x = originX() + maxWidth - (landscape ? 170 : 125), y = originY - 20 - 100;
        logoDraw_ = [picture, x, y](cairo_t* cr, pdf::TextEngine&) {
          const double sx = 100.0 / cairo_image_surface_get_width(picture.get());
          const double sy = 100.0 / cairo_image_surface_get_height(picture.get());
          cairo_translate(cr, x, y);
          cairo_scale(cr, sx, sy);
          cairo_set_source_surface(cr, picture.get(), 0, 0);
          cairo_paint(cr);
        };
      }
    } else if (!continueWithoutLogo()) {
      throw VellError("User chose not to continue export when logo was unavailable.");
    }
  }
  addDraw(logoDraw_);
  md.footer_text = fmt::sprintf(_("Created %s by Gelmor Logvane version %s"),
                                vellsecond::vellToAsciiWinRegional(vellsecond::getVellSec()), md.version);
  addFooter(md.footer_text);
  addNotes(md);

  std::vector<std::shared_ptr<pdf::Table>> pieces = splitTable(md.table);
  if (pieces.empty()) return;
  double y = chartHeight + headerHeight_ + 0.1 * kInch + originY;
  const double x = originX();
  std::size_t onFirst = landscape ? 1 : std::min<std::size_t>(2, pieces.size());
  for (std::size_t i = 0; i < onFirst; ++i) {
    auto t = pieces[i];
    addDraw([t, x, y](cairo_t* cr, pdf::TextEngine& text) { t->drawWhole(cr, text, x, y); });
    y += GetTableHeight(t) + 4;
  }
  NewTablePage(md, std::vector<std::shared_ptr<pdf::Table>>(pieces.begin() + static_cast<std::ptrdiff_t>(onFirst),
                                                            pieces.end()));
}

void PdfDC::SavePDF() {
  pdf::Document doc(pdf::PageTemplate{pageWidth, pageHeight, 0, 0, 0, 0});
  doc.emplace<AbsolutePages>(pages_);
  doc.save(fileName);
}

// ---- element tree -------------------------------------------------------------------------

void PdfElem::Draw(PdfDC&) { throw std::logic_error("You Must Subclass PdfElem and overload its Draw method"); }

PdfPage::PdfPage(std::vector<std::shared_ptr<PdfElem>> elements) : elements_(std::move(elements)) {
  if (std::any_of(elements_.begin(), elements_.end(), [](const auto& e) { return !e; }))
    throw std::invalid_argument("PdfPage Expects a list of PdfElements in order from top to bottom");
}

void PdfPage::Draw(PdfDC& page) {
  for (const auto& e : elements_) e->Draw(page);
}

}  // namespace vellkit::plot
