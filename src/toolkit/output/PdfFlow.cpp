/*
 * Turns a sequence of flowables into the bytes of a PDF in two passes. First each flowable
 * measures its text and hands the pager a height and a drawing callback; then Document::render
 * replays the callbacks page by page, because stamps need the page count. The callbacks of
 * paragraphs, preformatted text, rules and tables point back to their flowable, so it must stay
 * alive and unchanged until its pages are drawn. Both passes share one TextEngine, whose cached
 * layouts and sizes make drawing a text after measuring it cheap.
 */
#include "toolkit/output/PdfFlow.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <cairo-pdf.h>
#include <cairo.h>
#include <fmt/format.h>
#include <pango/pangocairo.h>

#include "toolkit/util/AtomicFile.h"

namespace vellkit::pdf {

// Channels are not clamped: 51 gives 0.2 and 255 gives 1, while 510 would pass through as 2.
Colour rgb255(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }

std::string escapeMarkup(std::string_view text) {
  // The length is passed because a string_view need not end in a null. GLib returns a new buffer,
  // which is copied and then released with g_free.
  gchar* e = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  std::string out(e);
  g_free(e);
  return out;
}

// ---------------------------------------------------------------- TextEngine

namespace {

// Hash and equality that look up string keys by a string_view without a copy.
struct TextHash {
  using is_transparent = void;
  // A std::string key converts to a view here, so a stored key and a looked-up view with the same
  // characters hash alike, as the lookup without a copy requires.
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Laid-out texts kept for drawing again, at most this many per engine (a short
// line takes about a kilobyte); texts beyond them are set anew each time.
constexpr std::size_t kMaxKeptLayouts = 32768;

PangoAlignment pangoAlign(Align align) {
  return align == Align::Centre  ? PANGO_ALIGN_CENTER
         : align == Align::Right ? PANGO_ALIGN_RIGHT
                                 : PANGO_ALIGN_LEFT;
}

// True when every line of the layout runs left to right: a left-aligned text
// then sits at the left edge whatever width it is wrapped to.
bool allLinesLeftToRight(PangoLayout* layout) {
  // The list belongs to the layout and must not be freed. Asking for it makes pango lay the text
  // out, so the text has to be set before.
  for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next)
    if (static_cast<PangoLayoutLine*>(l->data)->resolved_dir != PANGO_DIRECTION_LTR) return false;
  return true;
}

}  // namespace

// The pango state of one engine: a context and one Font per distinct FontSpec, each with a working
// layout and a cache of the plain texts measured in it. Markup and wrapped texts are not cached.
struct TextEngine::Impl {
  // A plain text as set unwrapped in one font.
  struct Natural {
    Size size;
    bool leftToRight = true;
    // An owned reference, released in ~Impl. It is null for texts first met after the limit was
    // reached; those are set into the font's shared layout again when drawn.
    PangoLayout* kept = nullptr;  ///< the text laid out unwrapped, drawn as it is
  };
  struct Font {
    FontSpec spec;
    // The next text set in this font overwrites it, so sizes must be read, or the layout shown,
    // before then.
    PangoLayout* layout = nullptr;  ///< shared by the texts of this font set one at a time
    std::unordered_map<std::string, Natural, TextHash, std::equal_to<>> natural;
  };

  PangoContext* context = nullptr;
  std::vector<std::unique_ptr<Font>> fonts;
  // Stays valid while the vector grows, because the vector holds pointers and the Font objects
  // themselves do not move.
  Font* lastFont = nullptr;
  std::size_t keptLayouts = 0;

  // The layouts and the context are plain GObject references without a smart pointer, so each one
  // taken by this struct is given back here.
  ~Impl() {
    for (auto& f : fonts) {
      for (auto& [text, n] : f->natural)
        if (n.kept) g_object_unref(n.kept);
      g_object_unref(f->layout);
    }
    if (context) g_object_unref(context);
  }

  PangoLayout* newLayout(const FontSpec& font) const {
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, font.family.c_str());
    pango_font_description_set_weight(d, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, font.italic ? PANGO_STYLE_OBLIQUE : PANGO_STYLE_NORMAL);
    // An absolute size is in device units times PANGO_SCALE (1024), so a size of 10 becomes 10240
    // and is not converted through the context's resolution.
    pango_font_description_set_absolute_size(d, font.size * PANGO_SCALE);
    pango_layout_set_font_description(layout, d);
    // The layout took its own copy of the description, so this one is freed at once.
    pango_font_description_free(d);
    // Lines break between words, and inside a word only when the word alone is wider than the
    // line.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    return layout;
  }

  // Finds the font by a linear search that is skipped when the font is the one used last, and
  // creates it with its working layout on first use.
  Font& fontFor(const FontSpec& spec) {
    if (lastFont && lastFont->spec == spec) return *lastFont;
    for (auto& f : fonts)
      if (f->spec == spec) return *(lastFont = f.get());
    auto f = std::make_unique<Font>();
    f->spec = spec;
    f->layout = newLayout(spec);
    fonts.push_back(std::move(f));
    return *(lastFont = fonts.back().get());
  }

  // Sets the text into the layout. Wrapping is far dearer in pango than a
  // plain line, so a width is set only when asked for.
  static void set(PangoLayout* layout, std::string_view text, bool markup, double wrapWidth, Align align) {
    // One pango unit of slack, so a text exactly as wide as its measured column
    // does not wrap through rounding.
    pango_layout_set_width(layout, wrapWidth < 0 ? -1 : static_cast<int>(std::ceil(wrapWidth * PANGO_SCALE)) + 1);
    pango_layout_set_alignment(layout, pangoAlign(align));
    if (markup) {
      pango_layout_set_markup(layout, text.data(), static_cast<int>(text.size()));
    } else {
      // Markup leaves its attributes on the layout. Without this reset a plain text set after a
      // bold markup text would come out bold in the same places.
      pango_layout_set_attributes(layout, nullptr);
      pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    }
  }

  static Size sizeOf(PangoLayout* layout) {
    PangoRectangle logical;
    // The logical rectangle, unlike the ink rectangle, covers whole lines and blanks. An empty
    // text therefore still has the height of one line, which rowHeight uses for rows without
    // cells.
    pango_layout_get_extents(layout, nullptr, &logical);
    return Size{static_cast<double>(logical.width) / PANGO_SCALE, static_cast<double>(logical.height) / PANGO_SCALE,
                static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE};
  }

  // The plain text's unwrapped layout and size, set once per font; the first
  // texts keep their layout for drawing.
  Natural& natural(Font& font, std::string_view text) {
    auto it = font.natural.find(text);
    if (it != font.natural.end()) return it->second;
    Natural n;
    PangoLayout* layout = font.layout;
    if (keptLayouts < kMaxKeptLayouts) {
      // Below the limit the text gets a layout of its own that draw can show again as it is. Past
      // the limit only its size and direction are kept, and the shared layout does the measuring.
      n.kept = layout = newLayout(font.spec);
      ++keptLayouts;
    }
    set(layout, text, false, -1, Align::Left);
    n.size = sizeOf(layout);
    n.leftToRight = allLinesLeftToRight(layout);
    return font.natural.emplace(std::string(text), n).first->second;
  }
};

TextEngine::TextEngine(cairo_t* cr) : impl_(std::make_unique<Impl>()) {
  impl_->context = pango_cairo_create_context(cr);
  // Points are the page's units; metrics unhinted, as a vector page needs.
  pango_cairo_context_set_resolution(impl_->context, 72);
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  // The context keeps a copy of the options, so they can be destroyed right after.
  pango_cairo_context_set_font_options(impl_->context, fo);
  cairo_font_options_destroy(fo);
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
TextEngine::~TextEngine() = default;

TextEngine::Size TextEngine::measure(std::string_view text, bool markup, const FontSpec& font,
                                     double wrapWidth) {
  Impl::Font& f = impl_->fontFor(font);
  if (markup) {
    // Set unwrapped first: a text that fits lays out as it does unwrapped.
    Impl::set(f.layout, text, true, -1, Align::Left);
    const Size natural = Impl::sizeOf(f.layout);
    if (wrapWidth < 0 || natural.width <= wrapWidth) return natural;
    Impl::set(f.layout, text, true, wrapWidth, Align::Left);
    return Impl::sizeOf(f.layout);
  }
  // Plain text gets its natural size from the cache. Only a text wider than the wrap width is set
  // again: 120 points wide, it returns at once for a width of 150 but is wrapped on each call for
  // 100.
  const Impl::Natural& n = impl_->natural(f, text);
  if (wrapWidth < 0 || n.size.width <= wrapWidth) return n.size;
  Impl::set(f.layout, text, false, wrapWidth, Align::Left);
  return Impl::sizeOf(f.layout);
}

void TextEngine::draw(cairo_t* cr, double x, double y, std::string_view text, bool markup,
                      const FontSpec& font, double wrapWidth, Align align, Colour colour) {
  if (text.empty()) return;  // nothing to show
  Impl::Font& f = impl_->fontFor(font);
  PangoLayout* layout = f.layout;
  // A left-aligned text whose lines run left to right and fit the width is
  // drawn as laid out unwrapped: the same glyphs at the same places.
  if (align != Align::Left) {
    // Centred and right-aligned texts are placed relative to the wrap width, so the cached
    // unwrapped layout cannot stand in for them.
    Impl::set(layout, text, markup, wrapWidth, align);
  } else if (!markup) {
    // The entry may come from an earlier call, so the shared layout can hold another text by now.
    // That is why a text without a kept layout is set again below even when it fits.
    Impl::Natural& n = impl_->natural(f, text);
    if (wrapWidth >= 0 && !(n.size.width <= wrapWidth && n.leftToRight))
      Impl::set(layout, text, false, wrapWidth, align);
    else if (n.kept)
      layout = n.kept;
    else
      Impl::set(layout, text, false, -1, align);
  } else {
    Impl::set(layout, text, true, -1, align);
    // A right-to-left text is set with the width even when it fits, because its lines then start
    // from the right edge of that width.
    if (wrapWidth >= 0 && !(Impl::sizeOf(layout).width <= wrapWidth && allLinesLeftToRight(layout)))
      Impl::set(layout, text, true, wrapWidth, align);
  }
  cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
}

// ---------------------------------------------------------------- Pager

Pager::Pager(TextEngine& text, double x, double y, double width, double frameHeight)
    : text_(text), x_(x), y_(y), width_(width), frameHeight_(frameHeight) {
  // There is one page from the start, so place can rely on pages_.back(), and a document without
  // flowables still gives one page.
  pages_.emplace_back();
}

void Pager::newPage() {
  pages_.emplace_back();
  used_ = 0;
  placedOnPage_ = false;
}

void Pager::place(double height, std::function<void(cairo_t*, TextEngine&, double, double)> draw) {
  // The position is fixed now and captured by value, since used_ has moved on by the time the
  // callback runs. The height is not checked here; callers make room first.
  const double x = x_, y = y_ + used_;
  pages_.back().push_back([draw = std::move(draw), x, y](cairo_t* cr, TextEngine& t) { draw(cr, t, x, y); });
  used_ += height;
  // Records that something was placed even if its height is 0, which used_ alone could not tell
  // from an empty page.
  placedOnPage_ = true;
}

namespace {

// Moves to a new page when the height does not fit here; refuses what no page holds.
void makeRoom(Pager& pager, double height, const char* what) {
  // With a frame of 648 points and 600 used, a height of 100 moves to a new page, while 700 throws
  // below. An empty page is not left for another, which would have no more room.
  if (height > pager.remaining() && !pager.pageIsEmpty()) pager.newPage();
  if (height > pager.frameHeight())
    throw VellError(fmt::format("The {} is taller than a page ({:.1f} points of {:.1f})", what, height,
                                pager.frameHeight()));
}

void setColour(cairo_t* cr, const Colour& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

/// The font of a cell: its row's, in bold when the cell asks for it.
FontSpec cellFont(const TableRow& row, const TableCell& cell) {
  FontSpec f = row.font;
  // A cell can add bold but cannot take away its row's.
  f.bold = f.bold || cell.bold;
  return f;
}

}  // namespace

// ---------------------------------------------------------------- simple flowables

void Paragraph::place(Pager& pager) {
  // Measuring and drawing must use the same width; a narrower one when drawing could wrap into
  // more lines than the reserved height holds.
  const double width = pager.width();
  const double h = pager.text().measure(markup_, true, font_, width).height;
  makeRoom(pager, h, "paragraph");
  pager.place(h, [this, width](cairo_t* cr, TextEngine& t, double x, double y) {
    t.draw(cr, x, y, markup_, true, font_, width, align_);
  });
}

void Preformatted::place(Pager& pager) {
  // The text is placed as one piece and not split between pages, so one taller than the frame
  // makes makeRoom throw.
  const double h = pager.text().measure(text_, false, font_).height;
  makeRoom(pager, h, "preformatted text");
  pager.place(h, [this](cairo_t* cr, TextEngine& t, double x, double y) { t.draw(cr, x, y, text_, false, font_); });
}

void Spacer::place(Pager& pager) {
  if (pager.pageIsEmpty()) return;
  // A space that does not fit becomes the page break itself: with 5 points left, a spacer of 12
  // starts a new page and leaves nothing at its top. So a spacer taller than a page does not
  // throw.
  if (height_ > pager.remaining()) {
    pager.newPage();
    return;
  }
  pager.place(height_, [](cairo_t*, TextEngine&, double, double) {});
}

void HorizontalRule::place(Pager& pager) {
  const double h = before_ + thickness_ + after_;
  makeRoom(pager, h, "rule");
  const double width = pager.width();
  pager.place(h, [this, width](cairo_t* cr, TextEngine&, double x, double y) {
    setColour(cr, colour_);
    cairo_set_line_width(cr, thickness_);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Cairo strokes centred on the path, hence the half thickness: with 6 points before and a
    // thickness of 2, the path lies at y + 7 and the line covers y + 6 to y + 8.
    const double ly = y + before_ + thickness_ / 2;
    cairo_move_to(cr, x, ly);
    cairo_line_to(cr, x + width, ly);
    cairo_stroke(cr);
    // The callbacks share one cairo context, so the round cap is undone before table lines or
    // frames are stroked with it.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  });
}

// ---------------------------------------------------------------- Table

Table::Table(std::vector<TableRow> rows, TableStyle style, int repeatRows, Part11Table splitRule,
             std::vector<RowBox> boxes, std::optional<std::vector<double>> columnWidths)
    : rows_(std::move(rows)),
      style_(std::move(style)),
      repeatRows_(0),
      splitRule_(splitRule),
      boxes_(std::move(boxes)),
      givenWidths_(std::move(columnWidths)) {
  repeatRows_ = std::clamp(repeatRows, 0, static_cast<int>(rows_.size()));
  // drawPart searches the boxes by first row and needs this order. The sort is stable, so boxes
  // starting at the same row are drawn in the order given.
  std::stable_sort(boxes_.begin(), boxes_.end(), [](const RowBox& a, const RowBox& b) { return a.first < b.first; });
  for (const TableRow& r : rows_)
    if (!r.spanAll) columns_ = std::max(columns_, r.cells.size());
  if (givenWidths_) columns_ = std::max(columns_, givenWidths_->size());
  // A table whose rows all span still needs one column to take its width from.
  if (columns_ == 0) columns_ = 1;
}

// Reads widths_, so the columns must be settled before. A fixed height counts as the whole row and
// gets no padding added; otherwise the tallest wrapped cell decides.
double Table::rowHeight(TextEngine& text, const TableRow& row) const {
  if (row.height) return *row.height;
  const double pads = style_.padLeft + style_.padRight;
  double h = 0;
  if (row.spanAll) {
    double total = 0;
    for (double w : widths_) total += w;
    if (!row.cells.empty())
      h = text.measure(row.cells[0].text, row.cells[0].markup, row.font, std::max(total - pads, 1.0)).height;
    else
      h = text.measure("", false, row.font).height;
  } else {
    // The text width is kept at 1 point or more, because a column narrower than its padding would
    // give a negative width, which the engine takes as no wrapping.
    for (std::size_t c = 0; c < row.cells.size() && c < widths_.size(); ++c)
      h = std::max(h, text.measure(row.cells[c].text, row.cells[c].markup, cellFont(row, row.cells[c]),
                                   std::max(widths_[c] - pads, 1.0))
                          .height);
    if (row.cells.empty()) h = text.measure("", false, row.font).height;
  }
  return h + style_.padTop + style_.padBottom;
}

void Table::place(Pager& pager) {
  widths_ = givenWidths_ ? *givenWidths_ : measureColumns(pager.text(), rows_, style_, pager.width());
  // Widths set through setColumnWidths may differ in number from the table's columns: missing ones
  // become 0 and surplus ones are dropped.
  widths_.resize(columns_, 0.0);
  scale_ = 1;
  double total = 0;
  for (double w : widths_) total += w;
  // Wider than the frame: fitted so that nothing runs off the page.
  if (total > pager.width() && total > 0) {
    if (style_.fit == TableFit::ShrinkTable) {
      std::vector<double> longest = measureLongestWords(pager.text(), rows_, style_);
      longest.resize(columns_, 0.0);
      ShrunkTable shrunk = shrinkTable(widths_, longest, pager.width(), style_.smallestScale);
      widths_ = std::move(shrunk.widths);
      scale_ = shrunk.scale;
      total = 0;
      for (double w : widths_) total += w;
    } else {
      // Widths of 300 and 500 in a frame of 468 are multiplied by 0.585 and become 175.5 and
      // 292.5. Rows are measured afterwards, so their heights allow for the extra wrapping.
      for (double& w : widths_) w *= pager.width() / total;
      total = pager.width();
    }
  }
  const double indent = style_.centred ? (pager.width() - total * scale_) / 2 : 0;

  // Heights on the page; drawPart sets the rows in the table's own units.
  std::vector<double> heights(rows_.size());
  // Rows are measured at the unscaled widths and type size, so lines break as they will be drawn,
  // and only the result is scaled.
  for (std::size_t i = 0; i < rows_.size(); ++i) heights[i] = rowHeight(pager.text(), rows_[i]) * scale_;

  const int n = static_cast<int>(rows_.size());
  // pos is the first row after the repeated ones that is not placed yet. The flag first lets the
  // loop run once for a table of repeated rows only, where pos already equals n.
  int pos = repeatRows_;
  bool first = true;
  while (first || pos < n) {
    first = false;
    std::vector<int> part;
    std::vector<double> partHeights;
    for (int i = 0; i < repeatRows_; ++i) part.push_back(i);
    for (int i = pos; i < n; ++i) part.push_back(i);
    double partHeight = 0;
    for (int i : part) {
      partHeights.push_back(heights[static_cast<std::size_t>(i)]);
      partHeight += partHeights.back();
    }
    int take = static_cast<int>(part.size());
    if (partHeight > pager.remaining()) {
      // The count includes the repeated rows. With one header row, split_on_mod 2, invert_mod
      // true, rows of 20 points and 90 points left, four rows fit, but 4 is even, so 3 are taken:
      // the header and one record. pos then advances by 3 - 1 = 2.
      take = splitRule_.splitRow(partHeights, pager.remaining());
      // Taking no more than the repeated rows would place a header without data and leave pos
      // where it was.
      if (take <= repeatRows_) {
        // Another empty page would offer the same room and the loop would not end, so it throws.
        // The exception carries the row counted from 0, the message from 1.
        if (pager.pageIsEmpty())
          throw RowTooTall(pos, fmt::format("Row {} of the table does not fit on a page together with the rows it "
                                            "must stay with",
                                            pos + 1));
        pager.newPage();
        // Nothing was placed, so a table of repeated rows only needs another turn of the loop;
        // otherwise pos < n already gives it one.
        first = pos >= n;
        continue;
      }
    }
    part.resize(static_cast<std::size_t>(take));
    partHeights.resize(static_cast<std::size_t>(take));
    double h = 0;
    // The pager reserves page points, while drawPart works in the table's units. At scale 0.8 a
    // row measured as 20 reserves 16 and is divided back to 20 here, since cairo_scale shrinks it
    // again.
    for (double& ph : partHeights) {
      h += ph;
      ph /= scale_;
    }
    // The row list and heights are copied because they are local to this turn. widths_ and scale_
    // are read from the table when drawing, so laying it out again before then would change the
    // result.
    pager.place(h, [this, part, partHeights, indent](cairo_t* cr, TextEngine& t, double x, double y) {
      if (scale_ == 1) {
        drawPart(cr, t, x + indent, y, part, partHeights);
        return;
      }
      cairo_save(cr);
      // Translating before scaling keeps the indent and the position in page points; the part is
      // then drawn from the origin.
      cairo_translate(cr, x + indent, y);
      cairo_scale(cr, scale_, scale_);
      drawPart(cr, t, 0, 0, part, partHeights);
      cairo_restore(cr);
    });
    pos += take - repeatRows_;
    if (pos < n) pager.newPage();
  }
}

// Draws the given rows of the table, with heights in the same order and in the table's units.
// Fills come first, then texts, then the grid, the outer box and the row boxes, so lines lie over
// fills.
void Table::drawPart(cairo_t* cr, TextEngine& text, double x, double y, const std::vector<int>& rows,
                     const std::vector<double>& heights) const {
  // One more entry than there are columns: with x = 10 and widths 50 and 30 the edges are 10, 60
  // and 90, and the last is the right side.
  std::vector<double> colX(widths_.size() + 1, x);
  for (std::size_t c = 0; c < widths_.size(); ++c) colX[c + 1] = colX[c] + widths_[c];
  const double right = colX.back();
  std::vector<double> rowY(rows.size() + 1, y);
  for (std::size_t i = 0; i < rows.size(); ++i) rowY[i + 1] = rowY[i] + heights[i];
  const double pads = style_.padLeft + style_.padRight;

  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TableRow& r = rows_[static_cast<std::size_t>(rows[i])];
    if (r.background) {
      setColour(cr, *r.background);
      cairo_rectangle(cr, x, rowY[i], right - x, heights[i]);
      cairo_fill(cr);
    }
    if (r.spanAll) continue;
    for (std::size_t c = 0; c < r.cells.size() && c < widths_.size(); ++c) {
      if (!r.cells[c].background) continue;
      setColour(cr, *r.cells[c].background);
      cairo_rectangle(cr, colX[c], rowY[i], widths_[c], heights[i]);
      cairo_fill(cr);
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TableRow& r = rows_[static_cast<std::size_t>(rows[i])];
    auto textTop = [&](const TableCell& cell, double width) {
      if (style_.valign == VAlign::Top) return rowY[i] + style_.padTop;
      const double th = text.measure(cell.text, cell.markup, r.font, width).height;
      if (style_.valign == VAlign::Middle) return rowY[i] + (heights[i] - th) / 2;
      return rowY[i + 1] - style_.padBottom - th;
    };
    if (r.spanAll) {
      if (r.cells.empty()) continue;
      const double w = std::max(right - x - pads, 1.0);
      text.draw(cr, x + style_.padLeft, textTop(r.cells[0], w), r.cells[0].text, r.cells[0].markup, r.font, w,
                r.align.value_or(Align::Left));
      continue;
    }
    for (std::size_t c = 0; c < r.cells.size() && c < widths_.size(); ++c) {
      const double w = std::max(widths_[c] - pads, 1.0);
      const Align a = r.align ? *r.align : c < style_.columnAlign.size() ? style_.columnAlign[c] : Align::Left;
      text.draw(cr, colX[c] + style_.padLeft, textTop(r.cells[c], w), r.cells[c].text, r.cells[c].markup,
                cellFont(r, r.cells[c]), w, a);
    }
  }

  // Inner lines of rows a..b (positions in this part), then a box around them.
  auto innerGrid = [&](std::size_t a, std::size_t b, const Line& line) {
    if (line.width <= 0) return;
    setColour(cr, line.colour);
    cairo_set_line_width(cr, line.width);
    // Only lines between rows are drawn: for rows 0 to 2 these lie at rowY[1] and rowY[2], and a
    // single row has none. Vertical lines go row by row so that spanning rows stay free of them.
    for (std::size_t i = a + 1; i <= b; ++i) {
      cairo_move_to(cr, x, rowY[i]);
      cairo_line_to(cr, right, rowY[i]);
    }
    for (std::size_t i = a; i <= b; ++i) {
      if (rows_[static_cast<std::size_t>(rows[i])].spanAll) continue;
      for (std::size_t c = 1; c < widths_.size(); ++c) {
        cairo_move_to(cr, colX[c], rowY[i]);
        cairo_line_to(cr, colX[c], rowY[i + 1]);
      }
    }
    cairo_stroke(cr);
  };
  auto box = [&](std::size_t a, std::size_t b, const Line& line) {
    if (line.width <= 0) return;
    setColour(cr, line.colour);
    cairo_set_line_width(cr, line.width);
    cairo_rectangle(cr, x, rowY[a], right - x, rowY[b + 1] - rowY[a]);
    cairo_stroke(cr);
  };
  // For an empty part rows.size() - 1 would wrap round to a huge index.
  if (!rows.empty()) {
    innerGrid(0, rows.size() - 1, style_.grid);
    box(0, rows.size() - 1, style_.box);
  }
  // Boxes of row ranges shown whole in this part. The part is the repeated rows
  // and then one run of consecutive rows.
  auto positionOf = [&](int tableRow) -> std::optional<std::size_t> {
    if (tableRow < repeatRows_) return tableRow < static_cast<int>(rows.size())
                                           ? std::optional<std::size_t>(static_cast<std::size_t>(tableRow))
                                           : std::nullopt;
    if (rows.size() <= static_cast<std::size_t>(repeatRows_)) return std::nullopt;
    // With one repeated row and a part of rows 0, 41, 42 and 43, start is 41 and row 43 is at
    // position 1 + 2 = 3. Rows 40 and 44 are not in the part and give nothing.
    const int start = rows[static_cast<std::size_t>(repeatRows_)];
    const int at = repeatRows_ + (tableRow - start);
    if (tableRow < start || at >= static_cast<int>(rows.size())) return std::nullopt;
    return static_cast<std::size_t>(at);
  };
  auto drawBox = [&](const RowBox& b) {
    // Both ends must be in this part, so a box whose rows are divided by a page break is left out
    // rather than drawn open.
    const auto a = positionOf(b.first), e = positionOf(b.last);
    if (!a || !e || *a > *e) return;
    if (b.innerGrid) innerGrid(*a, *e, b.line);
    box(*a, *e, b.line);
  };
  // Boxes that start in the repeated rows are tried on each part, as those rows are. The boxes are
  // sorted, so the first one beyond them ends the loop.
  for (const RowBox& b : boxes_) {
    if (b.first >= repeatRows_) break;
    drawBox(b);
  }
  if (rows.size() > static_cast<std::size_t>(repeatRows_)) {
    const int start = rows[static_cast<std::size_t>(repeatRows_)];
    // Skips to the first box starting at or after this part's first body row; the loop ends at the
    // first box starting past the part. Body rows come after the repeated ones, so no box is drawn
    // twice.
    auto it = std::lower_bound(boxes_.begin(), boxes_.end(), start,
                               [](const RowBox& b, int v) { return b.first < v; });
    for (; it != boxes_.end() && positionOf(it->first); ++it) drawBox(*it);
  }
}

// Replaces widths_, scale_ and heights_ without fitting the table to a frame. drawWhole depends on
// these values, so this must run before it.
std::pair<double, double> Table::layOutWhole(TextEngine& text) {
  widths_ = givenWidths_ ? *givenWidths_ : measureColumns(text, rows_, style_, 1e9);
  widths_.resize(columns_, 0.0);
  scale_ = 1;
  heights_.assign(rows_.size(), 0.0);
  double width = 0, height = 0;
  for (double w : widths_) width += w;
  for (std::size_t i = 0; i < rows_.size(); ++i) height += heights_[i] = rowHeight(text, rows_[i]);
  return {width, height};
}

void Table::drawWhole(cairo_t* cr, TextEngine& text, double x, double y) const {
  std::vector<int> all(rows_.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  drawPart(cr, text, x, y, all, heights_);
}

std::vector<double> measureColumns(TextEngine& text, const std::vector<TableRow>& rows, const TableStyle& style,
                                   double frameWidth) {
  std::size_t columns = 0;
  for (const TableRow& r : rows)
    if (!r.spanAll) columns = std::max(columns, r.cells.size());
  std::vector<double> w(std::max<std::size_t>(columns, 1), 0.0);
  // Only here does the frame width matter: with no unspanned row to measure, the single column
  // takes all of it.
  if (columns == 0) {
    w[0] = frameWidth;
    return w;
  }
  for (const TableRow& r : rows) {
    if (r.spanAll) continue;
    for (std::size_t c = 0; c < r.cells.size(); ++c)
      w[c] = std::max(w[c], text.measure(r.cells[c].text, r.cells[c].markup, cellFont(r, r.cells[c])).width +
                                style.padLeft + style.padRight);
  }
  return w;
}

std::vector<double> measureLongestWords(TextEngine& text, const std::vector<TableRow>& rows,
                                        const TableStyle& style) {
  std::vector<double> w;
  for (const TableRow& r : rows) {
    if (r.spanAll) continue;
    if (w.size() < r.cells.size()) w.resize(r.cells.size(), 0.0);
    for (std::size_t c = 0; c < r.cells.size(); ++c) {
      const TableCell& cell = r.cells[c];
      const FontSpec font = cellFont(r, cell);
      double widest = 0;
      if (cell.markup) {
        // Markup cannot be cut at blanks, as a tag may contain one, so the whole text is measured.
        widest = text.measure(cell.text, true, font).width;
      } else {
        std::string_view rest = cell.text;
        while (!rest.empty()) {
          const std::size_t blank = rest.find(' ');
          // At the last word blank is npos and substr takes all that is left. Two blanks in a row
          // give an empty word, which does not raise the maximum.
          widest = std::max(widest, text.measure(rest.substr(0, blank), false, font).width);
          rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
        }
      }
      w[c] = std::max(w[c], widest + style.padLeft + style.padRight);
    }
  }
  return w;
}

// Take widths 200 and 800 in a frame of 400. The scale needed is 0.4; if smallestScale is 0.4 or
// less, the widths stay and that scale is returned. At 0.5 there is room for 800 units, so the
// second column is cut to 600 and the first stays at 200.
ShrunkTable shrinkTable(const std::vector<double>& natural, const std::vector<double>& longestWord,
                        double frameWidth, double smallestScale) {
  auto sum = [](const std::vector<double>& v) {
    double t = 0;
    for (double x : v) t += x;
    return t;
  };
  const double total = sum(natural);
  // Also covers a table without width, which would otherwise be divided by below.
  if (total <= frameWidth || total <= 0) return {natural, 1};
  // The lower bound keeps the divisions by this value finite; the upper one keeps the room from
  // falling below the frame width.
  smallestScale = std::clamp(smallestScale, 1e-3, 1.0);
  if (frameWidth / total >= smallestScale) return {natural, frameWidth / total};
  // At the smallest scale: every column wider than a cap is cut to the cap, but
  // never below its longest word; the cap is the largest that fits.
  auto capped = [&](double cap) {
    std::vector<double> w(natural.size());
    for (std::size_t c = 0; c < w.size(); ++c) {
      // The floor does not exceed the natural width, so no column grows. A column without a
      // longest word given keeps its natural width.
      const double floor = c < longestWord.size() ? std::min(longestWord[c], natural[c]) : natural[c];
      w[c] = std::min(natural[c], std::max(cap, floor));
    }
    return w;
  };
  const double room = frameWidth / smallestScale;
  double low = 0, high = *std::max_element(natural.begin(), natural.end());
  // The total width does not fall as the cap rises, so halving the interval closes in on the
  // largest cap that fits. low moves only to caps that fit and stays 0 if the floors alone are too
  // wide.
  for (int i = 0; i < 60; ++i) {
    const double mid = (low + high) / 2;
    (sum(capped(mid)) <= room ? low : high) = mid;
  }
  ShrunkTable out{capped(low), smallestScale};
  // The longest words alone too wide: smaller still, words whole.
  const double width = sum(out.widths);
  // With longest words of 200 and 700 in the example above, the columns take 900 units where 800
  // fit, so the scale drops to 400 / 900, about 0.44.
  if (width > room) out.scale = frameWidth / width;
  return out;
}

std::vector<double> measureTableColumns(const std::vector<TableRow>& rows, const TableStyle& style,
                                        double frameWidth) {
  // Pango needs a cairo context to measure with; a recording surface without extents supplies one
  // without any output file.
  cairo_surface_t* surface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
  cairo_t* cr = cairo_create(surface);
  std::vector<double> widths;
  {
    // The inner block ends the engine's life before the cairo context it was made from is
    // destroyed.
    TextEngine text(cr);
    widths = measureColumns(text, rows, style, frameWidth);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return widths;
}

// ---------------------------------------------------------------- Document

Document::Document(PageTemplate page) : page_(page) {}
Document::~Document() = default;

void Document::add(std::unique_ptr<Flowable> f) { flow_.push_back(std::move(f)); }

void Document::setMetadata(std::string title, std::string author) {
  title_ = std::move(title);
  author_ = std::move(author);
}

void Document::setPageStamps(std::function<std::vector<Stamp>(int, int)> stamps) { stamps_ = std::move(stamps); }

void Document::setBeforeLayout(std::function<void(TextEngine&, double)> hook) { beforeLayout_ = std::move(hook); }

namespace {

// Cairo passes the file in pieces. Each is appended to the string behind closure, because the data
// is only lent for the call.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string Document::render() {
  // Must outlive the surface: cairo still writes to it when the surface is finished or destroyed,
  // including after an exception.
  std::string bytes;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(appendBytes, &bytes, page_.width, page_.height);
  if (!title_.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title_.c_str());
  if (!author_.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_AUTHOR, author_.c_str());
  cairo_t* cr = cairo_create(surface);
  std::string failure;
  try {
    TextEngine text(cr);
    // Runs before any flowable is placed, so the hook can still set column widths that the layout
    // then uses.
    if (beforeLayout_) beforeLayout_(text, page_.frameWidth());
    Pager pager(text, page_.left, page_.top, page_.frameWidth(), page_.frameHeight());
    for (auto& f : flow_) f->place(pager);
    // Every page is held until the layout is complete; only then is the count known.
    const int total = static_cast<int>(pager.pages_.size());
    pageCount_ = total;
    for (int p = 0; p < total; ++p) {
      for (auto& draw : pager.pages_[static_cast<std::size_t>(p)]) draw(cr, text);
      if (page_.drawFrame) {
        setColour(cr, kBlack);
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, page_.left, page_.top, page_.frameWidth(), page_.frameHeight());
        cairo_stroke(cr);
      }
      if (stamps_)
        for (const Stamp& s : stamps_(p + 1, total)) {
          const auto size = text.measure(s.text, false, s.font);
          // draw wants the top-left corner, so the width and the baseline are subtracted. On a
          // page 792 high, with yFromBottom 36 and a baseline of 9, the top is 747 and the
          // baseline lands at 756, 36 above the bottom.
          text.draw(cr, s.xRight - size.width, page_.height - s.yFromBottom - size.baseline, s.text, false, s.font);
        }
      cairo_show_page(cr);
    }
  } catch (...) {
    // The cairo objects are plain pointers, so they are released by hand before the exception goes
    // on. The engine and the pager are gone by then, as they live inside the try block.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    throw;
  }
  cairo_destroy(cr);
  // Finishing writes the end of the file into bytes, so the status is read after it, and before
  // the surface is destroyed.
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS)
    throw VellError(fmt::format("The PDF could not be made: {}", cairo_status_to_string(status)));
  return bytes;
}

// render completes before the write begins, so a layout that throws leaves a file already at the
// path untouched.
void Document::save(const std::string& path) { writeFileAtomic(path, render(), documentMode()); }

}  // namespace vellkit::pdf
