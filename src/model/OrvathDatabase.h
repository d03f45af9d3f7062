#pragma once
// The water-activity record store. Records are not fixed rows but cells: a record
// is a row id, each of its values a cell (row id, column id, text) of `entries`;
// the catalogue `coldata` describes the columns and their display positions, so
// users can add, hide, move, rename and delete columns without a schema change.
// Every value that enters or changes leaves an audit row in `edits`.
//
// The model works on a store it owns (a plain SQLite file, or the encrypted file
// of the compliance edition), so the same logic runs over either. No operation
// commits unless it says so; callers commit once per user action or batch.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/RecordDump.h"
#include "model/RecordTypes.h"
#include "toolkit/model/DBGeneric.h"

namespace orvath {

using vellkit::EntryDict;

/// One filter condition of a column, a row of `filter`; key (name, order_id).
struct FilterRow {
  std::string name;    ///< column name
  std::string filter;  ///< operator text
  std::string value;   ///< text compared against
  std::string type;    ///< "date", "float" or "text"
  std::int64_t order_id = 0;
  bool operator==(const FilterRow&) const = default;
};

/// A cell as read from `entries`.
struct CellRow {
  std::int64_t row_id = 0;
  std::int64_t col_id = 0;
  CellValue value;
};

/// A column's catalogue fields as the table and the spreadsheet export use them.
struct ColumnInfoTuple {
  std::string name;
  CellValue type;
  CellValue cellFmt;
  CellValue size;
  CellValue format;
  bool operator==(const ColumnInfoTuple&) const = default;
};

/// A stored record key: ("Date Time" text, "Device" text).
using RecordKey = std::pair<std::string, std::string>;

/// How the storing of one download goes along: what is done of all, step by step
/// (the records with their audit rows, the device events, the seal of the commit).
/// The download's window shows it and lets its events run from these calls; a
/// throw from any of them stops the download, and nothing of it stays.
struct DownloadProgress {
  /// Records handled of the batch; also called (with 0 done) while the keys the
  /// store holds are read first.
  std::function<void(std::size_t done, std::size_t total)> records;
  /// Device events written of all.
  std::function<void(std::size_t done, std::size_t total)> events;
  /// Bytes of the store sealed of all.
  vellkit::SealProgress seal;
};

class OrvathDatabase {
 public:
  /// The store on a plain SQLite file with the record schema, opened at once.
  explicit OrvathDatabase(const std::string& filename, bool createNew = true,
                          const std::string& sql_fname = "orvath.sql");
  /// The model over a store built by the caller; opened here unless it is open.
  explicit OrvathDatabase(std::unique_ptr<vellkit::DBGeneric> store);
  virtual ~OrvathDatabase();
  OrvathDatabase(const OrvathDatabase&) = delete;
  OrvathDatabase& operator=(const OrvathDatabase&) = delete;

  /// The store underneath (insert, select, clearTable and the like).
  vellkit::DBGeneric& db() { return *store_; }
  const vellkit::DBGeneric& db() const { return *store_; }
  void commit() { store_->commit(); }
  void rollback() { store_->rollback(); }
  void close() { store_->close(); }
  bool isOpen() const { return store_->isOpen(); }
  const std::string& filename() const { return store_->filename; }
  std::vector<std::string> getColumnLabels() { return store_->getColumnLabels(); }

  // ---- Column catalogue -------------------------------------------------------

  /// Visible columns (col_order >= 0) by col_id. A new catalogue first gets the
  /// default columns, and a catalogue whose columns are all hidden gets its
  /// default columns shown again; both are committed before reading again.
  std::vector<ColMapEntry> GetColMap();
  /// GetColMap by display position.
  std::vector<ColMapEntry> GetOrderedColMap();
  /// Appends every default column, in the default order, with editability 0.
  void CreateColumns();
  /// Inserts a column at display position `pos` (-1: at the end, "Water
  /// Potential" after "Water Activity") and returns its col_id. A default
  /// column's label takes that column's fields and editability 0, except
  /// "Annotation", which keeps `mutable_`. Throws VellError when a column of that
  /// name exists.
  std::int64_t InsertCol(std::int64_t pos, const std::string& header,
                         const std::string& headerType = "text",
                         const std::optional<std::string>& cellFmt = std::nullopt,
                         double size = 10.8,
                         const std::optional<std::string>& precformat = std::nullopt,
                         std::int64_t mutable_ = 2);
  /// InsertCol at the end with editability 1 (a column a record brought in).
  std::int64_t AddCol(const std::string& header, const std::string& headerType = "text",
                      const std::optional<std::string>& cellFmt = std::nullopt,
                      double size = 10.8,
                      const std::optional<std::string>& precformat = std::nullopt);
  /// InsertCol with the defaults, logged.
  std::int64_t InsertColumn(std::int64_t pos, const std::string& col_name);
  /// Hides a visible column; its name, or nothing when hidden already or missing.
  std::optional<std::string> HideColumn(std::int64_t col_id);
  void HideColumnByName(const std::string& col_name);
  /// Shows a hidden column at its former position, or after the last visible
  /// column when fewer columns are visible now; its name, or nothing when it is
  /// visible or missing.
  std::optional<std::string> ShowColumn(std::int64_t col_id);
  void ShowColumnByName(const std::string& col_name);
  /// Moves the column at display position `frm` to position `to`; throws
  /// VellError when either is not a visible position.
  void MoveColId(std::int64_t frm, std::int64_t to);
  /// Deletes a column and all its cells; its audit rows stay. Throws VellError
  /// when there is no such column.
  void DeleteColumn(const std::string& column_name);
  /// DeleteColumn that first writes one audit row per non-empty cell it removes
  /// (the cell's text as old value, an empty new value, the current account and
  /// time, `extra` as the extra text), all in one step: when anything fails
  /// nothing of it stays. Returns the number of audit rows written; does not commit.
  std::int64_t deleteColumnWithAudit(const std::string& column_name, const std::string& extra);
  /// Renames a column in the catalogue and in the filter rows.
  void renameCustom(const std::string& old_name, const std::string& new_name);
  /// Stores the spreadsheet width of the column at that display position.
  void updateColumnWidth(std::int64_t colOrder, double xlsWidth);
  /// col_order of every column whose can_edit is positive, ascending.
  std::vector<std::int64_t> GetEditableColumns();
  /// col_order of the column of type "date", or -1.
  std::int64_t GetDateColOrder();
  /// Catalogue fields of the visible columns in display order.
  std::vector<ColumnInfoTuple> GetColumnInfoTuples();
  /// The catalogue row of that name.
  std::optional<EntryDict> GetColumn(const std::string& col_label);
  /// The catalogue row and every cell value of the column (by row id), or
  /// (nothing, empty list).
  std::pair<std::optional<EntryDict>, std::vector<CellValue>> GetColumnWithEntries(
      const std::string& col_label);
  /// Catalogue rows of the hidden columns, by col_id.
  std::vector<EntryDict> HiddenColumns();
  /// col_id of that name, or -1.
  std::int64_t getColumnId(const std::string& label);
  /// Name to col_id of every column, hidden ones included.
  std::map<std::string, std::int64_t> GetFieldMap();
  /// Moves a catalogue of the older 0-based layout to 1-based positions (hidden
  /// columns keep their sign and move with the others) and commits.
  void fixOldDatabase();
  /// Records the label of an existing column in `customfield`; its col_id, or -1.
  std::int64_t addColumnLabel(const std::string& label);

  // ---- Records ----------------------------------------------------------------

  /// Every record with a "Date Time" and a "Device" cell, by row id, and the
  /// columns with a positive display position by col_id; ({}, {}) for an empty
  /// catalogue. `turn`, when given, is called every few hundred cells (a paced
  /// yield to the window's events, say). With `filters`, only the records that
  /// pass them on the visible columns (filters::CheckFilter), as a filter of the
  /// whole list would leave them: the others are dropped as the cells come, and
  /// their memory takes the records that follow.
  std::pair<std::vector<OrderedEntry>, std::vector<ColMapEntry>> GetMeasurementMatrix(
      const std::function<void()>& turn = {}, const std::vector<FilterRow>& filters = {});
  /// Cell rows (sorted by row id) into records, values in display order of
  /// `colMap` (GetColMap() when not given). Throws VellError for a "Date Time"
  /// cell that is no whole number.
  std::vector<OrderedEntry> ProccessEntries(const std::vector<CellRow>& entries,
                                            std::optional<std::vector<ColMapEntry>> colMap = {});

  // ---- Import and audit rows ----------------------------------------------------

  /// Stores records with one cell and one audit row per field and returns the
  /// number refused (an empty "Device", or a ("Date Time", "Device") key already
  /// stored or earlier in the batch). All or nothing: on any other failure
  /// nothing of the batch stays and the error is raised. `progress`, when given,
  /// is called before each record with the number of records already handled.
  std::int64_t insertEntries(const std::vector<EntryDict>& entriesList,
                             const std::function<void(std::size_t done)>& progress = {});
  void InsertEntry(const EntryDict& entryDict);
  /// Stores records one at a time as insertEntries stores a batch (the same
  /// cells, audit rows, refusals and audit time), so that an import holds none
  /// of them: all or nothing too, in a step of the transaction that keep() keeps
  /// and the end of the inserter without keep() undoes (a transaction it began
  /// ends with it). The refused records are logged at keep(). Does not commit.
  class EntryInserter {
   public:
    explicit EntryInserter(OrvathDatabase& db);
    ~EntryInserter();
    EntryInserter(const EntryInserter&) = delete;
    EntryInserter& operator=(const EntryInserter&) = delete;
    /// Stores the record; false when the store refuses it.
    bool insert(const EntryDict& record);
    /// The records refused so far.
    std::int64_t refused() const;
    void keep();

   private:
    struct Step;
    void undo();
    std::unique_ptr<Step> step_;
  };
  /// Highest row id plus 1, or 0 when there are no cells.
  std::int64_t GetNextRowID();
  /// Sets the cell of a record in the column at display position `col_order`;
  /// throws VellError "Column %d Not Found" when no column is there.
  void InsertOrUpdateEntryRowCol(std::int64_t row_id, std::int64_t col_order,
                                 const CellValue& value);
  /// A user edit: sets the cell and writes its audit row (the cell's previous
  /// text, the new value, the current account, the current time) together;
  /// when either fails neither stays. Returns the audit row.
  EditRow editCell(std::int64_t row_id, std::int64_t col_order, const CellValue& value);
  /// Adds one audit row; raises when it cannot be written.
  void InsertEdit(const EditRow& editData);
  /// The audit rows of one cell, oldest first, rows of one time in written order.
  std::vector<EditRow> GetCellEdits(std::int64_t row_id, std::int64_t col_id);
  /// The audit rows of many cells ((row id, column id) pairs), each list as
  /// GetCellEdits gives it, in the order of `cells`. The audit table has no index,
  /// so every query reads all of it: the rows of up to kAuditRowBatch records are
  /// read in one query, one pass, instead of one query per cell; `batch` records a query.
  std::vector<std::vector<EditRow>> GetCellEditsOf(
      const std::vector<std::pair<std::int64_t, std::int64_t>>& cells, std::size_t batch = kAuditRowBatch);
  static constexpr std::size_t kAuditRowBatch = 20000;
  /// Writes the device events of one download as audit rows, dated one second
  /// before their record. All or nothing; throws VellError when a record is not
  /// found. The records are found in one pass over the store's times.
  void addExtraImportedData(ExtraImportedData& extra);
  /// One download: insertEntries and addExtraImportedData together, so a failure
  /// of either leaves nothing of the download behind. No event of a record refused
  /// as already stored is written again (it was written with its record). Returns
  /// the number refused; does not commit.
  std::int64_t importDownload(const std::vector<EntryDict>& entriesList, ExtraImportedData& extra);
  /// A whole download made durable at once: the records, their device events and
  /// the device's new last record id (`lastId`, when the dump had lines) in one
  /// transaction and one commit. On any failure nothing of it stays and the last
  /// id is unchanged, so the next download asks for the same records again.
  /// Returns the number of records refused.
  /// When the seal of that commit fails (or `progress` stops it), the store goes
  /// back to its last seal, which held everything before the download (unless an
  /// earlier seal had failed: then what the store holds stays, to be sealed later).
  std::int64_t storeDownload(const std::vector<EntryDict>& entriesList, ExtraImportedData& extra,
                             const std::string& sn, const std::optional<std::string>& lastId,
                             const DownloadProgress& progress = {});

  // ---- Side tables ----------------------------------------------------------------

  /// Replaces the stored hidden-record keys.
  void InsertHiddenTimes(const std::vector<RecordKey>& times);
  std::vector<RecordKey> GetHiddenTimes();
  std::vector<std::string> GetFilteredColNames();
  void insertFilters(const std::vector<FilterRow>& filters);
  /// Deletes the filters of that column, or every filter when no name is given.
  void deleteFiltersForCol(const std::optional<std::string>& col_name = std::nullopt);
  void updateFilters(const std::vector<FilterRow>& filters,
                     const std::optional<std::string>& col_name);
  /// Every stored filter in the store's order (the order in which they were added).
  std::vector<FilterRow> getFilters();
  /// Replaces every stored filter with `filters` in one step: when any of them is
  /// refused (two with the same column and order) or the store fails, the stored
  /// filters stay as they were and the error is raised. Does not commit.
  void replaceAllFilters(const std::vector<FilterRow>& filters);
  /// Adds axis names; a name already present keeps its flags.
  void AddNumericAxes(const std::vector<std::string>& axes_names);
  void ToggleNumericAxes(const std::vector<std::string>& axes_names,
                         std::optional<bool> enabled = std::nullopt,
                         std::optional<bool> primary = std::nullopt);
  /// The first primary axis; throws VellError when none is primary.
  std::string getPrimaryAxis();
  /// Deletes the models of the same "name" and "equationType".
  void removeModels(const std::vector<EntryDict>& selectedModels);
  std::int64_t getLastId(const std::string& sn);
  /// Stores the highest downloaded record id of a device and commits.
  void updateLastId(const std::string& sn, std::int64_t maxid);

  /// Rows that insert refused.
  std::int64_t& failedSettingsInserts() { return store_->failedSettingsInserts; }
  /// Record keys known during an import.
  std::set<RecordKey> uniqueEntries;

 protected:
  SQLite::Database& conn() { return store_->conn(); }

 private:
  std::unique_ptr<vellkit::DBGeneric> store_;

  class EntryWriter;
  std::int64_t insertEntriesNoSavepoint(const std::vector<EntryDict>& entriesList,
                                        std::map<RecordKey, std::int64_t>* stored = nullptr,
                                        std::set<RecordKey>* known = nullptr,
                                        const std::function<void(std::size_t done)>& progress = {});
  std::int64_t importDownloadNoSavepoint(const std::vector<EntryDict>& entriesList, ExtraImportedData& extra,
                                         const DownloadProgress& progress = {});
  /// `stored`: the records this download stored, by the key their cells hold as
  /// text, with their row ids; an event of one of them needs no read.
  void addExtraNoSavepoint(ExtraImportedData& extra, const std::map<RecordKey, std::int64_t>* stored = nullptr,
                           const std::function<void(std::size_t done, std::size_t total)>& progress = {});
  void shiftPositions(std::int64_t from, std::int64_t delta);
  std::int64_t visibleCount();
  std::vector<ColMapEntry> readColMap(const char* where, const char* order);
  EntryDict readCatalogueRow(const std::string& where, const CellValue& key);
};

}  // namespace orvath
