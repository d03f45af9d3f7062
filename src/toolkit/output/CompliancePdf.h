#pragma once
// The compliance report of a record table as a PDF: a header with the record
// count and the filters in force, a table with two rows per record (the first 13
// columns, then the further fields as "label: value" pairs) that never breaks a
// record across pages and repeats its header row on every page, the footer with
// the signature lines, and on every page "page i of N" and the page code.
//
// The page code is a content fingerprint, the same on every page: the upper-case
// MD5 of the table's text form, "$" and a salt. It shows that two printouts were
// made from the same table content; it is not tamper evidence, as anyone can
// compute it.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/output/PdfFlow.h"

namespace vellkit {

/// Columns printed in the report table; the further labels go into each record's second row.
inline constexpr std::size_t kReportMainColumns = 13;
/// The salt's default; callers may pass another.
inline constexpr const char* kDefaultPageCodeSalt = "qvmrt";

/// What the report is made of, as the grid shows it (the marker column left out).
struct ComplianceReportInput {
  std::vector<std::string> labels;
  std::vector<std::vector<std::string>> rows;  ///< cell texts in label order, grid order
  std::vector<std::string> filterTexts;        ///< one text per filter in force
  std::string footerText;                      ///< the signature block (GetFooterText)
  std::string pageCodeSalt = kDefaultPageCodeSalt;
};

/// A colour 0xRRGGBB as fractions of 255.
pdf::Colour HexToPct(std::uint32_t rgb);

/// A text safe to lay out: invalid UTF-8 replaced by U+FFFD.
std::string fixBadTableData(const std::string& text);

/// The record's extra row: the (label, value) pairs sorted by label in code-point
/// order, empty values left out, each as the bold label, a colon and the italic
/// value, joined by ", ". Labels and values are escaped for markup.
std::string DictToText(std::vector<std::pair<std::string, std::string>> pairs);

/// The laid-out report before it is rendered, for tests and the page code.
struct ComplianceReport {
  std::vector<pdf::TableRow> tableRows;  ///< header, then main and extra row per record
  std::vector<double> columnWidths;      ///< measured from the header and main rows
  std::string tableText;                 ///< the text form the page code is made of
  std::string pageCode;
};

/// Builds the report table, its widths and page code, as SavePDF does.
ComplianceReport buildComplianceReport(const ComplianceReportInput& input);
/// The report table's rows: the upper-cased header, then per record its main row
/// and its spanning extra row.
std::vector<pdf::TableRow> complianceTableRows(const ComplianceReportInput& input);
/// The table's text form: the column widths, then every cell of every row.
std::string complianceTableText(const std::vector<double>& widths, const std::vector<pdf::TableRow>& rows);
/// Upper-case MD5 of the text form, "$" and the salt.
std::string pageCodeOf(const std::string& tableText, const std::string& salt);

/// Writes the report, replacing any file at the path. A record whose two rows do
/// not fit on one page is an error naming the record; nothing is written then.
/// Returns the number of pages.
int SavePDF(const std::string& path, const ComplianceReportInput& input);

}  // namespace vellkit
