// The model manager's changes on a real compliance store: held apart until they
// are applied in one commit, dropped on cancel, never made durable by another
// commit meanwhile; merging asks about conflicts only when values differ.
#include "model/ModelEdits.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "model/ModelFile.h"
#include "model/SecureStoreFixture.h"
#include "toolkit/util/Errors.h"

using namespace orvath;
using vellkit::CellNull;
using vellkit::CellValue;

namespace {

// Only name and c1 vary, so two of these with the same name can conflict in c1 alone.
EntryDict gab(const std::string& name, double c1) {
  return modelRecord({name, "GAB", 411559200, 25.0, {{"c1", c1}, {"m0", 7.0}, {"kb", 0.8}, {"offset", 0.0}}});
}

std::vector<ModelKey> keys(const std::vector<EntryDict>& models) {
  std::vector<ModelKey> out;
  for (const auto& m : models) out.push_back(modelKey(m));
  return out;
}

class ModelStore : public testsupport::SecureStoreTest {
 protected:
  void SetUp() override {
    SecureStoreTest::SetUp();
    // An ASSERT that fails inside open only leaves open; this makes SetUp stop as well, so no test
    // runs without a store.
    ASSERT_NO_FATAL_FAILURE(open());
  }
  // Reads through a short-lived ModelEdits that is dropped without apply, so looking changes
  // nothing.
  std::vector<ModelKey> stored() { return keys(ModelEdits(*db).models()); }

  /// Records every question and answers it with `reply`.
  ModelEdits::AskReplace answering(bool reply) {
    return [this, reply](const std::string& title, const std::string& message) {
      asked.push_back(title + "|" + message);
      return reply;
    };
  }
  std::vector<std::string> asked;
};

}  // namespace

TEST_F(ModelStore, ChangesReachTheStoreOnlyWhenApplied) {
  {
    ModelEdits seed(*db);
    seed.addNewModels({gab("Rice", 1.5), gab("Oats", 1.5)}, "imported file", answering(true));
    seed.apply();
  }
  reopen();
  // The list comes back ordered by name, not in the order in which the models were added.
  ASSERT_EQ(stored(), (std::vector<ModelKey>{{"Oats", "GAB"}, {"Rice", "GAB"}}));

  {
    ModelEdits edits(*db);
    edits.remove({gab("Oats", 1.5)});
    edits.addNewModels({gab("Tea", 2.0)}, "imported file", answering(true));
    // The manager already sees its own changes, while the store still has the old models.
    EXPECT_EQ(keys(edits.models()), (std::vector<ModelKey>{{"Rice", "GAB"}, {"Tea", "GAB"}}));
    // Another part of the program commits while the changes are held.
    db->updateLastId("SN-9", 5);
    // Had the held changes been written to the open transaction, this commit would have made them
    // durable too.
    db->commit();
    reopen();
    EXPECT_EQ(stored(), (std::vector<ModelKey>{{"Oats", "GAB"}, {"Rice", "GAB"}}));
  }  // dropped without apply: the user cancelled
  reopen();
  EXPECT_EQ(stored(), (std::vector<ModelKey>{{"Oats", "GAB"}, {"Rice", "GAB"}}));

  ModelEdits edits(*db);
  edits.remove({gab("Oats", 1.5)});
  edits.addNewModels({gab("Tea", 2.0)}, "imported file", answering(true));
  EXPECT_TRUE(edits.pending());
  edits.apply();
  EXPECT_FALSE(edits.pending());
  reopen();
  const ModelEdits after(*db);
  ASSERT_EQ(keys(after.models()), (std::vector<ModelKey>{{"Rice", "GAB"}, {"Tea", "GAB"}}));
  // Index 1 is "Tea" by name order; its values are compared here, since keys looks at name and
  // type only.
  EXPECT_TRUE(sameModel(after.models()[1], gab("Tea", 2.0)));
  // Neither a new name nor a removal is a conflict, so no question was put.
  EXPECT_TRUE(asked.empty());
}

TEST_F(ModelStore, AnApplyThatFailsLeavesTheStoreAsItWas) {
  {
    ModelEdits seed(*db);
    seed.addNewModels({gab("Oats", 1.5)}, "imported file", answering(true));
    seed.apply();
  }
  ModelEdits edits(*db);
  edits.remove({gab("Oats", 1.5)});
  edits.addNewModels({gab("Tea", 2.0)}, "imported file", answering(true));
  // Lets the insert of "Tea" fail. ABORT takes back only the failing statement and leaves the
  // transaction open, so the removal of "Oats" has to be undone by apply itself.
  db->db().conn().exec(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON model WHEN NEW.name = 'Tea' BEGIN SELECT RAISE(ABORT, 'full'); END");
  EXPECT_THROW(edits.apply(), std::exception);
  // The changes are still held after the failure, so they can be applied again.
  EXPECT_TRUE(edits.pending());
  db->db().conn().exec("DROP TRIGGER refuse");
  // A later write to the same store must not bring along a part of the failed apply.
  db->updateLastId("SN-9", 5);
  reopen();
  EXPECT_EQ(stored(), (std::vector<ModelKey>{{"Oats", "GAB"}}));
}

TEST_F(ModelStore, ConflictsAreAskedOnlyForValuesThatDiffer) {
  {
    ModelEdits seed(*db);
    seed.addNewModels({gab("Rice", 1.5)}, "imported file", answering(true));
    seed.apply();
  }
  reopen();
  struct Case {
    EntryDict fresh;
    bool reply;
    bool askedOnce;
    double c1After;
  };
  EntryDict fromFile = gab("Rice", 1.5);
  fromFile.set("basis", std::int64_t{1});  // a file's source fields are not part of the model
  fromFile.set("temp", std::int64_t{25});  // a whole number equals the same real
  // The stored c1 is 1.5 in each case. 1.500000004 rounds to the same 1.50000 and replaces it
  // unasked; 1.75 differs, so the reply decides between 1.5 and 1.75.
  const Case cases[] = {
      {fromFile, false, false, 1.5},
      {gab("Rice", 1.500000004), false, false, 1.500000004},  // equal to five decimals: taken without a question
      {gab("Rice", 1.75), false, true, 1.5},
      {gab("Rice", 1.75), true, true, 1.75},
  };
  for (const auto& c : cases) {
    asked.clear();
    // Never applied, so the next case finds the stored model unchanged.
    ModelEdits edits(*db);
    edits.addNewModels({c.fresh}, "Calvane", answering(c.reply));
    // The model from outside takes the place of the one with the same key and isn't added beside
    // it.
    ASSERT_EQ(edits.models().size(), 1u);
    EXPECT_EQ(edits.models()[0].at("c1"), CellValue(c.c1After));
    ASSERT_EQ(asked.size(), c.askedOnce ? 1u : 0u);
    if (c.askedOnce) {
      EXPECT_EQ(asked[0],
                "Warning: model conflict for Rice|Orvath and Calvane have different values for coefficient 'c1' "
                "(1.5 vs 1.75)!\n\nReplace Orvath's model with the new one?");
    }
  }
}

TEST(ModelRecords, MeterFormRoundTripsAndNeedsItsCoefficients) {
  const vellkit::ModelEquation dlp{"Tea", "DLP", 700000002, 30, {{"b0", 1}, {"b1", -2}, {"b2", 3}, {"b3", -4}, {"offset", 0.125}}};
  const EntryDict record = modelRecord(dlp);
  // A coefficient that this equation type doesn't have is present in the record as null, not left
  // out.
  EXPECT_EQ(record.at("c1"), CellValue(CellNull{}));
  EXPECT_EQ(modelEquation(record), dlp);
  EntryDict broken = record;
  // A null in a coefficient the type does need makes the way back to the meter form throw, instead
  // of passing for 0.
  broken.set("b2", CellNull{});
  EXPECT_THROW(modelEquation(broken), vellkit::VellError);
}
