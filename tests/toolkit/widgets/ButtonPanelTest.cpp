// The tool bar lays itself and the window around it out at once while the window
// is shown; before the window's first showing every change only marks the layout
// as due, and the showing lays it out once, with what the changes left.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "support/gui/UiDriver.h"
#include "toolkit/widgets/ButtonPanel.h"

namespace {

/// The window's content panel, counting its layouts.
struct CountingPanel : wxPanel {
  explicit CountingPanel(wxWindow* parent) : wxPanel(parent) {}
  bool Layout() override {
    ++layouts;
    return wxPanel::Layout();
  }
  int layouts = 0;
};

}  // namespace

TEST(ButtonPanel, ChangesBeforeTheFirstShowingAreLaidOutOnceAtTheShowing) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "tools", wxPoint(40, 40), wxSize(500, 160));
  auto* content = new CountingPanel(frame);
  auto* bar = new vellkit::ButtonPanel(content);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(bar, 0, wxEXPAND);
  content->SetSizer(sizer);
  wxButton* first = bar->addButton(wxBitmap(16, 16), "Connect");
  bar->addSeparator();
  wxButton* second = bar->addButton(wxBitmap(16, 16), "Chart");
  first->SetMinSize(wxDefaultSize);  // the button follows its caption
  bar->DoLayout();
  first->SetLabel("Disconnect");  // a caption changed during the start
  first->InvalidateBestSize();
  bar->DoLayout();
  EXPECT_EQ(content->layouts, 0) << "nothing is laid out before the window shows";

  testsupport::showAndSettle(frame);
  ASSERT_GE(content->layouts, 1);
  // Laid out with the last caption: the buttons side by side at their best widths.
  EXPECT_GE(first->GetSize().x, first->GetBestSize().x);
  EXPECT_GT(second->GetPosition().x, first->GetPosition().x + first->GetSize().x);
  EXPECT_GT(bar->GetSize().y, 16);

  // Once shown, a change is laid out at once.
  const int before = content->layouts;
  const int secondAt = second->GetPosition().x;
  first->SetLabel("Disconnect the instrument");
  first->InvalidateBestSize();
  bar->DoLayout();
  EXPECT_EQ(content->layouts, before + 1);
  EXPECT_GT(second->GetPosition().x, secondAt) << "the longer caption moves the next button right";
  frame->Destroy();
}
