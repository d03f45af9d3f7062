/*
 * Each drawing call goes through record, which appends a Call holding copies of the current pen,
 * brush, font and text colour, and the caller then fills in its own operands. Setters for that
 * state leave no entry, so a change shows only in the calls that follow. Setting or lifting the
 * clip does both: it updates clip_ and leaves an entry. callsOf and texts filter the log in
 * drawing order and return copies.
 */
#include "toolkit/plot/RecordingDC.h"

#include <cmath>

namespace vellkit::plot {

TextSize RecordingDC::fixedMeasure(std::string_view text, const Font& font) {
  std::size_t chars = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so a two-byte letter
  // counts once. Five characters at 12 pt measure 5 * 0.6 * 12 = 36 px wide and 1.3 * 12 = 15.6,
  // rounded to 16 px, high.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++chars;
  return TextSize{static_cast<int>(std::lround(static_cast<double>(chars) * 0.6 * font.pointSize)),
                  static_cast<int>(std::lround(1.3 * font.pointSize))};
}

// The returned reference points into calls_, so it must be used up before the next record or
// reset: a push_back may move the whole vector.
RecordingDC::Call& RecordingDC::record(std::string op) {
  Call c;
  c.op = std::move(op);
  c.pen = pen_;
  c.brush = brush_;
  c.font = font_;
  c.textColour = textColour_;
  calls_.push_back(std::move(c));
  return calls_.back();
}

void RecordingDC::Clear(const std::string& background) {
  record("Clear").text = background;
  lineBatch.clear();
}

void RecordingDC::DrawText(std::string_view text, int x, int y) {
  Call& c = record("DrawText");
  c.text = std::string(text);
  c.args = {double(x), double(y)};
}

void RecordingDC::DrawRotatedText(std::string_view text, int x, int y, double angle) {
  Call& c = record("DrawRotatedText");
  c.text = std::string(text);
  c.args = {double(x), double(y), angle};
}

void RecordingDC::DrawLine(int x1, int y1, int x2, int y2) {
  record("DrawLine").args = {double(x1), double(y1), double(x2), double(y2)};
}

void RecordingDC::DrawRectangle(int x, int y, int w, int h) {
  record("DrawRectangle").args = {double(x), double(y), double(w), double(h)};
}

void RecordingDC::DrawCircle(int x, int y, int r) { record("DrawCircle").args = {double(x), double(y), double(r)}; }

void RecordingDC::DrawCheckBox(const IntRect& box, bool checked) {
  Call& c = record("DrawCheckBox");
  c.rects = {box};
  c.args = {checked ? 1.0 : 0.0};
}

void RecordingDC::DrawEllipseList(const std::vector<IntRect>& boxes) { record("DrawEllipseList").rects = boxes; }
void RecordingDC::DrawRectangleList(const std::vector<IntRect>& boxes) { record("DrawRectangleList").rects = boxes; }
void RecordingDC::DrawPolygonList(const std::vector<std::array<IntPoint, 3>>& t) {
  record("DrawPolygonList").triangles = t;
}
void RecordingDC::DrawSegmentList(const std::vector<std::array<IntPoint, 2>>& s) {
  record("DrawSegmentList").segments = s;
}
void RecordingDC::DrawPointList(const std::vector<IntPoint>& p) { record("DrawPointList").points = p; }
void RecordingDC::DrawLineBatch(const std::vector<LineBatchEntry>& b) { record("DrawLineBatch").batch = b; }

void RecordingDC::SetClippingRegion(const IntRect& clip) {
  clip_ = clip;
  record("SetClippingRegion").rects = {clip};
}

void RecordingDC::DestroyClippingRegion() {
  clip_.reset();
  record("DestroyClippingRegion");
}

std::vector<RecordingDC::Call> RecordingDC::callsOf(std::string_view op) const {
  std::vector<Call> out;
  for (const Call& c : calls_)
    if (c.op == op) out.push_back(c);
  return out;
}

std::vector<std::string> RecordingDC::texts() const {
  std::vector<std::string> out;
  for (const Call& c : calls_)
    if (c.op == "DrawText" || c.op == "DrawRotatedText") out.push_back(c.text);
  return out;
}

}  // namespace vellkit::plot
