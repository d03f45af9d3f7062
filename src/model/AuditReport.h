#pragma once
// The audit report: for chosen records and columns, the current values and the
// full history of each value (its import from an instrument, what the instrument
// reported about it, every later change), written as HTML for the report window
// and the printer. The page is plain ASCII: every value is escaped, and every
// character outside ASCII is a decimal character reference.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/RecordTypes.h"

namespace orvath {

/// The audit rows of one record.
struct AuditRecordData {
  OrderedEntry current_data;
  /// Per column name, the audit rows of that cell, oldest first.
  std::map<std::string, std::vector<EditRow>> audit_trail;
  std::vector<int> onlyCols;
};

/// What the report shows.
struct AuditReportData {
  /// The columns to show (name, display position, column id).
  std::vector<ColMapEntry> colMap;
  /// Per grid row number, the record and its audit rows; shown in ascending order.
  std::map<std::int64_t, AuditRecordData> auditData;
  /// 0-based display indexes of the shown columns.
  std::vector<int> onlyCols;
};

/// A text as HTML text: "&", "<", ">" and '"' become entity references, so a value
/// can never add markup, and every other character outside ASCII becomes a decimal
/// character reference (one per code point; bytes that are not UTF-8 show as U+FFFD).
std::string htmlText(std::string_view utf8);

/// Settings that a rendering may change before it runs.
struct ReportSettings {
  /// Signature names, each given a signature line; an empty list gives none.
  std::optional<std::vector<std::string>> sig;
};

/// Page frame of the program's HTML reports: heading, tables, signature lines and
/// the closing line.
class HTMLGenerator {
 public:
  explicit HTMLGenerator(std::vector<std::string> signatures = {}, std::string footerText = {});
  virtual ~HTMLGenerator() = default;

  /// Signature names; empty for none.
  std::vector<std::string> sig;
  /// Kept for callers; not shown.
  std::string footer;

  /// Applies the settings, then gives the page text.
  virtual std::string Render(const ReportSettings& settings = {});
  /// Writes the text of Render with the same settings to the file, replacing it.
  /// Throws vellkit::FileError when it cannot be written.
  void SaveHTML(const std::string& fname, const ReportSettings& settings = {});

  /// "<h3>" title "</h3>"; the title is escaped.
  static std::string MakeHeader(std::string_view title);
  /// A signature line per name of `sig`, then the centred line naming the program
  /// and the time of the rendering.
  std::string MakeFooter() const;
  /// n copies of `pattern` joined by `glue`.
  static std::string MakePattern(std::string_view pattern, std::string_view glue, int n);
  /// One table row on a background colour; the cells are HTML already. Header rows
  /// use header cells.
  static std::string MakeTR(const std::vector<std::string>& data, std::string_view color,
                            bool header = false);
  /// A table with border 1 around rows that are HTML already.
  static std::string MakeTable(std::string_view rows);

 protected:
  void applySettings(const ReportSettings& settings);
};

/// The audit report of an AuditReportData.
class AuditReportGenerator : public HTMLGenerator {
 public:
  explicit AuditReportGenerator(AuditReportData data, std::vector<std::string> signatures = {},
                                std::string footerText = {});

  /// The data as given; every rendering works on a fresh copy of it.
  AuditReportData o_data;
  /// The copy the current rendering works on.
  AuditReportData data;

  /// "<h3>Audit Report</h3>", one block per record joined by "<br><br>", the footer.
  std::string Render(const ReportSettings& settings = {}) override;

  /// The block of one record: its table of current values with its audit rows.
  /// Takes the import rows out of the record's trail.
  std::string CookAuditData(AuditRecordData& record) const;
  /// The table of a record's block: a header row of the column names, a row of the
  /// current values, then the audit rows (HTML already).
  static std::string MakeTable(const std::vector<std::string>& names,
                               const std::vector<std::string>& values, std::string_view auditRows);
  /// The import line and one nested trail table per column with further rows,
  /// spanning `colspan` columns. Takes each column's first import row out of its trail.
  std::string MakeAuditRows(std::map<std::string, std::vector<EditRow>>& trail,
                            const std::vector<std::string>& columns, int colspan) const;
  /// The text of one audit row; `first` tells the column's first row shown.
  static std::string AnalyzeEdit(const EditRow& row, bool first);

  /// The column of this name holds time-base seconds shown as date texts.
  static bool isDateColumn(std::string_view name);
};

}  // namespace orvath
