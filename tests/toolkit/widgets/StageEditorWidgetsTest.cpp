// The stage editor's widgets under a real X display, driven with the pointer and
// keys: the radio row with a choice's interface, and the list with its button bar
// and in-place label edit.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/bmpbuttn.h>
#include <wx/frame.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>

#include "support/gui/UiDriver.h"
#include "toolkit/widgets/AddSubListBox.h"
#include "toolkit/widgets/SimpleRadioBtn.h"
#include "toolkit/util/Errors.h"

using vellkit::AddSubListBox;
using vellkit::SimpleRadioBox;

namespace {

// Exercises SimpleRadioBox and AddSubListBox inside a real frame, with simulated pointer and key
// input. A test creates a Host, adds the widget to its sizer and, where input is needed, calls
// show() before clicking. For the list, makeList wires the callbacks and events to a Heard record,
// so a test can compare what the user sees with what the owner was told. Input is handled through
// the event loop, so checks that depend on it first let events settle or wait for a condition.
void press(wxWindow* button) {
  ASSERT_NE(button, nullptr);
  testsupport::clickAt(button, wxPoint(button->GetClientSize().x / 2, button->GetClientSize().y / 2));
}

// Gives a point 20 pixels in from the row's left edge and halfway down it, so that it falls near
// the start of the label and not in the empty space of a wide row. The index must name an existing
// entry.
wxPoint entryCentre(wxListView* list, int i) {
  wxRect r;
  list->GetItemRect(i, r);
  return wxPoint(r.x + 20, r.y + r.height / 2);
}

/// A frame holding one widget, destroyed with the test.
struct Host {
  wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "widgets", wxPoint(120, 120), wxSize(460, 260));
  wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
  Host() { frame->SetSizer(sizer); }
  // Kept apart from the constructor because the widgets must be in the sizer before the layout is
  // worked out.
  void show() {
    frame->Layout();
    testsupport::showAndSettle(frame);
  }
  ~Host() {
    frame->Destroy();
    // Destroy() on a frame is deferred, so events are run here to let the window go before the
    // next test opens its own.
    testsupport::settleEvents();
  }
};

/// What the list told its owner.
struct Heard {
  std::vector<bool> selections;  ///< per call: whether an event came with it
  std::vector<int> removed;
  int ups = 0, downs = 0;
  std::vector<std::vector<std::string>> shifted;
  std::vector<vellkit::ListLabelChange> changed;
};

// Builds a list whose callbacks and events all write into the given record. They hold it by
// reference, so it must stay alive for as long as the list can report anything. No refresh
// callback is set, which the test of missing buttons relies on.
AddSubListBox* makeList(Host& host, Heard& heard, bool canEdit = false) {
  AddSubListBox::Params p;
  // The pointer is null when the list reports a selection without a user event, as after the
  // built-in add, so only its presence is recorded.
  p.handleSelection = [&heard](wxCommandEvent* e) { heard.selections.push_back(e != nullptr); };
  p.removeSelection = [&heard](int pos) { heard.removed.push_back(pos); };
  p.label = "Stages";
  p.width = 300;
  p.shiftUp = [&heard](wxCommandEvent&) { ++heard.ups; };
  p.shiftDown = [&heard](wxCommandEvent&) { ++heard.downs; };
  p.CanEdit = canEdit;
  p.defaultValue = "new";
  auto* list = new AddSubListBox(host.frame, p);
  // The shift callbacks only count button presses that took effect; this event carries the whole
  // new order.
  list->Bind(vellkit::EVT_LISTBOX_SHIFTED, [&heard](vellkit::ListBoxShiftedEvent& e) {
    heard.shifted.push_back(e.data);
  });
  list->Bind(vellkit::EVT_LISTBOX_CHANGED, [&heard](vellkit::ListBoxChangedEvent& e) {
    heard.changed.push_back(e.data);
  });
  host.sizer->Add(list, 1, wxEXPAND | wxALL, 6);
  return list;
}

}  // namespace

TEST(SimpleRadioBox, ChoiceInterfaceOverTheButtons) {
  Host host;
  auto* box = new SimpleRadioBox(host.frame, wxID_ANY, "loop", wxDefaultPosition, wxDefaultSize, {"Off", "On"});
  host.sizer->Add(box, 0, wxALL, 6);
  host.show();
  EXPECT_EQ(box->GetSelection(), 0);  // the first starts selected
  EXPECT_EQ(box->GetStringSelection(), "Off");

  box->SetStringSelection("On");
  EXPECT_EQ(box->GetSelection(), 1);
  EXPECT_EQ(box->GetStringSelection(), "On");
  box->SetStringSelection("Sometimes");  // no such label: nothing changes
  EXPECT_EQ(box->GetSelection(), 1);

  // The argument is the position written as text, not the label: "0" picks "Off", and blanks
  // around the number are accepted.
  box->SetSelection("0");
  EXPECT_EQ(box->GetStringSelection(), "Off");
  box->SetSelection(" 1 ");
  EXPECT_EQ(box->GetSelection(), 1);

  // The user's click selects as well.
  press(box->choices[0]);
  EXPECT_EQ(box->GetSelection(), 0);
  EXPECT_FALSE(box->choices[1]->GetValue());
}

TEST(SimpleRadioBox, SelectionThatIsNoButtonIsRefused) {
  Host host;
  auto* box = new SimpleRadioBox(host.frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, {"Off", "On"});
  host.sizer->Add(box);
  // Starts on the second button, not on the default first, so that a refused value falling back to
  // the default would be noticed.
  box->SetSelection("1");
  // In order: a label, a number with a fraction, an empty text, one past the end of two buttons,
  // and a negative position.
  for (const char* bad : {"On", "1.0", "", "2", "-1"}) {
    try {
      box->SetSelection(bad);
      ADD_FAILURE() << "'" << bad << "' was taken";
    } catch (const vellkit::VellError& e) {
      // rfind with start position 0 can match only at the beginning, so this tests the prefix and
      // leaves the rest of the message open.
      EXPECT_EQ(std::string(e.what()).rfind("Expected Argument 2 of Type int , Got instead :", 0), 0u) << e.what();
    }
    EXPECT_EQ(box->GetSelection(), 1) << bad;  // unchanged
  }
}

// One button press: the list before it, the button's key in the buttons map, and the expected
// list, selection and reports. A selection of -1 means none, and removed holds the positions
// passed to removeSelection.
struct ListCase {
  const char* name;
  std::vector<std::string> entries;
  int selected;
  const char* button;  // "add", "remove", "shiftUp", "shiftDown"
  std::vector<std::string> after;
  int selectedAfter;
  std::vector<int> removed;
  bool shifted;
};

TEST(AddSubListBox, ButtonsChangeTheListAsTheUserSeesIt) {
  // Removing keeps the selected position where it can: position 1 of three then names "c",
  // position 2 falls back to 1, and an emptied list gives -1. Shifting moves the selection along
  // with its entry, as "a" going from 0 to 1. Adding inserts one past the selection, so 0 gives 1
  // and -1 gives 0. A press that can do nothing reports nothing.
  const std::vector<ListCase> cases = {
      {"remove the last of three", {"a", "b", "c"}, 2, "remove", {"a", "b"}, 1, {2}, false},
      {"remove the middle", {"a", "b", "c"}, 1, "remove", {"a", "c"}, 1, {1}, false},
      {"remove the only entry", {"a"}, 0, "remove", {}, -1, {0}, false},
      {"remove with nothing selected", {"a", "b"}, -1, "remove", {"a", "b"}, -1, {}, false},
      {"up on the first", {"a", "b", "c"}, 0, "shiftUp", {"a", "b", "c"}, 0, {}, false},
      {"down on the last", {"a", "b", "c"}, 2, "shiftDown", {"a", "b", "c"}, 2, {}, false},
      {"down", {"a", "b", "c"}, 0, "shiftDown", {"b", "a", "c"}, 1, {}, true},
      {"up", {"a", "b", "c"}, 2, "shiftUp", {"a", "c", "b"}, 1, {}, true},
      {"add after the selection", {"a", "b"}, 0, "add", {"a", "new", "b"}, 1, {}, false},
      {"add with nothing selected", {"a", "b"}, -1, "add", {"new", "a", "b"}, 0, {}, false},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    Heard heard;
    AddSubListBox* list = makeList(host, heard);
    list->SetStrings(c.entries);
    // Comes after SetStrings because the position refers to the entries just set.
    list->SetSelection(c.selected);
    host.show();
    EXPECT_TRUE(heard.selections.empty());  // selecting by code tells nobody

    press(list->buttons.at(c.button));
    testsupport::settleEvents();
    EXPECT_EQ(list->GetStrings(), c.after);
    // The widget's own answer and the strings in the visible control are checked separately, as
    // both must follow the change.
    EXPECT_EQ(list->lb->strings(), c.after);
    EXPECT_EQ(list->GetSelection(), c.selectedAfter);
    EXPECT_EQ(heard.removed, c.removed);
    if (c.shifted) {
      ASSERT_EQ(heard.shifted.size(), 1u);
      EXPECT_EQ(heard.shifted[0], c.after);
      EXPECT_EQ(heard.ups + heard.downs, 1);
    } else {
      EXPECT_TRUE(heard.shifted.empty());
      EXPECT_EQ(heard.ups + heard.downs, 0);
    }
    // The built-in add tells the owner of the new selection, without an event.
    EXPECT_EQ(heard.selections, std::string(c.button) == "add" ? std::vector<bool>{false} : std::vector<bool>{});
  }
}

TEST(AddSubListBox, ClickOnAnEntryCallsTheSelectionHandler) {
  Host host;
  Heard heard;
  AddSubListBox* list = makeList(host, heard);
  list->SetStrings({"a", "b", "c"});
  host.show();
  testsupport::snapshot(host.frame, "add-sub-list-box");
  testsupport::clickAt(list->lb, entryCentre(list->lb, 1));
  EXPECT_EQ(list->GetSelection(), 1);
  // One click gives one call, with the event present, unlike a selection made by code.
  EXPECT_EQ(heard.selections, (std::vector<bool>{true}));
  // Buttons of callbacks not given are not made; the names of missing buttons do nothing.
  EXPECT_EQ(list->buttons.count("refresh"), 0u);
  list->DisableButton("refresh");
  list->DisableButton("add");
  EXPECT_FALSE(list->addbtn->IsEnabled());
  list->EnableButton("add");
  EXPECT_TRUE(list->addbtn->IsEnabled());
}

TEST(AddSubListBox, InPlaceEditPostsOldNewAndPosition) {
  Host host;
  Heard heard;
  AddSubListBox* list = makeList(host, heard, /*canEdit=*/true);
  list->SetStrings({"first", "second"});
  host.show();
  testsupport::doubleClickAt(list->lb, entryCentre(list->lb, 1));
  // The edit field opens some time after the double click; the assertion below catches a wait that
  // ran out.
  testsupport::pumpUntil([&] { return list->lb->GetEditControl() != nullptr; });
  ASSERT_NE(list->lb->GetEditControl(), nullptr) << "no edit field opened";
  // Selects the old text so that typing replaces it and does not add to it.
  list->lb->GetEditControl()->SelectAll();
  testsupport::typeText("renamed");
  testsupport::pressKey(WXK_RETURN);
  EXPECT_TRUE(testsupport::pumpUntil([&] { return !heard.changed.empty(); })) << "the rename is posted";
  ASSERT_EQ(heard.changed.size(), 1u);
  EXPECT_EQ(heard.changed[0].old, "second");
  EXPECT_EQ(heard.changed[0].new_, "renamed");
  EXPECT_EQ(heard.changed[0].id, 1);
  EXPECT_EQ(list->GetStrings(), (std::vector<std::string>{"first", "renamed"}));

  // Escape leaves the label and posts nothing.
  testsupport::doubleClickAt(list->lb, entryCentre(list->lb, 0));
  testsupport::pumpUntil([&] { return list->lb->GetEditControl() != nullptr; });
  ASSERT_NE(list->lb->GetEditControl(), nullptr);
  // Gives Escape a real change to discard; without it an unchanged label would prove little.
  testsupport::typeText("x");
  testsupport::pressKey(WXK_ESCAPE);
  // The edit field has gone: the key has been handled.
  EXPECT_TRUE(testsupport::pumpUntil([&] { return list->lb->GetEditControl() == nullptr; }))
      << "Escape closes the edit field";
  // Leaves time for a late change event to arrive, so that the count below can be trusted to
  // include it; the one entry is the earlier rename.
  testsupport::settleEvents();
  EXPECT_EQ(heard.changed.size(), 1u);
  EXPECT_EQ(list->GetStrings(), (std::vector<std::string>{"first", "renamed"}));
}
