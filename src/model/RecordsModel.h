#pragma once
// What the water-activity window shows, held once and without a window: the
// records as read from the store, passed through the stored filters and in the
// sort order of the grid, with the column catalogue, the column information, the
// hidden records and the editable columns read in the same pass. Everything that
// follows from the shown records lives here too and is derived again after every
// change of them: the sort, the marks not yet stored, which columns hold numbers,
// and the chart's principal axis, its y axes and the choices the axis dialogs
// offer. The controller changes it through a few operations, each of which says
// what it touched, and the grid (through TableRows) and the chart read from it:
// neither they nor the controller keep a copy, and an edit changes one record in
// place.
//
//   RecordsModel m;
//   m.reload(db, {1, false});        // one read: catalogue, filters, records, sorted
//   m.applyEdit(row, col, "text");   // after the store took the edit
//   m.setSort({3, true});            // the grid's label was double-clicked
//   m.chartAxes();                   // the y axes, after any of these
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/OrvathDatabase.h"
#include "model/RecordTable.h"
#include "model/RecordTypes.h"
#include "toolkit/model/TableRows.h"

namespace orvath {

/// What an operation of the model changed, so that a view redraws only that.
enum class RecordsChange : unsigned {
  None = 0,
  Cells = 1,    ///< texts of records already shown; rows and columns stay
  Rows = 2,     ///< which records are shown, or their order
  Columns = 4,  ///< the columns: names, order, editability
  All = 7,
};
constexpr RecordsChange operator|(RecordsChange a, RecordsChange b) {
  return static_cast<RecordsChange>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool touches(RecordsChange change, RecordsChange part) {
  return (static_cast<unsigned>(change) & static_cast<unsigned>(part)) != 0;
}

/// The grid column the records are sorted on (1-based display position; below 1:
/// stored order) and its direction.
struct RecordSort {
  int column = -1;
  bool descending = false;
  bool operator==(const RecordSort&) const = default;
};

/// The (x, y) points of one chart series.
using SeriesPoints = std::vector<std::pair<double, double>>;

/// One chart series: the (x, y) pairs of the records that are not hidden, where
/// both cells read as numbers, in record order. `xCell` and `yCell` index the
/// records' cells.
std::vector<std::pair<double, double>> seriesPoints(const std::vector<OrderedEntry>& records, std::size_t xCell,
                                                    std::size_t yCell, const std::set<RecordKey>& hidden);

class RecordsModel : public vellkit::TableRows {
 public:
  /// Reads the store once (catalogue, column information, filters, hidden records,
  /// editable columns, the primary numeric axis, records), keeps the records that
  /// pass the filters and sorts them on `sort` (a stable sort of the stored
  /// order); the numeric columns and the axes follow from them. Marks toggled
  /// since the last save are replaced by the stored ones. `turn`, when given, is
  /// called every few hundred cells or records of the reading and the derivation
  /// (a paced yield to the window's events): the model stays as it was, whole,
  /// until the new one is complete and takes its place.
  RecordsChange reload(OrvathDatabase& db, RecordSort sort, const std::function<void()>& turn = {});
  /// reload in its two halves, for a read that runs off the thread that uses this
  /// model: `readAhead` (called on that thread) gives the model the read fills,
  /// carrying this one's pick of y axes; its `fill` reads the store into it on
  /// any thread (it touches no other model); `takeRead` makes it this model's
  /// state, as reload does at its end.
  RecordsModel readAhead() const;
  void fill(OrvathDatabase& db, RecordSort sort) { read(db, sort, {}); }
  RecordsChange takeRead(RecordsModel next);
  /// Forgets everything: nothing is loaded.
  void clear();
  bool loaded() const { return loaded_; }
  /// Counts the changes of what the grid's rows show (a read, a sort, an edit, a
  /// mark, a typed value, the cell formats): the same count, the same cells.
  std::uint64_t revision() const { return revision_; }

  /// The shown records in their order (empty before the first load).
  const std::vector<OrderedEntry>& records() const { return records_; }
  std::size_t size() const { return records_.size(); }
  /// An empty label (the marker column), then the visible column names in display order.
  const std::vector<std::string>& labels() const { return labels_; }
  /// The visible columns (positive display position) by column id.
  const std::vector<ColMapEntry>& columns() const { return columns_; }
  /// The visible columns in display order.
  std::vector<ColMapEntry> columnsByPosition() const;
  /// The column information of the visible columns in display order.
  const std::vector<ColumnInfoTuple>& columnInfo() const { return info_; }
  const std::vector<FilterRow>& filters() const { return filters_; }
  /// The display positions whose cells take edits.
  const std::vector<int>& editableColumns() const { return editable_; }
  /// The display position of a visible column; nothing when it is not shown.
  std::optional<int> positionOf(const std::string& name) const;
  /// The store's column id of a visible column; nothing when it is not shown.
  std::optional<std::int64_t> idOf(const std::string& name) const;
  /// The display positions of the numeric visible columns among the shown records
  /// (see numericColumns).
  const std::vector<std::size_t>& numericPositions() const { return numeric_; }
  /// The names of those columns in display order: the principal axis's choices.
  const std::vector<std::string>& numericNames() const { return numericNames_; }
  /// The choices of the dependent axes: the numeric columns but "Date Time".
  std::vector<std::string> dependentChoices() const;

  // --- the chart's axes
  /// The column on the chart's x axis: the store's primary numeric axis as last
  /// read, else "Date Time"; empty before the first read.
  const std::string& principalAxis() const { return principal_; }
  /// The columns drawn as y axes, in display order: every numeric column but the
  /// principal axis and "Date Time", or those of them picked with chooseAxes. A
  /// pick lasts while the numeric columns and the principal axis stay.
  const std::vector<std::string>& chartAxes() const { return chartAxes_; }
  /// The principal axis read again from the store; a pick of y axes is dropped,
  /// so that every numeric column is drawn.
  void readAxes(OrvathDatabase& db);
  /// As readAxes over the principal axis read last: for a store whose axes have
  /// not changed since.
  void dropAxisPick();
  /// The y axes become those of `names` that are numeric columns.
  void chooseAxes(std::vector<std::string> names);

  /// Sorts the shown records on `sort`, stably, from their present order; nothing
  /// changes when they are in that order already.
  RecordsChange setSort(RecordSort sort);
  const RecordSort& sort() const { return sort_; }

  /// The store took `value` for the cell at display position `column` of shown
  /// record `row`: the record takes it, leaves the shown records when it no longer
  /// passes a filter, and moves to its place in the sort when the sort is on that
  /// column; the numeric columns and the axes are derived again from the records
  /// shown then, as a read would give them. A change of a key column ("Date Time", "Device") is not handled here:
  /// the caller reloads. Returns what the change touched; None when the cell is
  /// outside the records.
  RecordsChange applyEdit(std::size_t row, int column, const std::string& value);
  /// Whether an edit of display position `column` changes a record's key, so that
  /// the records must be read again instead.
  bool isKeyColumn(int column) const;

  /// The keys of the records hidden from the chart: the stored ones, with the
  /// marks toggled in the grid since.
  const std::set<RecordKey>& hiddenKeys() const { return hidden_; }
  /// Whether marks were toggled since the load or the last markSaved().
  bool marksChanged() const { return marksChanged_; }
  void markSaved() { marksChanged_ = false; }

  /// How the cells of each grid column show (the marker column first); columns
  /// past the list show as stored. Kept until the next reload.
  void setCellFormats(std::vector<CellFormat> formats) {
    formats_ = std::move(formats);
    ++revision_;
  }

  /// The series of the chart between two visible columns; empty when either is
  /// not shown.
  std::vector<std::pair<double, double>> series(const std::string& xName, const std::string& yName) const;
  /// The same series, built from the numbers parsed at the read (and kept by the
  /// edits) and kept until a change touches its columns, the shown records, their
  /// order or their marks. A series built again with the same points is the object
  /// built before, so that a chart tells by its identity that it has not changed.
  /// nullptr when either column is not shown.
  std::shared_ptr<const SeriesPoints> sharedSeries(const std::string& xName, const std::string& yName) const;

  // --- the grid's rows: the marker, then the cells in display order
  std::size_t rowCount() const override { return records_.size(); }
  std::size_t cellCount() const override { return labels_.size(); }
  /// The marker ("×" hidden, a no-break space shown), the "Date Time" cell as a
  /// date, every other cell in its column's format; a value typed into the cell
  /// and not yet taken by the store shows until the next change.
  vellkit::CellValue cell(std::size_t row, std::size_t index) const override;
  /// A toggle of the marker changes the record's mark; a typed value waits for
  /// the store (applyEdit) and shows meanwhile.
  void setCell(std::size_t row, std::size_t index, vellkit::CellValue value) override;
  /// The cells lie by their column's label: the empty label (the marker) at 0,
  /// every visible column at its display position; the grid keeps no map of them.
  bool placesByLabel() const override { return true; }
  std::optional<std::size_t> cellOfLabel(const std::string& label) const override;
  /// The store's column id of a visible column; 0 for the marker column.
  std::optional<std::int64_t> columnIdOfLabel(const std::string& label) const override;

 private:
  /// The body of reload, into a model that shows nothing yet.
  void read(OrvathDatabase& db, RecordSort sort, const std::function<void()>& turn);
  void sortRecords();
  void findDateCell();
  /// The numbers of cell `cell` of the shown records by slot when every one is a
  /// number or empty, with one number (see numericColumns); nothing otherwise.
  std::optional<std::vector<double>> cellNumbers(std::size_t cell) const;
  /// The chart marks of the records by slot, from the hidden keys.
  void markHiddenSlots();
  /// Cell `cell` is a numeric column or not as its cells among the shown records
  /// say now; its numbers are read again when it is one.
  void rescanNumbers(std::size_t cell);
  /// The numeric columns after record `gone` left the shown records: a column
  /// whose last number it held, or whose last text, changes. Cell `edited` has
  /// been read again already.
  void numbersAfterLeaving(const OrderedEntry& gone, std::size_t edited);
  /// The axes from the numeric columns and the principal axis; a pick of y axes
  /// is dropped when either changed.
  void deriveAxes();
  /// The kept series go stale; those not asked for since the last time are
  /// forgotten.
  void staleSeries();
  /// After an edit of cell `cell` of the record in `row` that left the records
  /// in their places: the kept series through that cell take the record's new
  /// point in place of its old one (`before`: the cell's number before, NaN for
  /// none; nothing when the column kept no numbers), as a build from the records
  /// would give them, and stay the same object when their points do not change.
  void patchSeries(std::size_t row, std::size_t cell, std::optional<double> before);
  SeriesPoints buildSeries(std::size_t xCell, std::size_t yCell) const;

  bool loaded_ = false;
  std::uint64_t revision_ = 0;
  std::vector<OrderedEntry> records_;
  std::vector<std::string> labels_;
  std::vector<ColMapEntry> columns_;
  std::vector<ColumnInfoTuple> info_;
  std::vector<FilterRow> filters_;
  std::vector<int> editable_;
  std::vector<std::size_t> numeric_;
  std::vector<std::string> numericNames_;
  std::string principal_;
  std::vector<std::string> chartAxes_;
  /// The y axes picked with chooseAxes; nothing: every one.
  std::optional<std::vector<std::string>> axisPick_;
  /// The numeric names and principal axis the last derivation of the axes saw.
  std::vector<std::string> axesFromNames_;
  std::string axesFromPrincipal_;
  /// The numbers of the numeric columns by cell index, one per slot (NaN: no
  /// number); empty for the other columns.
  std::vector<std::vector<double>> numbers_;
  std::set<RecordKey> hidden_;
  /// Whether the record of each slot is hidden from the chart (hidden_ by slot).
  std::vector<char> hiddenSlots_;
  struct KeptSeries {
    std::size_t xCell, yCell;
    std::shared_ptr<const SeriesPoints> points;
    bool current;
  };
  mutable std::vector<KeptSeries> series_;
  bool marksChanged_ = false;
  RecordSort sort_;
  /// The records are in the stored order (row ids ascending).
  bool storedOrder_ = true;
  /// The records are in the order a sort of the stored order on sort_ gives.
  bool canonical_ = true;
  /// The cell index of "Date Time"; nothing when it is not shown.
  std::optional<std::size_t> dateCell_;
  std::vector<CellFormat> formats_;
  struct Pending {
    std::size_t row, index;
    vellkit::CellValue value;
  };
  std::optional<Pending> pending_;
};

}  // namespace orvath
