// The top-left colour of a picture becomes transparent, wherever it occurs. A PNG
// asset decoded from the program's bytes is the picture its file gives.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/TestEnv.h"
#include "support/gui/SamePicture.h"
#include "toolkit/app/AssetManager.h"
#include "toolkit/widgets/ImageUtil.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/util/Errors.h"

namespace {

/// A 3x3 picture from nine colours given row by row as 0xRRGGBB.
wxImage picture(const unsigned (&rgb)[9]) {
  wxImage image(3, 3);
  for (int i = 0; i < 9; ++i)
    image.SetRGB(i % 3, i / 3, (rgb[i] >> 16) & 0xff, (rgb[i] >> 8) & 0xff, rgb[i] & 0xff);
  return image;
}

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
    ASSERT_TRUE(out.HasAlpha());
    EXPECT_EQ(alphas(out), c.expected);
  }
}

TEST(ImageUtil, ExistingAlphaIsReplacedByTheKeyRule) {
  const unsigned rgb[9] = {0, 1, 2, 3, 4, 5, 6, 7, 0};
  wxImage image = picture(rgb);
  image.InitAlpha();
  for (int i = 0; i < 9; ++i) image.SetAlpha(i % 3, i / 3, 17);
  EXPECT_EQ(alphas(vellkit::keyTopLeftTransparent(image)), (std::vector<int>{0, 255, 255, 255, 255, 255, 255, 255, 0}));
}

TEST(ImageUtil, BitmapFromFileCarriesTheTransparency) {
  std::string path = testsupport::makeTestFolder("img") + "/key.bmp";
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
  EXPECT_THROW(vellkit::pil_to_wx(dir + "/missing.png"), vellkit::FileError);
  std::string junk = dir + "/junk.png";
  FILE* f = std::fopen(junk.c_str(), "wb");
  std::fputs("not a picture", f);
  std::fclose(f);
  EXPECT_THROW(vellkit::pil_to_wx(junk), vellkit::FileError);
}

namespace {

/// A picture drawn as text, one string a row: '#' opaque, '.' the mask colour.
wxImage maskedPicture(const std::vector<std::string>& rows) {
  const int w = static_cast<int>(rows[0].size()), h = static_cast<int>(rows.size());
  wxImage image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool opaque = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] == '#';
      image.SetRGB(x, y, opaque ? 10 : 1, opaque ? 20 : 2, opaque ? 30 : 3);
    }
  image.SetMaskColour(1, 2, 3);
  return image;
}

}  // namespace

TEST(ImageUtil, OpaqueRegionIsThePixelsOutsideTheMask) {
  const std::vector<std::vector<std::string>> shapes = {
      // rounded corners, a hole, two runs on a row, rows repeating in bands
      {".####.", "######", "##..##", "##..##", "######", ".####."},
      // a lone pixel at each corner, an empty row between
      {"#....#", "......", "#....#"},
      // all masked: an empty shape
      {"...", "..."},
      // no masked pixel
      {"###", "###"},
  };
  for (const auto& rows : shapes) {
    SCOPED_TRACE(rows[0]);
    const wxImage image = maskedPicture(rows);
    const wxRegion region = vellkit::opaqueRegion(image);
    for (int y = 0; y < image.GetHeight(); ++y)
      for (int x = 0; x < image.GetWidth(); ++x)
        EXPECT_EQ(region.Contains(x, y) == wxInRegion, rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] == '#')
            << x << "," << y;
    // The same shape as the toolkit's own region of the bitmap.
    const bool empty = region.IsEmpty();
    const wxRegion theirs{wxBitmap(image)};
    EXPECT_EQ(empty, theirs.IsEmpty());
    if (!empty) {
      EXPECT_TRUE(region.IsEqual(theirs));
    }
  }
}

TEST(ImageUtil, AlphaToMaskMasksTheSamePixelsAsTheToolkitWithAnUnusedColour) {
  struct Case {
    const char* what;
    bool redsTaken;  // every (r, 0, 0) among the opaque pixels
  };
  const Case cases[] = {{"a free red", false}, {"all reds taken", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int w = 32, h = 16;
    wxImage image(w, h);
    image.InitAlpha();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int i = y * w + x;
        // the opaque pixels use (1, 0, 0) and the reds after it, or every red
        const unsigned char red = static_cast<unsigned char>(c.redsTaken ? i % 256 : 1 + i % 3);
        image.SetRGB(x, y, red, 0, 0);
        image.SetAlpha(x, y, static_cast<unsigned char>(i % 5 == 0 ? 219 : (i % 7 == 0 ? 10 : 220 + i % 30)));
      }
    if (c.redsTaken)  // the 256 reds all opaque
      for (int r = 0; r < 256; ++r) image.SetAlpha(r % w, r / w, 255);
    wxImage ours = image.Copy(), theirs = image.Copy();
    ASSERT_TRUE(vellkit::alphaToMask(ours, 220));
    ASSERT_TRUE(theirs.ConvertAlphaToMask(220));
    ASSERT_TRUE(ours.HasMask());
    EXPECT_FALSE(ours.HasAlpha());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        auto masked = [x, y](const wxImage& im) {
          return im.GetRed(x, y) == im.GetMaskRed() && im.GetGreen(x, y) == im.GetMaskGreen() &&
                 im.GetBlue(x, y) == im.GetMaskBlue();
        };
        ASSERT_EQ(masked(ours), masked(theirs)) << x << "," << y;
        if (!masked(ours)) {
          EXPECT_EQ(ours.GetRed(x, y), image.GetRed(x, y)) << x << "," << y;
        }
      }
  }
  wxImage plain(2, 2);
  EXPECT_FALSE(vellkit::alphaToMask(plain, 220));
  EXPECT_FALSE(plain.HasMask());
}

TEST(ImageUtil, APngAssetDecodesAsItsFile) {
  // A picture with alpha, one of a palette, one of RGB without alpha, and one
  // scaled as the tool bar scales it.
  for (const char* asset : {"OrvathSplash.png", "chart.png", "table.png", "connect.png"}) {
    SCOPED_TRACE(asset);
    std::optional<wxImage> decoded = vellkit::decodePngAsset(asset);
    ASSERT_TRUE(decoded);
    vellkit::ensureImageHandlers();
    const wxImage file(vellkit::toWx(vellkit::getResource("", asset)), wxBITMAP_TYPE_ANY);
    for (const auto& [a, b] : {std::pair{*decoded, file},
                               std::pair{vellkit::scaledToHeight(*decoded, 36), vellkit::scaledToHeight(file, 36)}}) {
      testsupport::expectSamePicture(a, b);
    }
  }
  EXPECT_EQ(vellkit::scaledToHeight(*vellkit::decodePngAsset("chart.png"), 36).GetSize(), wxSize(47, 36))
      << "the width in proportion, rounded down";
  for (const char* notPng : {"NoSuchPicture.png", "Orvath.ico", "calendar.bmp"}) {
    SCOPED_TRACE(notPng);
    EXPECT_FALSE(vellkit::decodePngAsset(notPng));
  }
}
