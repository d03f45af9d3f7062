#pragma once
// What the floors of the start-up benchmarks share with each other, as the
// programs do it: GTK's OpenGL set-up left out of the start (the programs make no
// OpenGL window), and the end as with ORVATH_EXIT_AFTER_FIRST_PAINT=1: at the first
// paint of the watched window "first paint" goes to standard error and the frame
// closes.
#include <stdlib.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/frame.h>

/// A wxApp whose construction, before GTK starts, leaves OpenGL out.
class FloorAppBase : public wxApp {
 public:
  FloorAppBase() { ::setenv("GDK_GL", "disable", 0); }
};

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
