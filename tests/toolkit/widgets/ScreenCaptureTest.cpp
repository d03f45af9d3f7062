// A window with a solid colour is copied from the screen and read back with an
// independent PNG decoder.
#include <cstdio>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/app.h>
#include <wx/panel.h>

#include "support/PngPixels.h"
#include "support/Shell.h"
#include "support/TestEnv.h"
#include "support/gui/UiDriver.h"
#include "toolkit/widgets/ScreenCapture.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/GuiYield.h"
#include "toolkit/util/Print.h"

// Checks the capture of a window into a PNG file, and where the test helpers put their pictures.
// The first test shows a frame of one known colour, saves it with ScreenToPNG and compares the
// decoded size and centre pixel. The second runs shotPath and snapshot with the folder variable
// unset and then set. The yield function and print sink are replaced through global setters, so
// the first test puts them back.
TEST(ScreenCapture, SavesWhatTheWindowShows) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "capture", wxPoint(40, 40), wxSize(200, 150));
  auto* panel = new wxPanel(frame);
  panel->SetBackgroundColour(wxColour(0x20, 0xC0, 0x40));
  frame->Show();
  frame->Raise();
  vellkit::setGuiYield([] { wxTheApp->Yield(true); });  // as the program installs it
  std::string dir = testsupport::makeTestFolder("shot");
  vellkit::PrintSink old = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  // The name has no extension, yet the picture is read back below as dlg.png: the extension is
  // added on saving.
  vellkit::ScreenToPNG(frame, dir + "/dlg");
  EXPECT_THROW(vellkit::ScreenToPNG(frame, dir + "/missing/folder/x.PNG"), vellkit::FileError);
  vellkit::setPrintSink(old);
  // Sizes are taken now because the frame must not be used after Destroy().
  wxSize client = frame->GetClientSize();
  wxRect outer = frame->GetScreenRect();
  frame->Destroy();
  vellkit::setGuiYield({});

  testsupport::Ppm p = testsupport::decodePng(dir + "/dlg.png");
  EXPECT_GE(p.width, client.x);
  EXPECT_GE(p.height, client.y);
  EXPECT_GE(p.width, outer.width);
  // The centre lies well inside the panel, clear of borders and title bar; red 0x20, green 0xC0
  // and blue 0x40 pack into 0x20C040.
  EXPECT_EQ(p.rgb(p.width / 2, p.height / 2), 0x20C040u);
}

TEST(ScreenCapture, TestPicturesStayInTheTestProgramsOwnFolder) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "picture", wxPoint(40, 40), wxSize(160, 120));
  frame->Show();
  const std::string chosen = testsupport::makeTestFolder("chosen");
  struct Case {
    const char* screenshotDir;  // ORVATH_SCREENSHOT_DIR, or unset
    std::string folder;         // where the picture must be
  };
  const Case cases[] = {
      {nullptr, testsupport::testRoot() + "/shots"},
      {chosen.c_str(), chosen},
  };
  for (const Case& c : cases) {
    // Lasts for one pass of the loop, so one case's folder does not carry over to the next.
    testsupport::ScopedEnv dir("ORVATH_SCREENSHOT_DIR", c.screenshotDir);
    const std::string path = testsupport::shotPath("probe-picture");
    EXPECT_EQ(path, c.folder + "/probe-picture.png");
    testsupport::snapshot(frame, "probe-picture");
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/shots/probe-picture.png"));
  frame->Destroy();
}
