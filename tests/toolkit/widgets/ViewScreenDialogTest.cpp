// The device screen mirror under a real X display against a simulated analyser on
// a pseudo-terminal: both picture forms drawn cell by cell, a number-pad key sent
// as a bare digit, the refresh timer's pace and its pause after a move, and the
// saved PNG read back with an independent decoder.
#include "toolkit/widgets/ViewScreenDialog.h"

#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <wx/app.h>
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

void settle(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    wxTheApp->Yield(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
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
    settle(400);
    wxImage img = dlg.drawing()->buffer().ConvertToImage();
    // Column 0: row 0 and the run of two below it; column 1: row 1 alone.
    EXPECT_EQ(cell(img, 0, 0), *wxWHITE);
    EXPECT_EQ(cell(img, 0, 2), *wxWHITE);
    EXPECT_EQ(cell(img, 0, 3), *wxBLACK);
    EXPECT_EQ(cell(img, 1, 1), *wxWHITE);
    EXPECT_EQ(cell(img, 1, 2), *wxBLACK);
    EXPECT_EQ(cell(img, 127, 63), *wxWHITE);
    EXPECT_EQ(cell(img, 127, 0), *wxBLACK);

    // The refresh pace: about one picture per 150 ms.
    auto before = rig.pictureTimes().size();
    settle(900);
    auto during = rig.pictureTimes().size() - before;
    EXPECT_GE(during, 4u);
    EXPECT_LE(during, 8u);

    // Number-pad 7 is sent as the bare digit.
    dlg.drawing()->SetFocus();
    settle(50);
    rig.sim.clearLog();
    wxUIActionSimulator ui;
    // The number pad gives digits only with Num Lock on; the display's state is restored after.
    const bool numLock = wxGetKeyState(WXK_NUMLOCK);
    if (!numLock) ui.Char(WXK_NUMLOCK);
    settle(50);
    ui.Char(WXK_NUMPAD7);
    settle(300);
    if (!numLock) ui.Char(WXK_NUMLOCK);
    ui.Char('x');
    settle(100);
    EXPECT_EQ(rig.sim.count("7"), 1);
    std::string got = rig.sim.received();
    std::size_t seven = got.find('7');
    ASSERT_NE(seven, std::string::npos);
    EXPECT_TRUE(seven + 1 == got.size() || got[seven + 1] != '\r') << "a carriage return followed the digit";
    EXPECT_EQ(got.find('x'), std::string::npos);

    PrintSink old = setPrintSink([](PrintStream, std::string_view) {});
    ScreenToPNG(&d, testsupport::shotPath("i17-device-screen"));
    setPrintSink(old);

    // Moving the dialog pauses the refresh.
    d.Move(d.GetPosition() + wxPoint(20, 10));
    settle(50);
    before = rig.pictureTimes().size();
    settle(700);
    EXPECT_EQ(rig.pictureTimes().size(), before);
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
      testsupport::pumpUntil([&] { return d.IsShownOnScreen(); });
      settle(300);  // the first refreshes have given the picture the focus
      if (c.escape)
        testsupport::pressKey(WXK_ESCAPE);
      else
        testsupport::clickAt(close, wxPoint(5, 5));
      // A dialog still open here is cancelled by the answers' watchdog and fails.
    });
    EXPECT_EQ(dlg.run(), wxID_CLOSE);
    const auto asked = rig.pictureTimes().size();
    settle(400);
    EXPECT_EQ(rig.pictureTimes().size(), asked) << "the refresh stopped with the dialog";
  }
}
