#pragma once
// The floors' end, as the programs end with ORVATH_EXIT_AFTER_FIRST_PAINT=1: at
// the first paint of the watched window "first paint" goes to standard error and
// the frame closes.
#include <unistd.h>

#include <wx/frame.h>

inline void quitAtFirstPaint(wxWindow* watched, wxFrame* frame) {
  watched->Bind(wxEVT_PAINT, [frame](wxPaintEvent& e) {
    e.Skip();
    static bool once = false;
    if (once) return;
    once = true;
    const char marker[] = "first paint\n";
    (void)!::write(2, marker, sizeof(marker) - 1);
    frame->CallAfter([frame] { frame->Close(true); });
  });
}
