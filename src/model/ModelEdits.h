#pragma once
// The model manager's changes to the stored moisture-content models, held apart
// from the store until the user applies them: merging the models of a meter or a
// file, and deleting models, change only this list; apply() writes the whole set
// of changes in one transaction and commits it, and dropping the object without
// apply() leaves the store as it was. Since nothing reaches the store before
// apply(), no commit made meanwhile by another part of the program can take the
// changes with it.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/OrvathDatabase.h"
#include "toolkit/comm/ModelEquation.h"

namespace orvath {

/// A model's key in the store: (name, equation type).
using ModelKey = std::pair<std::string, std::string>;
ModelKey modelKey(const EntryDict& model);

/// A meter's model as a model record: name, type, creation time, temperature and
/// every coefficient field, nothing where its type has none.
EntryDict modelRecord(const vellkit::ModelEquation& equation);
/// A model record in the meter's form; throws VellError when a coefficient its
/// type needs is missing or not a number.
vellkit::ModelEquation modelEquation(const EntryDict& model);

class ModelEdits {
 public:
  /// Asked when a new model conflicts with a stored one: (title, question); true
  /// replaces the stored model.
  using AskReplace = std::function<bool(const std::string& title, const std::string& message)>;

  /// Starts from the store's models.
  explicit ModelEdits(OrvathDatabase& db);

  /// The models with the changes so far, by name (then type).
  const std::vector<EntryDict>& models() const { return models_; }

  /// Merges new models from `sourceName` ("Calvane", "imported file"): a model
  /// equal to a stored one changes nothing; one whose name a stored model with
  /// other values has is kept only when `ask` says so; any other replaces the
  /// model of its name and type or is added.
  void addNewModels(const std::vector<EntryDict>& fresh, const std::string& sourceName, const AskReplace& ask);
  /// Drops the models of the same names and types.
  void remove(const std::vector<EntryDict>& gone);

  /// Whether there are changes not written yet.
  bool pending() const { return !changes_.empty(); }
  /// Writes every change and commits in one step; on a failure nothing of them
  /// stays in the store, the error is raised and the changes are still held.
  void apply();

 private:
  void put(EntryDict model);
  OrvathDatabase& db_;
  std::vector<EntryDict> models_;
  /// By key: the model to store, or nothing to delete it.
  std::map<ModelKey, std::optional<EntryDict>> changes_;
};

}  // namespace orvath
