/*
 * Holds the models as an editable list and stages each change by name and equation type until it
 * is written. The constructor loads and sorts the stored models; put, addNewModels and remove
 * alter the list and the staged changes together, without writing to the database. Then apply
 * writes what was staged in one commit, or rolls back.
 */
#include "model/ModelEdits.h"

#include <algorithm>

#include <fmt/printf.h>

#include "model/ModelFile.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/util/Errors.h"

namespace orvath {

using vellkit::CellNull;
using vellkit::CellValue;
using vellkit::VellError;

namespace {

/// The coefficient fields of a model record, in the store's order.
const char* const kCoefficientFields[] = {"b0", "b1", "b2", "b3", "c", "c1", "kb", "m0", "offset"};

/// Fields a file gives that are not part of the model as the program keeps it.
void dropSourceFields(EntryDict& model) {
  model.erase("basis");
  model.erase("direction");
}

void sortByName(std::vector<EntryDict>& models) {
  std::stable_sort(models.begin(), models.end(),
                   [](const EntryDict& a, const EntryDict& b) { return modelKey(a) < modelKey(b); });
}

}  // namespace

ModelKey modelKey(const EntryDict& model) {
  const CellValue* name = model.find("name");
  const CellValue* type = model.find("equationType");
  return {name ? vellkit::cellToText(*name) : std::string(), type ? vellkit::cellToText(*type) : std::string()};
}

// Every coefficient field is set, with null for those the equation lacks, so each record has the
// same fields whatever its type.
EntryDict modelRecord(const vellkit::ModelEquation& e) {
  EntryDict out{{"name", e.name}, {"equationType", e.equationType}, {"created", e.created}, {"temp", e.temp}};
  for (const char* field : kCoefficientFields) {
    auto it = e.coefficients.find(field);
    out.set(field, it == e.coefficients.end() ? CellValue{CellNull{}} : CellValue{it->second});
  }
  return out;
}

// A missing or unreadable creation time or temperature becomes 0, but a missing coefficient
// throws. Only the coefficients listed for the equation type are required, so nulls in the others
// do no harm.
vellkit::ModelEquation modelEquation(const EntryDict& model) {
  vellkit::ModelEquation e;
  std::tie(e.name, e.equationType) = modelKey(model);
  const CellValue* created = model.find("created");
  e.created = created ? vellkit::cellAsInteger(*created).value_or(0) : 0;
  const CellValue* temp = model.find("temp");
  e.temp = temp ? vellkit::cellAsReal(*temp).value_or(0) : 0;
  for (const auto& name : vellkit::coefficientNames(e.equationType)) {
    const CellValue* v = model.find(name);
    const auto number = v ? vellkit::cellAsReal(*v) : std::nullopt;
    if (!number)
      throw VellError(fmt::sprintf(_("The %s model '%s' has no coefficient \"%s\"."), e.equationType, e.name, name));
    e.coefficients[name] = *number;
  }
  return e;
}

ModelEdits::ModelEdits(OrvathDatabase& db) : db_(db) {
  for (EntryDict model : db_.db().select("model")) {
    dropSourceFields(model);
    models_.push_back(std::move(model));
  }
  sortByName(models_);
}

void ModelEdits::put(EntryDict model) {
  const ModelKey key = modelKey(model);
  auto it = std::find_if(models_.begin(), models_.end(), [&](const EntryDict& m) { return modelKey(m) == key; });
  if (it != models_.end())
    *it = model;
  else
    models_.push_back(model);
  sortByName(models_);
  // A later change to the same key overwrites this one, so apply sees just the last state of each
  // model.
  changes_[key] = std::move(model);
}

void ModelEdits::addNewModels(const std::vector<EntryDict>& fresh, const std::string& sourceName, const AskReplace& ask) {
  for (EntryDict model : fresh) {
    dropSourceFields(model);
    // The list already includes models accepted earlier in this loop, so repeats within the source
    // are skipped as well, without a question.
    if (std::any_of(models_.begin(), models_.end(), [&](const EntryDict& m) { return sameModel(m, model); })) continue;
    const std::string name = modelKey(model).first;
    bool keep = true;
    // The user is asked at most once per model, about the first listed one of that name that
    // differs; a refusal leaves the list and the staged changes as they were.
    for (const EntryDict& stored : models_) {
      if (modelKey(stored).first != name) continue;
      const auto differences = modelDifferences(stored, model, sourceName);
      if (differences.empty()) continue;
      std::string message;
      for (const auto& line : differences) message += line + "\n";
      message += "\n" + _("Replace Orvath's model with the new one?");
      keep = ask(fmt::sprintf(_("Warning: model conflict for %s"), name), message);
      break;
    }
    if (keep) put(std::move(model));
  }
}

void ModelEdits::remove(const std::vector<EntryDict>& gone) {
  for (const EntryDict& model : gone) {
    const ModelKey key = modelKey(model);
    models_.erase(std::remove_if(models_.begin(), models_.end(), [&](const EntryDict& m) { return modelKey(m) == key; }),
                  models_.end());
    // An empty value stages a deletion. It also replaces a pending put, so a model added and then
    // removed before apply is not inserted.
    changes_[key] = std::nullopt;
  }
}

void ModelEdits::apply() {
  const auto& columns = db_.db().getColLabels("model");
  try {
    for (const auto& [key, model] : changes_) {
      db_.removeModels({EntryDict{{"name", key.first}, {"equationType", key.second}}});
      if (!model) continue;
      // Only the fields the model table has: a file may carry others, which the
      // program does not keep.
      EntryDict row;
      for (const auto& [field, value] : *model)
        if (std::find(columns.begin(), columns.end(), field) != columns.end()) row.set(field, value);
      // A refused insert shows as a changed counter, so the count is compared around the call and
      // a difference becomes an exception, which rolls back the whole batch.
      const std::int64_t refusedBefore = db_.failedSettingsInserts();
      db_.db().insert("model", row);
      if (db_.failedSettingsInserts() != refusedBefore)
        throw VellError(fmt::sprintf(_("The model %s could not be stored."), key.first));
    }
    db_.commit();
  } catch (...) {
    db_.rollback();
    throw;
  }
  // Reached only after the commit: when apply throws, the staged changes remain and can be applied
  // again.
  changes_.clear();
}

}  // namespace orvath
