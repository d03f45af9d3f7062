/*
 * Builds the check list of visible and hidden columns and applies column changes to the store. The
 * list is computed from plain column entries, so that part needs no database. Each change is
 * passed as a callable to one helper that commits when it returns and rolls back when it throws. A
 * check that has to undo work therefore throws inside the callable.
 */
#include "model/ColumnOperations.h"

#include <algorithm>
#include <cstdlib>
#include <type_traits>

#include <fmt/printf.h>

#include "toolkit/locale/Translate.h"
#include "toolkit/util/Errors.h"

namespace orvath::columns {

using vellkit::VellError;

namespace {

/// Runs one change and commits it; a failure rolls the change back and is raised.
template <class F>
auto committed(OrvathDatabase& db, F&& change) {
  try {
    // A void result cannot be held in a variable across the commit, hence two branches.
    if constexpr (std::is_void_v<decltype(change())>) {
      change();
      db.commit();
    } else {
      // Held until the commit succeeds: a commit that throws is rolled back too, and the caller
      // gets no result.
      auto result = change();
      db.commit();
      return result;
    }
  } catch (...) {
    db.rollback();
    throw;
  }
}

}  // namespace

VisibilityList visibilityList(const std::vector<ColMapEntry>& visibleInOrder,
                              const std::vector<ColMapEntry>& hidden) {
  std::vector<std::string> items;
  for (const auto& c : visibleInOrder) items.push_back(c.name);
  // Later places first: putting one back then moves none of the places still to fill.
  std::vector<ColMapEntry> back = hidden;
  // With A, B, C visible, X at -1 and Y at -3, Y goes in at index 3, then X at index 1: A, X, B,
  // C, Y.
  std::stable_sort(back.begin(), back.end(),
                   [](const ColMapEntry& a, const ColMapEntry& b) { return std::llabs(a.col_order) > std::llabs(b.col_order); });
  for (const auto& c : back) {
    // A hidden column keeps the negative of its 1-based place; its name goes in at
    // the list index of that number, at the end when the list is shorter.
    const auto at = std::clamp<std::int64_t>(std::llabs(c.col_order), 0, static_cast<std::int64_t>(items.size()));
    items.insert(items.begin() + at, c.name);
  }
  VisibilityList out{items, {}};
  // The inserts shifted the positions, so visible items are found again by name.
  for (std::size_t i = 0; i < items.size(); ++i)
    if (std::any_of(visibleInOrder.begin(), visibleInOrder.end(), [&](const ColMapEntry& c) { return c.name == items[i]; }))
      out.checked.push_back(static_cast<int>(i));
  return out;
}

VisibilityList visibilityList(OrvathDatabase& db) {
  std::vector<ColMapEntry> hidden;
  for (const auto& row : db.HiddenColumns()) {
    ColMapEntry c;
    c.name = vellkit::cellToText(row.at("name"));
    // Without a stored place the column counts as place 1.
    c.col_order = vellkit::cellAsInteger(row.at("col_order")).value_or(-1);
    c.col_id = vellkit::cellAsInteger(row.at("col_id")).value_or(0);
    hidden.push_back(c);
  }
  return visibilityList(db.GetOrderedColMap(), hidden);
}

void applyVisibility(OrvathDatabase& db, const std::vector<std::string>& items,
                     const std::vector<std::string>& shown) {
  const auto isShown = [&](const std::string& name) { return std::find(shown.begin(), shown.end(), name) != shown.end(); };
  // Tested before any change; an empty `items` throws too, and names in `shown` that are missing
  // from `items` do not count.
  if (std::none_of(items.begin(), items.end(), isShown)) throw VellError(_("At least one column must stay visible."));
  committed(db, [&] {
    for (const auto& name : items) {
      if (isShown(name))
        db.ShowColumnByName(name);
      else
        db.HideColumnByName(name);
    }
  });
}

void saveFilters(OrvathDatabase& db, const std::string& name, std::vector<FilterRow> filters) {
  for (auto& f : filters) f.name = name;
  committed(db, [&] {
    db.deleteFiltersForCol(name);
    // Refused inserts show up in this counter. Throwing on a difference also rolls back the
    // delete, so the old filters survive.
    const std::int64_t refusedBefore = db.failedSettingsInserts();
    // An empty list just clears the column's filters.
    if (!filters.empty()) db.insertFilters(filters);
    if (db.failedSettingsInserts() != refusedBefore)
      throw VellError(fmt::sprintf(_("The filters of %s could not be stored."), name));
  });
}

std::optional<std::string> hideColumn(OrvathDatabase& db, std::int64_t col_id) {
  return committed(db, [&] { return db.HideColumn(col_id); });
}

std::int64_t insertColumn(OrvathDatabase& db, std::int64_t pos, const std::string& name) {
  return committed(db, [&] { return db.InsertColumn(pos, name); });
}

void renameColumn(OrvathDatabase& db, const std::string& oldName, const std::string& newName) {
  committed(db, [&] { db.renameCustom(oldName, newName); });
}

std::string deletedColumnNote(const std::string& name) { return fmt::sprintf("Column deleted: %s", name); }

std::int64_t deleteColumn(OrvathDatabase& db, const std::string& name, bool audited) {
  // The return type is spelled out because the literal 0 alone would deduce int.
  return committed(db, [&]() -> std::int64_t {
    if (audited) return db.deleteColumnWithAudit(name, deletedColumnNote(name));
    db.DeleteColumn(name);
    return 0;
  });
}

}  // namespace orvath::columns
