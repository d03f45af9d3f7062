// The two picture forms of the analyser's display, with golden pixels and hostile
// replies that must not write outside the picture.
#include "toolkit/comm/ScreenFormats.h"

#include <string>

#include <gtest/gtest.h>

using namespace vellkit::screen;

// Feeds hand-made replies to the two picture decoders and compares the lit pixels, as column and
// row pairs, in the order they come out. In the fast form a character lights the row given by its
// code less 63, digits extend that pixel downward and colons move to the next column, so "A2"
// lights rows 2, 3 and 4. The slow form spends one character on each pixel.
TEST(ScreenFormats, FastFormGoldens) {
  // With the two colons of "A2:?:" these 126 make the 128 that isFastReply accepts; one fewer is
  // refused.
  const std::string rest(126, ':');
  struct Case {
    const char* what;
    std::string reply;
    std::vector<Pixel> pixels;
  };
  const std::vector<Case> cases = {
      {"spec example", "A2:?:" + rest, {{0, 2}, {0, 3}, {0, 4}, {1, 0}}},
      {"digits right after a separator count below the last lit pixel", "A:3?" + rest + "::",
       {{0, 2}, {0, 3}, {0, 4}, {0, 5}, {1, 0}}},
      {"a separator inside a run does not end it", "A1:2?" + rest + "::",
       {{0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 8}, {0, 9}, {0, 10}, {0, 11}, {0, 12}, {0, 13}, {0, 14},
        {1, 0}}},
      {"a run before any lit pixel lights nothing", "5:?" + rest + ":", {{1, 0}}},
      {"bottom row and a run past it", "~9:" + rest + ":", {{0, 63}}},
      {"rows outside the picture are dropped", std::string("!> \x7f\xff?:") + rest + ":", {{0, 0}}},
      {"a huge run stays inside", "?99999999999999999999:" + rest + ":", [] {
         std::vector<Pixel> p;
         for (int r = 0; r < 64; ++r) p.push_back({0, r});
         return p;
       }()},
      {"columns past the last are dropped", std::string(130, ':') + "?", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(convertToCoords(c.reply), c.pixels) << c.what;
  EXPECT_TRUE(isFastReply("A2:?:" + rest));
  EXPECT_FALSE(isFastReply("A2:?" + rest));  // 127 separators
  EXPECT_FALSE(isFastReply(""));
}

TEST(ScreenFormats, SlowFormGoldens) {
  EXPECT_EQ(slowCoords("zAz\r\nzzz"), (std::vector<Pixel>{{1, 0}}));
  // Blanks start a new row just as line ends do, so "zB  z" fills rows 1 and 2 and the C lands in
  // row 3.
  EXPECT_EQ(slowCoords("Az\nzB  z\r\nC"), (std::vector<Pixel>{{0, 0}, {1, 1}, {0, 3}}));
  std::string wide(200, 'A');
  EXPECT_EQ(slowCoords(wide).size(), 128u);
  std::string tall;
  for (int r = 0; r < 70; ++r) tall += "A\n";
  EXPECT_EQ(slowCoords(tall).size(), 64u);
  EXPECT_TRUE(slowCoords("").empty());
}
