// The floor of the start-up benchmark: the smallest wx program that shows one
// empty frame; it writes "first paint" on standard error at the frame's first
// paint and quits, as the programs do with ORVATH_EXIT_AFTER_FIRST_PAINT=1.
#include <unistd.h>

#include <wx/wx.h>

class FloorApp : public wxApp {
 public:
  bool OnInit() override {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "floor", wxDefaultPosition, wxSize(1024, 600));
    auto* panel = new wxPanel(frame);
    panel->Bind(wxEVT_PAINT, [frame](wxPaintEvent& e) {
      e.Skip();
      static bool once = false;
      if (once) return;
      once = true;
      const char marker[] = "first paint\n";
      (void)!::write(2, marker, sizeof(marker) - 1);
      frame->CallAfter([frame] { frame->Close(true); });
    });
    frame->Show();
    return true;
  }
};
wxIMPLEMENT_APP(FloorApp);
