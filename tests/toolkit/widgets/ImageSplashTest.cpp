// The image splash on the screen: placed at the centre, shaped by the picture's
// alpha, the status line drawn at its anchor over a white rectangle (checked in a
// copy of the screen), hidden by a click, and drawn into but not shown again by a
// later status. The picture decoded ahead by the start's worker is the one the
// file gives, and makes the same splash.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "support/TestEnv.h"
#include "support/gui/SamePicture.h"
#include "support/gui/UiDriver.h"
#include "toolkit/app/AssetManager.h"
#include "toolkit/widgets/ImageSplash.h"
#include "toolkit/widgets/ScreenCapture.h"
#include "toolkit/widgets/StartAhead.h"
#include "toolkit/widgets/WxText.h"

using namespace vellkit;

namespace {

// A dark picture with a transparent top-left corner block.
std::string darkPicture() {
  wxImage image(600, 420);
  image.SetRGB(wxRect(0, 0, 600, 420), 20, 40, 90);
  image.InitAlpha();
  for (int y = 0; y < 420; ++y)
    for (int x = 0; x < 600; ++x) image.SetAlpha(x, y, (x < 30 && y < 30) ? 100 : 255);
  std::string path = testsupport::makeTestFolder("splash") + "/dark.png";
  EXPECT_TRUE(image.SaveFile(toWx(path), wxBITMAP_TYPE_PNG));
  return path;
}

// Every message logged while it lives, those of other threads once flushed.
class LogCatcher : public wxLog {
 public:
  LogCatcher() : previous_(wxLog::SetActiveTarget(this)) {}
  ~LogCatcher() override { wxLog::SetActiveTarget(previous_); }
  std::vector<std::string> messages;

 protected:
  void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override {
    messages.push_back(msg.utf8_string());
  }

 private:
  wxLog* previous_;
};

bool isWhite(const wxImage& img, int x, int y) {
  return img.GetRed(x, y) > 240 && img.GetGreen(x, y) > 240 && img.GetBlue(x, y) > 240;
}
bool isDark(const wxImage& img, int x, int y) {
  return img.GetRed(x, y) < 60 && img.GetGreen(x, y) < 80 && img.GetBlue(x, y) < 120;
}

}  // namespace

TEST(ImageSplash, StatusLineSitsAtItsAnchorOverAWhiteRectangle) {
  SplashGUI* splash = ImageSplash("Orvath4 Part11", {4, 2, 1349}, darkPicture(), wxPoint(25, 265));
  EXPECT_EQ(splash->statusAnchor(), wxPoint(25, 297));
  EXPECT_EQ(splash->statusRect(), wxRect(25, 302, 190, 16));
  EXPECT_TRUE(splash->HasFlag(wxFRAME_SHAPED));
  EXPECT_TRUE(splash->HasFlag(wxSTAY_ON_TOP));
  EXPECT_TRUE(splash->HasFlag(wxFRAME_NO_TASKBAR));
  ASSERT_TRUE(splash->picture().GetMask()) << "the alpha became the window's shape";

  wxRect screen = wxDisplay(static_cast<unsigned>(0)).GetGeometry();
  EXPECT_EQ(splash->GetScreenPosition(), wxPoint(screen.width / 2 - 300 - 1, screen.height / 2 - 210 - 1));
  ASSERT_TRUE(testsupport::waitShown(splash));
  splash->UpdateTextStatus("Loading Libraries...");
  testsupport::settleEvents();
  wxImage shot = FrameToImage(splash);
  shot.SaveFile(testsupport::shotPath("i16_splash_test"), wxBITMAP_TYPE_PNG);
  // Inside the rectangle, right of the short text: white. Left of and below it: the picture.
  EXPECT_TRUE(isWhite(shot, 200, 310));
  EXPECT_TRUE(isWhite(shot, 30, 316));
  EXPECT_TRUE(isDark(shot, 220, 310));
  EXPECT_TRUE(isDark(shot, 200, 322));
  EXPECT_TRUE(isDark(shot, 20, 310));
  // The text itself starts at the anchor: some dark text pixels in its first line.
  int textPixels = 0;
  for (int y = 302; y < 310; ++y)
    for (int x = 25; x < 120; ++x) textPixels += !isWhite(shot, x, y);
  EXPECT_GT(textPixels, 10);
  splash->Destroy();
}

TEST(ImageSplash, AClickHidesItAndALaterStatusDoesNotShowIt) {
  SplashGUI* splash = ImageSplash("Orvath4 Part11", {4, 2, 1349}, getResource("", "OrvathSplash.png"),
                                  wxPoint(25, 265));
  ASSERT_TRUE(testsupport::waitShown(splash));
  ScreenToPNG(splash, testsupport::shotPath("i16_splash"));
  testsupport::clickAt(splash, wxPoint(300, 100));
  EXPECT_TRUE(testsupport::pumpUntil([&] { return !splash->IsShown(); })) << "the click hides the splash";
  splash->UpdateTextStatus("Opening the record store...");
  testsupport::settleEvents();
  EXPECT_FALSE(splash->IsShown());
  testsupport::destroyAndWait(splash);

  FastImageSplash fast("splash.bmp");
  EXPECT_FALSE(fast.valid());
  fast.Destroy();
}

TEST(StartAhead, DecodesTheSplashPicturesAsTheirFilesDoOnce) {
  for (const char* asset : {"OrvathSplash.png", "KSRSplash.png"}) {
    SCOPED_TRACE(asset);
    StartAhead ahead(asset);
    std::optional<wxImage> picture = ahead.takeSplash();
    ASSERT_TRUE(picture);
    testsupport::expectSamePicture(*picture, wxImage(toWx(getResource("", asset)), wxBITMAP_TYPE_PNG));
    EXPECT_FALSE(ahead.takeSplash()) << "a second take finds nothing";
  }
}

TEST(StartAhead, GivesNothingForAPictureItCannotDecode) {
  // No splash, an asset the program lacks, one that is no PNG picture: the splash
  // then reads its file and reports as it would without the worker.
  LogCatcher log;
  for (const char* asset : {"", "NoSuchSplash.png", "Orvath.ico", "calendar.bmp"}) {
    SCOPED_TRACE(asset);
    StartAhead ahead(asset);
    EXPECT_FALSE(ahead.takeSplash());
  }
  // A message from the worker would come out of a later event of the program, as a box.
  wxLog::FlushActive();
  EXPECT_TRUE(log.messages.empty()) << log.messages.front();
  StartAhead untaken("OrvathSplash.png");  // ends waiting for its worker
}

TEST(StartAhead, TheSplashOfTheDecodedPictureIsTheSplashOfItsFile) {
  StartAhead ahead("OrvathSplash.png");
  int asked = 0;
  // Given a file it cannot read, the splash shows the picture decoded ahead.
  SplashGUI* fromWorker = ImageSplash("Orvath4 Part11", {4, 2, 1349}, "/nonexistent/splash.png", wxPoint(370, 248),
                                      wxPoint(10, 360), [&] {
                                        ++asked;
                                        return ahead.takeSplash();
                                      });
  EXPECT_EQ(asked, 1);
  SplashGUI* fromFile = ImageSplash("Orvath4 Part11", {4, 2, 1349}, getResource("", "OrvathSplash.png"),
                                    wxPoint(370, 248), wxPoint(10, 360));
  // Taken already, the worker's picture is nothing: the file is read.
  SplashGUI* again = ImageSplash("Orvath4 Part11", {4, 2, 1349}, getResource("", "OrvathSplash.png"),
                                 wxPoint(370, 248), wxPoint(10, 360), [&] { return ahead.takeSplash(); });
  for (SplashGUI* splash : {fromWorker, again}) {
    ASSERT_TRUE(splash->picture().GetMask() && fromFile->picture().GetMask()) << "both are shaped";
    testsupport::expectSamePicture(splash->picture().ConvertToImage(), fromFile->picture().ConvertToImage());
    EXPECT_EQ(splash->GetClientSize(), fromFile->GetClientSize());
    EXPECT_EQ(splash->GetScreenPosition(), fromFile->GetScreenPosition());
  }
  for (SplashGUI* splash : {fromWorker, again, fromFile}) splash->Destroy();
}
