// The model manager over a real compliance store, without a meter and with the
// simulated series-4 meter on a pseudo-terminal: merging the meter's models, an
// imported file, deleting, the check boxes clicked as a user clicks them, Apply
// sending the checked models and committing, Cancel leaving store and meter alone.
#include "gui/ModelManager.h"

#include <fstream>
#include <typeinfo>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>

#include "model/SecureStoreFixture.h"
#include "support/CalvaneModel.h"
#include "support/TestEnv.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/comm/LinkRig.h"
#include "toolkit/comm/SerialCommCalvane.h"
#include "toolkit/widgets/WxText.h"

using namespace orvath;
using testsupport::ModalAnswers;
using vellkit::ModelEquation;

namespace {

// The coefficients 1.5, 0.0625, 0.875 and -0.5 are exact binary fractions, so a model that went to
// the meter as text and came back can be compared for plain equality, as the sync test does with
// gab("Rice").
ModelEquation gab(std::string name, double c1 = 1.5) {
  return {std::move(name), "GAB", 700000000, 25.0, {{"c1", c1}, {"m0", 0.0625}, {"kb", 0.875}, {"offset", -0.5}}};
}
// Shares a name with a GAB model without clashing in the store, because modelKey pairs the name
// with the type: "Rice"/"BET" and "Rice"/"GAB" are two keys.
ModelEquation bet(std::string name) {
  return {std::move(name), "BET", 700000001, 20.5, {{"c", 3.25}, {"m0", 0.1}, {"offset", 0}}};
}

/// A model file with a valid model "Oats" and one whose name is too long.
std::string modelFile() {
  // Only the name differs between the two models, so a refusal of one of them can come from
  // nothing but its name.
  const auto eq = [](const std::string& name) {
    return "<GABModel><Name>" + name + "</Name><Created>2013-01-15T10:00:00</Created><Temperature>25</Temperature>"
           "<C1>1.5</C1><K>0.8</K><Mo>7</Mo><RSquared>0.99</RSquared><SSE>0.01</SSE></GABModel>";
  };
  const std::string path = testsupport::makeTestFolder("ModelManager") + "/models.mdlx";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // its path is returned. The second name is 5 + 16 = 21 characters long, one over the limit of
  // 20.
  std::ofstream(path) << "<ZAVModelFile><Group>" << eq("Oats") << eq("Oats 6789012345678901") << "</Group></ZAVModelFile>";
  return path;
}

// Clicks the middle of the window, in its own client coordinates, so the button's handler runs
// through a mouse click and is not called directly.
void press(wxWindow* button) {
  testsupport::clickAt(button, wxPoint(button->GetClientSize().x / 2, button->GetClientSize().y / 2));
}

/// The row names of the list, with "+" for a checked picture and "-" for an unchecked one.
std::vector<std::string> rows(ModelManager& m) {
  std::vector<std::string> out;
  for (long i = 0; i < m.list->GetItemCount(); ++i) {
    wxListItem item;
    item.SetId(i);
    // GetItem fills in only the fields named in the mask; without this one the picture index would
    // not be read.
    item.SetMask(wxLIST_MASK_IMAGE);
    m.list->GetItem(item);
    // Picture 1 is the checked box. Without a meter there are no pictures and the mark stays
    // empty, so the same model reads "Rice/GAB" there and "+Rice/GAB" or "-Rice/GAB" with a meter.
    std::string mark = !m.hasDevice() ? "" : item.GetImage() == 1 ? "+" : "-";
    out.push_back(mark + vellkit::fromWx(m.list->GetItemText(i, 1)) + "/" + vellkit::fromWx(m.list->GetItemText(i, 2)));
  }
  return out;
}

/// Clicks the check box of row `row` as a user does: on the list's inner window,
/// in the "Sync" column.
void clickCheckBox(ModelManager& m, long row) {
  wxWindow* inner = nullptr;
  // The generic wxListCtrl draws its rows in a private child window whose class is in no public
  // header, so the child is recognised by its run-time type name.
  for (wxWindow* child : m.list->GetChildren())
    if (std::string(typeid(*child).name()).find("wxListMainWindow") != std::string::npos) inner = child;
  // A failed ASSERT leaves only this helper; the calling test goes on without the click.
  ASSERT_NE(inner, nullptr);
  // Looks down the list one pixel at a time at x = 10 until the hit test names the wanted row. The
  // first hit is the row's top edge, so the click goes 4 pixels lower to land inside the row.
  for (int y = 1; y < inner->GetClientSize().y; ++y) {
    int flags = 0;
    if (m.list->HitTest(wxPoint(10, y), flags) == row) {
      testsupport::clickAt(inner, wxPoint(10, y + 4));
      return;
    }
  }
  ADD_FAILURE() << "row " << row << " not on screen";
}

// Gives each test an open store and a shown frame to serve as the parent of the manager's dialog.
class ModelManagerStore : public testsupport::SecureStoreTest {
 protected:
  void SetUp() override {
    SecureStoreTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(open());
    window = new wxFrame(nullptr, wxID_ANY, "Models", wxPoint(60, 60), wxSize(300, 200));
    window->Show();
  }
  void TearDown() override {
    // A frame is freed through Destroy, not delete, since wxWidgets may still hold events for it.
    window->Destroy();
    SecureStoreTest::TearDown();
  }
  // Fills the store through ModelEdits. The callback agrees to whatever it is asked, so no box
  // opens while seeding, and apply() comes last to make the additions take effect.
  void seed(const std::vector<ModelEquation>& models) {
    ModelEdits edits(*db);
    std::vector<EntryDict> records;
    for (const auto& e : models) records.push_back(modelRecord(e));
    edits.addNewModels(records, "imported file", [](const std::string&, const std::string&) { return true; });
    edits.apply();
  }
  // Builds a new ModelEdits on each call, so it reports the store and not the pending edits of a
  // manager. The tests call reopen() first, so that what they compare was really saved.
  std::vector<std::string> stored() {
    std::vector<std::string> out;
    const ModelEdits edits(*db);
    for (const auto& m : edits.models()) out.push_back(modelKey(m).first + "/" + modelKey(m).second);
    return out;
  }
  wxFrame* window = nullptr;
};

}  // namespace

// The round with Cancel must come first: it leaves only "Rice" stored, so the round with Apply
// starts from the same store and can expect the same rows.
TEST_F(ModelManagerStore, WithoutAMeterAnImportIsKeptOnlyByApply) {
  seed({gab("Rice")});
  const std::string file = modelFile();
  for (bool apply : {false, true}) {
    ModalAnswers answers;
    answers.answer(wxID_OK);  // the invalid model's box, before the manager shows
    answers.whileShown([&](wxDialog& d) {
      auto& m = static_cast<ModelManager&>(d);
      ASSERT_TRUE(testsupport::waitShown(&d)) << "the manager is shown";
      EXPECT_EQ(vellkit::fromWx(d.GetTitle()), "Model Manager");
      // The rows come sorted by name: "Oats" stands first although "Rice" was stored before it was
      // imported.
      EXPECT_EQ(rows(m), (std::vector<std::string>{"Oats/GAB", "Rice/GAB"}));
      EXPECT_EQ(m.list->GetImageList(wxIMAGE_LIST_SMALL), nullptr);  // no check boxes without a meter
      EXPECT_EQ(m.list->GetColumnWidth(1), 195);
      if (!apply) testsupport::snapshot(&d, "model-manager");
      press(apply ? m.applyBtn : m.cancelBtn);
    });
    ModelManager manager(window, nullptr, *db, file);
    const auto result = manager.run();
    EXPECT_EQ(result.has_value(), apply);
    // The two dialogs are the invalid model's box and the manager itself.
    ASSERT_EQ(answers.shown().size(), 2u);
    EXPECT_EQ(answers.shown()[0].title, "Invalid Model");
    EXPECT_EQ(answers.shown()[0].message,
              "Model \"Oats 6789012345678901\" is invalid and cannot be imported\n\n-Model names must contain between 1 "
              "and 20 characters");
    reopen();
    EXPECT_EQ(stored(), apply ? (std::vector<std::string>{"Oats/GAB", "Rice/GAB"}) : std::vector<std::string>{"Rice/GAB"});
  }
}

TEST_F(ModelManagerStore, DeleteAsksAndTakesEffectOnApply) {
  seed({gab("Rice"), gab("Oats"), bet("Tea")});
  ModalAnswers answers;
  // Queued ahead of the three box answers because dialogs take their answers in the order they
  // open, and the manager opens before the boxes its buttons raise.
  answers.whileShown([&](wxDialog& d) {
    auto& m = static_cast<ModelManager&>(d);
    press(m.deleteBtn);  // nothing selected
    // The rows are Oats, Rice, Tea, so selecting 0 and 2 leaves "Rice" as the one to survive.
    m.list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    m.list->SetItemState(2, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    press(m.deleteBtn);  // No
    EXPECT_EQ(rows(m).size(), 3u);
    // Nothing is selected again here: the refusal before it kept both the rows and their
    // selection.
    press(m.deleteBtn);  // Yes
    EXPECT_EQ(rows(m), std::vector<std::string>{"Rice/GAB"});
    press(m.applyBtn);
  });
  answers.answer(wxID_OK);
  answers.answer(wxID_NO);
  answers.answer(wxID_YES);
  ModelManager manager(window, nullptr, *db);
  manager.run();
  // Four dialogs: the manager, the refusal with nothing selected, and the question asked twice.
  ASSERT_EQ(answers.shown().size(), 4u);
  EXPECT_EQ(answers.shown()[1].title, "Delete not available");
  EXPECT_EQ(answers.shown()[2].message, "Are you sure you want to delete the 2 selected models?");
  reopen();
  EXPECT_EQ(stored(), std::vector<std::string>{"Rice/GAB"});
}

namespace {

struct MeterRig : testsupport::LinkRig {
  MeterRig() : LinkRig(std::make_shared<sim::CalvaneModel>()) {}
  std::vector<std::string> names() {
    return sim->withModel([](sim::DeviceModel& d) {
      std::vector<std::string> out;
      // The simulated meter keeps each model as one line of text with the name first, so "Keep 0
      // 700000000 ..." gives "Keep". A name containing a space would be cut at it.
      for (const auto& e : static_cast<sim::CalvaneModel&>(d).equations) out.push_back(e.substr(0, e.find(' ')));
      return out;
    });
  }
};

}  // namespace

TEST_F(ModelManagerStore, SyncWithTheMeterSendsTheCheckedModelsOnApply) {
  MeterRig rig;
  auto link = rig.link<vellkit::SerialCommCalvane>();
  link->setEquations({gab("Rice"), bet("Tea")});
  seed({bet("Rice")});  // a model of the same name as one on the meter, of another type

  // Cancel: neither the meter nor the store changes, whatever was clicked.
  {
    ModalAnswers answers;
    answers.answer(wxID_YES);  // the meter's "Rice" conflicts with the stored one
    answers.whileShown([&](wxDialog& d) {
      auto& m = static_cast<ModelManager&>(d);
      ASSERT_TRUE(testsupport::waitShown(&d)) << "the manager is shown";
      // Row 2 is "Tea", checked because it is on the meter; unchecking it gives Cancel a change to
      // throw away.
      clickCheckBox(m, 2);
      press(m.cancelBtn);
    });
    ModelManager manager(window, link, *db);
    EXPECT_FALSE(manager.run());
    reopen();
    EXPECT_EQ(stored(), std::vector<std::string>{"Rice/BET"});
    EXPECT_EQ(rig.names(), (std::vector<std::string>{"Rice", "Tea"}));
  }

  ModalAnswers answers;
  answers.answer(wxID_YES);
  answers.whileShown([&](wxDialog& d) {
    auto& m = static_cast<ModelManager&>(d);
    ASSERT_TRUE(testsupport::waitShown(&d)) << "the manager is shown";
    // Both models named "Rice" are listed because their types differ. Only those found on the
    // meter start out checked.
    EXPECT_EQ(rows(m), (std::vector<std::string>{"-Rice/BET", "+Rice/GAB", "+Tea/BET"}));
    EXPECT_EQ(m.list->GetItemTextColour(1), *wxBLUE);
    EXPECT_FALSE(m.notice->IsShown());
    clickCheckBox(m, 0);  // a second checked "Rice": refused
    EXPECT_EQ(rows(m)[0], "-Rice/BET");
    clickCheckBox(m, 2);  // Tea off
    EXPECT_EQ(rows(m)[2], "-Tea/BET");
    EXPECT_EQ(m.list->GetItemTextColour(2), *wxBLACK);
    EXPECT_TRUE(m.notice->IsShown());
    testsupport::settleEvents();  // the notice laid out, for the picture
    testsupport::snapshot(&d, "model-manager-meter");
    press(m.applyBtn);
  });
  // Answers the "Duplicate Name" box, which opens from inside the manager's own loop and therefore
  // comes after it in the queue.
  answers.answer(wxID_OK);
  ModelManager manager(window, link, *db);
  const auto result = manager.run();
  ASSERT_TRUE(result);
  // The result holds the models left checked, not everything in the list.
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ(modelKey(result->at(0)), (ModelKey{"Rice", "GAB"}));
  ASSERT_EQ(answers.shown().size(), 3u);
  EXPECT_EQ(answers.shown()[0].title, "Warning: model conflict for Rice");
  EXPECT_EQ(answers.shown()[2].title, "Duplicate Name");
  EXPECT_EQ(answers.shown()[2].message,
            "Model Names on the device must be unique\n\nPlease unselect the model named \"Rice\"\nbefore attempting to "
            "add this selection");
  EXPECT_EQ(link->getEquations(), std::vector<ModelEquation>{gab("Rice")});
  reopen();
  // Unchecking takes "Tea" off the meter but does not delete it: Apply still stores it along with
  // the meter's "Rice".
  EXPECT_EQ(stored(), (std::vector<std::string>{"Rice/BET", "Rice/GAB", "Tea/BET"}));
}

TEST_F(ModelManagerStore, AMeterWhoseModelsCannotBeReadIsLeftAsItIs) {
  MeterRig rig;
  auto link = rig.link<vellkit::SerialCommCalvane>();
  // Written straight into the simulated meter, because the second line is one that setEquations
  // would have no ModelEquation for: it carries a fourth coefficient, 9, where bet() has three.
  rig.sim->withModel([](sim::DeviceModel& d) {
    static_cast<sim::CalvaneModel&>(d).equations = {"Keep 0 700000000 25 1.5 0.0625 0.875 -0.5",
                                                    "Rice 1 700000001 20.5 3.25 0.1 0 9"};  // not a BET model
  });
  seed({gab("Oats")});
  ModalAnswers answers;
  answers.answer(wxID_OK);  // the read's error
  answers.whileShown([&](wxDialog& d) {
    auto& m = static_cast<ModelManager&>(d);
    // After the failed read the manager works as if no meter were connected, so Apply has no
    // checked models to send.
    EXPECT_FALSE(m.hasDevice());
    press(m.applyBtn);
  });
  ModelManager manager(window, link, *db);
  manager.run();
  ASSERT_EQ(answers.shown().size(), 2u);
  EXPECT_EQ(answers.shown()[0].title, "Error");
  // Sending a list here would have replaced both models, including "Keep", which is well formed.
  EXPECT_EQ(rig.names(), (std::vector<std::string>{"Keep", "Rice"}));
}
