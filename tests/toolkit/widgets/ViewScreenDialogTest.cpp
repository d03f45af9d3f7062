// The device screen mirror under a real X display against a simulated analyser on
// a pseudo-terminal: both picture forms drawn cell by cell, a number-pad key sent
// as a bare digit, the refresh timer's pace and its pause after a move, and the
// saved PNG read back with an independent decoder.
#include "toolkit/widgets/ViewScreenDialog.h"

#include <chrono>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/timer.h>
#include <wx/button.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "support/PrintCapture.h"
#include "support/ScreenModel.h"
#include "support/PngPixels.h"
#include "support/Shell.h"
#include "support/TestEnv.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/comm/LinkRig.h"
#include "toolkit/comm/ScreenFormats.h"
#include "toolkit/widgets/ScreenCapture.h"

using namespace vellkit;
using testsupport::ModalAnswers;

namespace {

using testsupport::pumpUntil;
using testsupport::settleEvents;

/// Runs the event loop until a timer of `ms` milliseconds, started now, has
/// fired: a timer of the dialog started before it with no longer an interval
/// has had its turn by then, however busy the machine.
void runPast(int ms) {
  wxTimer timer;
  bool fired = false;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { fired = true; });
  timer.StartOnce(ms);
  ASSERT_TRUE(pumpUntil([&] { return fired; }));
}

struct ScreenRig {
  std::shared_ptr<sim::ScreenModel> model = std::make_shared<sim::ScreenModel>();
  sim::SimInstrument sim{model};
  std::shared_ptr<SerialComm> link;
  ScreenRig(bool oldFirmware = false) {
    model->oldFirmware = oldFirmware;
    link = SerialComm::create<SerialComm>(sim.devicePath(), testsupport::fastLinkOptions());
  }
  /// Times (ms) at which "scr" arrived.
  std::vector<std::int64_t> pictureTimes(const char* cmd = "scr") const {
    std::vector<std::int64_t> out;
    for (const auto& c : sim.log())
      if (!c.garbled && c.text == cmd) out.push_back(c.atMs);
    return out;
  }
};

/// The colour at the centre of a device pixel's cell.
wxColour cell(const wxImage& img, int col, int row) {
  return wxColour(img.GetRed(col * 3 + 1, row * 3 + 1), img.GetGreen(col * 3 + 1, row * 3 + 1),
                  img.GetBlue(col * 3 + 1, row * 3 + 1));
}


}  // namespace

TEST(ViewScreenDialog, FastPictureKeysTimerAndScreenshot) {
  ScreenRig rig;
  testsupport::PrintCapture printed;
  ScreenTiming timing{50, 150, 2500};
  ViewScreenDialog dlg(rig.link, nullptr, timing);
  EXPECT_EQ(dlg.GetTitle(), "Device Screen");
  ASSERT_TRUE(dlg.drawing()->fastMode());
  EXPECT_EQ(dlg.drawing()->buffer().GetSize(), wxSize(384, 192));
  ModalAnswers answers;
  answers.whileShown([&](wxDialog& d) {
    d.Raise();
    ASSERT_TRUE(pumpUntil([&] { return d.IsShownOnScreen(); }));
    wxImage img = dlg.drawing()->buffer().ConvertToImage();
    // Column 0: row 0 and the run of two below it; column 1: row 1 alone.
    EXPECT_EQ(cell(img, 0, 0), *wxWHITE);
    EXPECT_EQ(cell(img, 0, 2), *wxWHITE);
    EXPECT_EQ(cell(img, 0, 3), *wxBLACK);
    EXPECT_EQ(cell(img, 1, 1), *wxWHITE);
    EXPECT_EQ(cell(img, 1, 2), *wxBLACK);
    EXPECT_EQ(cell(img, 127, 63), *wxWHITE);
    EXPECT_EQ(cell(img, 127, 0), *wxBLACK);

    // The refresh pace: one picture per 150 ms, never sooner (a busy machine
    // only makes it later; the margin is for a late read of the first request).
    auto before = rig.pictureTimes().size();
    ASSERT_TRUE(pumpUntil([&] { return rig.pictureTimes().size() >= before + 5; }));
    const auto times = rig.pictureTimes();
    EXPECT_GE(times[before + 4] - times[before], 3 * 150);

    // Number-pad 7 is sent as the bare digit.
    dlg.drawing()->SetFocus();
    settleEvents();
    rig.sim.clearLog();
    wxUIActionSimulator ui;
    // The number pad gives digits only with Num Lock on; the display's state is restored after.
    const bool numLock = wxGetKeyState(WXK_NUMLOCK);
    if (!numLock) ui.Char(WXK_NUMLOCK);
    settleEvents();
    ui.Char(WXK_NUMPAD7);
    EXPECT_TRUE(pumpUntil([&] { return rig.sim.count("7") >= 1; }));
    if (!numLock) ui.Char(WXK_NUMLOCK);
    ui.Char('x');
    settleEvents();  // the 'x' has been handled
    EXPECT_EQ(rig.sim.count("7"), 1);
    std::string got = rig.sim.received();
    std::size_t seven = got.find('7');
    ASSERT_NE(seven, std::string::npos);
    EXPECT_TRUE(seven + 1 == got.size() || got[seven + 1] != '\r') << "a carriage return followed the digit";
    EXPECT_EQ(got.find('x'), std::string::npos);

    PrintSink old = setPrintSink([](PrintStream, std::string_view) {});
    ScreenToPNG(&d, testsupport::shotPath("i17-device-screen"));
    setPrintSink(old);

    // Moving the dialog pauses the refresh for 2.5 s from the move on.
    std::optional<std::chrono::steady_clock::time_point> moved;
    d.Bind(wxEVT_MOVE, [&](wxMoveEvent& e) {
      if (!moved) moved = std::chrono::steady_clock::now();
      e.Skip();
    });
    d.Move(d.GetPosition() + wxPoint(20, 10));
    ASSERT_TRUE(pumpUntil([&] { return moved.has_value(); }));
    // Refreshes run on this thread: none is half done while the test looks.
    before = rig.pictureTimes().size();
    ASSERT_TRUE(pumpUntil([&] { return rig.pictureTimes().size() > before; }));
    EXPECT_GE(std::chrono::steady_clock::now() - *moved, std::chrono::milliseconds(2500 - 20));
    d.Close();
  });
  EXPECT_EQ(dlg.run(), wxID_CLOSE);

  std::string png = testsupport::makeTestFolder("screen") + "/shot.png";
  ASSERT_TRUE(dlg.drawing()->SaveToFile(png));
  testsupport::Ppm p = testsupport::decodePng(png);
  ASSERT_EQ(p.width, 384);
  ASSERT_EQ(p.height, 192);
  EXPECT_EQ(p.rgb(1, 1), 0xFFFFFFu);
  EXPECT_EQ(p.rgb(1, 10), 0x000000u);
  EXPECT_EQ(p.rgb(3 * 1 + 1, 3 * 1 + 1), 0xFFFFFFu);
}

TEST(ViewScreenDialog, OldFirmwareGetsTheSlowGridBlackOnWhite) {
  ScreenRig rig(true);
  ViewScreenDialog dlg(rig.link, nullptr, ScreenTiming{50, 1000, 2500});
  EXPECT_FALSE(dlg.drawing()->fastMode());
  wxImage img = dlg.drawing()->buffer().ConvertToImage();
  EXPECT_EQ(cell(img, 1, 0), *wxBLACK);
  EXPECT_EQ(cell(img, 0, 0), *wxWHITE);
  EXPECT_EQ(cell(img, 2, 0), *wxWHITE);
  EXPECT_GE(rig.sim.count("get scr"), 1);
}

TEST(ViewScreenDialog, AnInvalidFastPictureStaysBlack) {
  ScreenRig rig;
  testsupport::PrintCapture printed;
  ViewScreenDialog dlg(rig.link, nullptr, ScreenTiming{50, 1000, 2500});
  rig.sim.withModel([](sim::DeviceModel& m) {
    auto& s = static_cast<sim::ScreenModel&>(m);
    s.fastReply = "A2:?" + std::string(126, ':');  // 127 separators
    return 0;
  });
  dlg.drawing()->UpdateDrawing();
  wxImage img = dlg.drawing()->buffer().ConvertToImage();
  for (int c : {0, 1, 64})
    for (int r : {0, 2, 3}) EXPECT_EQ(cell(img, c, r), *wxBLACK) << c << "," << r;
  EXPECT_TRUE(testsupport::printedHolds(printed, "sorry invalid new image!"));
}

// The user leaves the dialog with its Close button or with Escape; no picture is
// asked for once it is closed.
TEST(ViewScreenDialog, CloseButtonAndEscapeCloseIt) {
  struct Case {
    const char* what;
    bool escape;
  };
  for (const Case c : {Case{"Close button", false}, Case{"Escape", true}}) {
    SCOPED_TRACE(c.what);
    ScreenRig rig;
    ViewScreenDialog dlg(rig.link, nullptr, ScreenTiming{50, 100, 2500});
    auto* close = dynamic_cast<wxButton*>(dlg.FindWindow(wxID_CLOSE));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->GetLabel(), "Close");
    ModalAnswers answers;
    answers.whileShown([&](wxDialog& d) {
      d.Raise();
      // The first refresh gives the picture the focus.
      ASSERT_TRUE(pumpUntil([&] {
        return d.IsShownOnScreen() && !rig.pictureTimes().empty() && wxWindow::FindFocus() == dlg.drawing();
      }));
      if (c.escape)
        testsupport::pressKey(WXK_ESCAPE);
      else
        testsupport::clickAt(close, wxPoint(5, 5));
      // A dialog still open here is cancelled by the answers' watchdog and fails.
    });
    EXPECT_EQ(dlg.run(), wxID_CLOSE);
    const auto asked = rig.pictureTimes().size();
    runPast(2 * 100);
    EXPECT_EQ(rig.pictureTimes().size(), asked) << "the refresh stopped with the dialog";
  }
}
