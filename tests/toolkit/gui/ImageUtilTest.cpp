// The top-left colour of a picture becomes transparent, wherever it occurs.
#include <gtest/gtest.h>

#include "support/TestEnv.h"
#include "toolkit/gui/ImageUtil.h"
#include "toolkit/util/Errors.h"

namespace {

/// A 3x3 picture from nine colours given row by row as 0xRRGGBB.
wxImage picture(const unsigned (&rgb)[9]) {
  wxImage image(3, 3);
  // Index i is column i % 3 of row i / 3, so 5 lands in column 2 of row 1. The shifts take red
  // from the high byte and blue from the low one.
  for (int i = 0; i < 9; ++i)
    image.SetRGB(i % 3, i / 3, (rgb[i] >> 16) & 0xff, (rgb[i] >> 8) & 0xff, rgb[i] & 0xff);
  return image;
}

// Needs an image that has an alpha channel. Reads row by row, so the result is in the same order
// as the colours given to picture().
std::vector<int> alphas(const wxImage& image) {
  std::vector<int> out;
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x) out.push_back(image.GetAlpha(x, y));
  return out;
}

}  // namespace

TEST(ImageUtil, KeyColourPixelsLoseTheirOpacity) {
  struct Case {
    unsigned rgb[9];
    std::vector<int> expected;
  };
  // The first colour of each case is the key. The second case differs from it by one in a single
  // channel, which shows the match is exact.
  const Case cases[] = {
      // the key colour in the middle too
      {{0xff00ff, 0x000000, 0xff00ff, 0x101010, 0xff00ff, 0x202020, 0xff00ff, 0xfe00ff, 0xff00ff},
       {0, 255, 0, 255, 0, 255, 0, 255, 0}},
      // a colour one step off the key stays opaque
      {{0xffffff, 0xfffffe, 0xfeffff, 0xfffeff, 0x000000, 0xffffff, 0x808080, 0x808080, 0x808080},
       {0, 255, 255, 255, 255, 0, 255, 255, 255}},
      // a single colour everywhere: all transparent
      {{0x123456, 0x123456, 0x123456, 0x123456, 0x123456, 0x123456, 0x123456, 0x123456, 0x123456},
       {0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    wxImage out = vellkit::keyTopLeftTransparent(picture(c.rgb));
    // Fatal, because alphas() may not read an image without the channel.
    ASSERT_TRUE(out.HasAlpha());
    EXPECT_EQ(alphas(out), c.expected);
  }
}

TEST(ImageUtil, ExistingAlphaIsReplacedByTheKeyRule) {
  const unsigned rgb[9] = {0, 1, 2, 3, 4, 5, 6, 7, 0};
  wxImage image = picture(rgb);
  image.InitAlpha();
  // 17 is neither 0 nor 255, so an old value left in place would show in the result.
  for (int i = 0; i < 9; ++i) image.SetAlpha(i % 3, i / 3, 17);
  EXPECT_EQ(alphas(vellkit::keyTopLeftTransparent(image)), (std::vector<int>{0, 255, 255, 255, 255, 255, 255, 255, 0}));
}

TEST(ImageUtil, BitmapFromFileCarriesTheTransparency) {
  std::string path = testsupport::makeTestFolder("img") + "/key.bmp";
  // picture() sets no alpha, so the transparency checked below has to come from loading.
  const unsigned rgb[9] = {0xff00ff, 0x00ff00, 0xff00ff, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(picture(rgb).SaveFile(path, wxBITMAP_TYPE_BMP));
  wxBitmap bitmap = vellkit::pil_to_wx(path);
  ASSERT_TRUE(bitmap.IsOk());
  wxImage back = bitmap.ConvertToImage();
  ASSERT_TRUE(back.HasAlpha());
  EXPECT_EQ(back.GetAlpha(0, 0), 0);
  EXPECT_EQ(back.GetAlpha(1, 0), 255);
  EXPECT_EQ(back.GetAlpha(2, 0), 0);
}

TEST(ImageUtil, UnreadablePictureIsAFileError) {
  std::string dir = testsupport::makeTestFolder("img");
  // A path that does not exist and, below, a file that cannot be decoded have to give the same
  // error type.
  EXPECT_THROW(vellkit::pil_to_wx(dir + "/missing.png"), vellkit::FileError);
  std::string junk = dir + "/junk.png";
  FILE* f = std::fopen(junk.c_str(), "wb");
  std::fputs("not a picture", f);
  std::fclose(f);
  EXPECT_THROW(vellkit::pil_to_wx(junk), vellkit::FileError);
}
