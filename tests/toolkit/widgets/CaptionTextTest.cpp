// Painted captions are named in the accessibility tree by the text they show, so
// a screen reader (or a tool reading the tree) finds e.g. the firmware caption.
#include <gtk/gtk.h>

#include <string>

#include <gtest/gtest.h>
#include <wx/frame.h>

#include "toolkit/widgets/ButtonPanel.h"

namespace {
std::string accessibleName(wxWindow* w) {
  AtkObject* acc = gtk_widget_get_accessible(w->GetHandle());
  const char* name = acc ? atk_object_get_name(acc) : nullptr;
  return name ? name : "(none)";
}
}  // namespace

TEST(CaptionText, ItsAccessibleNameIsTheShownTextAndFollowsIt) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "captions", wxPoint(40, 40), wxSize(300, 120));
  auto* bar = new vellkit::ButtonPanel(frame);
  auto captions = bar->addCaptionBlock({"SN-0042\nQM7 1.34", ""});
  frame->Show();
  EXPECT_EQ(accessibleName(captions[0]), "SN-0042\nQM7 1.34");
  EXPECT_EQ(accessibleName(captions[1]), "");
  captions[1]->setText("Firmware:Firmware Version 1.12");
  EXPECT_EQ(accessibleName(captions[1]), "Firmware Version 1.12");
  AtkObject* acc = gtk_widget_get_accessible(captions[1]->GetHandle());
  EXPECT_EQ(atk_object_get_role(acc), ATK_ROLE_LABEL);
  frame->Destroy();
}
