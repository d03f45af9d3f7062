/*
 * Lays out a record table as a PDF report and derives a page code from the table's content.
 * complianceTableRows makes the rows, measuring gives the column widths, complianceTableText joins
 * both into one text, and pageCodeOf hashes it. SavePDF measures and hashes in a callback before
 * the layout, while buildComplianceReport takes these steps without writing a file. The row order
 * is fixed: the header at 0, record k (from 0) at 2k+1 and 2k+2. The boxes and the error message
 * in SavePDF count on it.
 */
#include "toolkit/output/CompliancePdf.h"

#include <algorithm>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "toolkit/locale/FixBadUnicode.h"
#include "toolkit/util/Digest.h"
#include "toolkit/util/NumText.h"

namespace vellkit {

namespace {

using pdf::Colour;

const Colour kLineColour = HexToPct(0x4A72AA);    // 74, 114, 170
const Colour kHeaderColour = HexToPct(0xA8BFD4);  // 168, 191, 212
const Colour kRecordTint = HexToPct(0xEDF4F5);    // 237, 244, 245
constexpr double kCellFont = 6;
constexpr double kHeaderFont = 8;
constexpr double kFilterFont = 5;
constexpr double kSpace = 7.2;  // 0.1 inch
// No-break blanks (U+00A0) indent the filter lines, as a line is not broken between them.
const std::string kNbsp7 = [] {
  std::string s;
  for (int i = 0; i < 7; ++i) s += "\xC2\xA0";
  return s;
}();

// Sets a record's second row off from its first, for white records too, where 1 becomes 0.95.
Colour darker(const Colour& c) { return {c.r * 0.95, c.g * 0.95, c.b * 0.95}; }

// The root locale keeps the result independent of the user's language, and with it the page code,
// which covers the header texts.
std::string upper(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// In points, 72 to the inch: 8.5 by 11 inches, with margins of 0.3 at the sides, 0.2 at the top
// and 1 at the bottom.
pdf::PageTemplate letterPortrait() {
  pdf::PageTemplate t;
  t.width = 612;
  t.height = 792;
  t.left = 21.6;
  t.right = 21.6;
  t.top = 14.4;
  t.bottom = 72;
  return t;
}

pdf::TableStyle reportStyle() {
  pdf::TableStyle s;
  s.grid = {0.25, kLineColour};
  s.box = {0.25, kLineColour};
  // Each column is as wide as its widest cell, so no cell text breaks. A table
  // wider than the frame is set smaller as a whole rather than running off the
  // page, at first no smaller than the report's smallest type (the filter lines);
  // only beyond that do its widest columns wrap, at blanks.
  s.fit = pdf::TableFit::ShrinkTable;
  // 5 / 6, about 0.83: at this limit the 6-point cell text is down to 5 points.
  s.smallestScale = kFilterFont / kCellFont;
  return s;
}

std::string headerMarkup(const ComplianceReportInput& in) {
  // The span size is given in 1024ths of a point, so 5 points are written as 5120.
  std::string m = fmt::format("Orvath Report  ({} Records)<span size=\"{}\">\n", in.rows.size(),
                              static_cast<int>(kFilterFont * 1024));
  if (in.filterTexts.empty()) {
    m += kNbsp7;
  } else {
    for (std::size_t i = 0; i < in.filterTexts.size(); ++i) {
      if (i) m += "\n";
      m += kNbsp7 + pdf::escapeMarkup(fixBadTableData(in.filterTexts[i]));
    }
  }
  return m + "</span>";
}

}  // namespace

pdf::Colour HexToPct(std::uint32_t rgb) {
  return pdf::rgb255(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                     static_cast<int>(rgb & 0xFF));
}

std::string fixBadTableData(const std::string& text) {
  return textrepair::encodeUtf8(textrepair::decodeUtf8Lossy(text));
}

std::string DictToText(std::vector<std::pair<std::string, std::string>> pairs) {
  // UTF-8 bytes compare in code-point order.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [label, value] : pairs) {
    // Skipping before the separator is added keeps a left-out value from doubling the comma. The
    // pairs b=2, a=1 and an empty c read "a: 1, b: 2".
    if (value.empty()) continue;
    if (!out.empty()) out += ", ";
    out += "<b>" + pdf::escapeMarkup(fixBadTableData(label)) + ":</b> <i>" +
           pdf::escapeMarkup(fixBadTableData(value)) + "</i>";
  }
  return out;
}

std::vector<pdf::TableRow> complianceTableRows(const ComplianceReportInput& in) {
  // With 13 labels or fewer there are no extra fields, yet the second row is still added with an
  // empty text, which keeps two rows per record.
  const std::size_t mainCount = std::min(in.labels.size(), kReportMainColumns);
  std::vector<pdf::TableRow> rows;
  rows.reserve(1 + 2 * in.rows.size());

  pdf::TableRow header;
  header.font = {kCellFont, true, false};
  header.background = kHeaderColour;
  for (std::size_t c = 0; c < mainCount; ++c) header.cells.push_back({upper(fixBadTableData(in.labels[c])), false, {}, false});
  rows.push_back(std::move(header));

  for (std::size_t k = 0; k < in.rows.size(); ++k) {
    const auto& row = in.rows[k];
    // A row shorter than the labels is filled up with empty cells; cells beyond the last label are
    // not printed.
    auto cell = [&](std::size_t c) { return c < row.size() ? fixBadTableData(row[c]) : std::string(); };
    const Colour tint = k % 2 == 0 ? kRecordTint : pdf::kWhite;  // record k+1 odd: tinted
    pdf::TableRow main;
    main.font = {kCellFont, false, false};
    main.background = tint;
    for (std::size_t c = 0; c < mainCount; ++c) main.cells.push_back({cell(c), false, {}, false});
    std::vector<std::pair<std::string, std::string>> extra;
    for (std::size_t c = mainCount; c < in.labels.size(); ++c) extra.emplace_back(in.labels[c], cell(c));
    pdf::TableRow second;
    second.spanAll = true;
    second.font = {kCellFont, false, false};
    second.background = darker(tint);
    second.cells.push_back({DictToText(std::move(extra)), true, {}, false});
    rows.push_back(std::move(main));
    rows.push_back(std::move(second));
  }
  return rows;
}

// Widths of 10 and 20.5 start the text as "10.000,20.500". Changing the decimals or the separators
// changes the page codes. Colours, filter lines and the footer are not covered, so reports that
// differ in those alone share a code.
std::string complianceTableText(const std::vector<double>& widths, const std::vector<pdf::TableRow>& rows) {
  std::string text;
  for (std::size_t c = 0; c < widths.size(); ++c) text += (c ? "," : "") + numtext::formatFixed(widths[c], 3);
  text += "\n";
  for (const auto& tr : rows) {
    for (std::size_t c = 0; c < tr.cells.size(); ++c) {
      if (c) text += "\t";
      text += tr.cells[c].text;
    }
    text += "\n";
  }
  return text;
}

std::string pageCodeOf(const std::string& tableText, const std::string& salt) {
  std::string code = md5HexOfText(tableText + "$" + salt);
  // The parameter is an unsigned char because toupper is undefined for negative values other than
  // EOF.
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return code;
}

ComplianceReport buildComplianceReport(const ComplianceReportInput& in) {
  ComplianceReport r;
  r.tableRows = complianceTableRows(in);
  // Widths from the header and the main rows only (the measuring leaves the
  // spanning rows out), so the extra rows never widen a column.
  r.columnWidths = pdf::measureTableColumns(r.tableRows, reportStyle(), letterPortrait().width);
  // This must follow the measuring, as the widths are part of the text. The style and page width
  // used for it must match those in SavePDF, or the two codes can differ.
  r.tableText = complianceTableText(r.columnWidths, r.tableRows);
  r.pageCode = pageCodeOf(r.tableText, in.pageCodeSalt);
  return r;
}

int SavePDF(const std::string& path, const ComplianceReportInput& in) {
  const std::size_t records = in.rows.size();
  std::vector<pdf::RowBox> boxes;
  boxes.push_back({0, 0, {1.25, kLineColour}, true});
  for (std::size_t k = 0; k < records; ++k)
    boxes.push_back({static_cast<int>(2 * k + 1), static_cast<int>(2 * k + 2), {1.25, kLineColour}, false});

  pdf::Document doc(letterPortrait());
  doc.emplace<pdf::Paragraph>(headerMarkup(in), pdf::FontSpec{kHeaderFont, false, false});
  doc.emplace<pdf::Spacer>(kSpace);
  // Breaks only after an odd number of rows of each page's part: after the
  // header or after a record's second row.
  pdf::Table& table =
      doc.emplace<pdf::Table>(complianceTableRows(in), reportStyle(), 1, Part11Table{2, true}, std::move(boxes));
  doc.emplace<pdf::Spacer>(kSpace);
  doc.emplace<pdf::Preformatted>(fixBadTableData(in.footerText), pdf::FontSpec{kHeaderFont, false, false});
  // The widths and the page code are settled before the layout, with the
  // document's own text engine.
  std::string code;
  // The callbacks refer to local variables, so they must run while this function does, as part of
  // the save below. The rows come from the table itself, which ties the code to what is printed.
  // The widths are moved into the table last, after the text has used them.
  doc.setBeforeLayout([&](pdf::TextEngine& text, double) {
    std::vector<double> widths = pdf::measureColumns(text, table.rows(), reportStyle(), letterPortrait().width);
    code = pageCodeOf(complianceTableText(widths, table.rows()), in.pageCodeSalt);
    table.setColumnWidths(std::move(widths));
  });
  doc.setPageStamps([&code](int page, int total) {
    const double x = 200 * pdf::kPointsPerMm;
    return std::vector<pdf::Stamp>{
        {fmt::format("page {} of {}", page, total), {7, false, false}, x, 20 * pdf::kPointsPerMm},
        {code, {4, false, false}, x, 17 * pdf::kPointsPerMm},
    };
  });
  try {
    doc.save(path);
  } catch (const pdf::RowTooTall& e) {
    // Undoes the row numbering: rows 3 and 4 both give 1, which the message shows as record 2.
    const auto record = static_cast<std::size_t>((e.row() - 1) / 2);
    const std::string first =
        record < in.rows.size() && !in.rows[record].empty() ? in.rows[record][0] : std::string();
    throw VellError(fmt::format("Record {} ({}) is too long to print on one page; shorten its texts and "
                                "save the report again",
                                record + 1, first));
  }
  return doc.pageCount();
}

}  // namespace vellkit
