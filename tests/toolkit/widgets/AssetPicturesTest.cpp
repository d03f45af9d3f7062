// Every picture the program carries loads the way the windows load it, with the
// kind, size and image set the windows expect.
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/log.h>

#include "EmbeddedAssets.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/app/AssetManager.h"

namespace {

// The three PNG kinds differ in the colour type of the file header; the test maps them to 6, 2 and
// 3.
enum class Kind { PngRgba, PngRgb, PngPalette, Bmp24, Ico, Cur };

struct Picture {
  const char* name;
  Kind kind;
  // For an icon this is not the size wxImage loads by default but the side that must be among its
  // decoded images.
  int width, height;
};

// (side, bits per pixel) of every image in an icon file.
using IconSet = std::multiset<std::pair<int, int>>;

// Nine images: 16 and 32 pixels at 4, 8 and 32 bits, 48 pixels at 8 and 32 bits, and 256 pixels at
// 32 bits only.
const IconSet kIconSet9 = {{16, 4}, {32, 4}, {16, 8}, {32, 8}, {48, 8}, {16, 32}, {32, 32}, {48, 32}, {256, 32}};

// Takes the set by value, so the shared constant stays as it is and the caller gets a copy with
// twelve images instead of nine.
IconSet withTwentyFour(IconSet set) {
  set.insert({{24, 4}, {24, 8}, {24, 32}});
  return set;
}

// The expected properties of each picture. A picture added to or dropped from the embedded assets
// needs the same change here, or the coverage test below fails.
const Picture kPictures[] = {
    {"add.png", Kind::PngRgba, 16, 16},
    {"Battery.100.bmp", Kind::Bmp24, 32, 32},
    {"arrow_blue.png", Kind::PngRgba, 16, 16},
    {"arrows_left_right.cur", Kind::Cur, 32, 32},
    {"bulletdown.png", Kind::PngPalette, 10, 5},
    {"bulletup.png", Kind::PngPalette, 10, 5},
    {"calculator.png", Kind::PngRgba, 32, 32},
    {"calendar.bmp", Kind::Bmp24, 16, 16},
    {"chart.png", Kind::PngPalette, 58, 44},
    {"checkbox_no.png", Kind::PngRgba, 16, 16},
    {"checkbox_yes.png", Kind::PngRgba, 16, 16},
    {"checked.png", Kind::PngRgba, 16, 16},
    {"configure.png", Kind::PngPalette, 58, 44},
    {"connect.png", Kind::PngRgba, 256, 256},
    {"disconnect.png", Kind::PngRgba, 256, 256},
    {"Disconnect.radio.png", Kind::PngRgba, 256, 256},
    {"down.png", Kind::PngRgba, 16, 16},
    {"download.png", Kind::PngRgba, 128, 128},
    {"drop_arrow_hovered.png", Kind::PngRgba, 10, 8},
    {"drop_arrow_unhovered.png", Kind::PngRgba, 10, 8},
    {"KSRDownloader.ico", Kind::Ico, 16, 16},
    {"KSRLogo.png", Kind::PngRgba, 240, 60},
    {"KSRSplash.png", Kind::PngRgba, 600, 420},
    {"ksr.ico", Kind::Ico, 16, 16},
    {"ksrfile.ico", Kind::Ico, 16, 16},
    {"mdlx.ico", Kind::Ico, 16, 16},
    {"minus.png", Kind::PngRgba, 16, 16},
    {"models.png", Kind::PngRgba, 128, 128},
    {"Orvath.ico", Kind::Ico, 16, 16},
    {"Orvath.png", Kind::PngRgba, 240, 60},
    {"OrvathSplash.png", Kind::PngRgba, 600, 420},
    {"refresh.png", Kind::PngRgba, 16, 16},
    {"report.png", Kind::PngRgba, 32, 32},
    {"RSSI.100.bmp", Kind::Bmp24, 32, 32},
    {"scan.png", Kind::PngPalette, 58, 44},
    {"stop.png", Kind::PngRgba, 32, 32},
    {"table.png", Kind::PngRgb, 36, 38},
    {"up.png", Kind::PngRgba, 16, 16},
    {"VellLogo.png", Kind::PngRgba, 120, 36},
    {"Vertical.png", Kind::PngRgba, 110, 300},
    {"wand.png", Kind::PngRgba, 32, 32},
    {"WizardInstructions.png", Kind::PngRgba, 268, 300},
};

// Reads four bytes, lowest first. Each goes through uint8_t because a plain char may be signed,
// and a byte such as 0x89 would otherwise spread its sign over the higher bits. The bytes 16 01 00
// 00 (hex) give 0x116, or 278.
std::uint32_t le32(std::string_view b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
unsigned le16(std::string_view b, std::size_t at) {
  return unsigned(std::uint8_t(b[at])) | unsigned(std::uint8_t(b[at + 1])) << 8;
}

/// The directory of an icon or cursor file, read straight from its bytes.
struct IconDirectory {
  unsigned type = 0;
  IconSet images;
  // Bytes 4 to 7 of each entry as two numbers. They are a hot spot only when type is 2; in an icon
  // the same bytes hold planes and bits.
  std::vector<std::pair<unsigned, unsigned>> hotspots;
};

// Walks the entries that the header counts and follows each one's offset to its image data. It
// does no bounds checks of its own, so b has to hold the complete file.
IconDirectory readIconDirectory(std::string_view b) {
  IconDirectory dir;
  dir.type = le16(b, 2);
  unsigned count = le16(b, 4);
  for (unsigned i = 0; i < count; ++i) {
    // The header takes 6 bytes and each entry 16, so the third entry (i = 2) starts at byte 38.
    std::size_t e = 6 + 16 * i;
    // The side is stored in one byte, which cannot hold 256; the format writes 0 for it.
    int side = std::uint8_t(b[e]) == 0 ? 256 : std::uint8_t(b[e]);
    std::size_t offset = le32(b, e + 12);
    // An image stored as PNG has no DIB header to read a bit count from, so it is entered as 32
    // bits without looking further.
    bool png = b.substr(offset, 4) == "\x89PNG";
    // The bit count of a DIB image is in its own header; a cursor's directory
    // holds the hot spot where an icon's holds planes and bits.
    int bits = png ? 32 : int(le16(b, offset + 14));
    dir.images.insert({side, bits});
    dir.hotspots.push_back({le16(b, e + 4), le16(b, e + 6)});
  }
  return dir;
}

}  // namespace

TEST(AssetPictures, EveryPictureHasItsKindSizeAndImageSet) {
  for (const Picture& p : kPictures) {
    SCOPED_TRACE(p.name);
    std::string path = vellkit::getResource("", p.name);
    std::string_view bytes = vellkit::getAssetBytes(p.name);
    wxImage image;
    {
      // Keeps wx from reporting load problems through its log; the assertion below reports a
      // failure with the picture's name instead.
      wxLogNull quiet;
      ASSERT_TRUE(image.LoadFile(vellkit::toWx(path), wxBITMAP_TYPE_ANY));
    }
    if (p.kind != Kind::Ico) {  // an icon file loads its largest image by default
      EXPECT_EQ(image.GetWidth(), p.width);
      EXPECT_EQ(image.GetHeight(), p.height);
    }
    switch (p.kind) {
      case Kind::PngRgba:
      case Kind::PngRgb:
      case Kind::PngPalette: {
        ASSERT_EQ(bytes.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
        // The colour type follows the 8-byte signature, 4 bytes each of chunk length, chunk type,
        // width and height, and 1 byte of bit depth: 8 + 16 + 1 = 25.
        int colourType = std::uint8_t(bytes[25]);
        int expected = p.kind == Kind::PngRgba ? 6 : p.kind == Kind::PngRgb ? 2 : 3;
        EXPECT_EQ(colourType, expected);
        // Palette pictures must carry transparency too; wx may present it as alpha or as a mask,
        // so either will do. Only the plain RGB kind must have neither.
        EXPECT_EQ(image.HasAlpha() || image.HasMask(), p.kind != Kind::PngRgb);
        break;
      }
      case Kind::Bmp24:
        ASSERT_EQ(bytes.substr(0, 2), "BM");
        // The bit count is 14 bytes into the info header, which itself follows a 14-byte file
        // header.
        EXPECT_EQ(le16(bytes, 28), 24u);
        break;
      case Kind::Ico: {
        IconDirectory dir = readIconDirectory(bytes);
        EXPECT_EQ(dir.type, 1u);
        IconSet expected = std::string(p.name) == "KSRDownloader.ico" ? withTwentyFour(kIconSet9) : kIconSet9;
        EXPECT_EQ(dir.images, expected);
        // Every image of the file decodes at its size, the 256-pixel PNG one
        // included; frames pick the 16x16 one.
        int count = wxImage::GetImageCount(vellkit::toWx(path), wxBITMAP_TYPE_ICO);
        EXPECT_EQ(count, int(expected.size()));
        // Multisets, because sides repeat across colour depths: the nine-image set holds 16 three
        // times, 32 three times, 48 twice and 256 once. Plain sets would miss a lost duplicate.
        std::multiset<int> decoded, sides;
        for (const auto& [side, bits] : expected) sides.insert(side);
        for (int i = 0; i < count; ++i) {
          wxImage one;
          wxLogNull quiet;
          EXPECT_TRUE(one.LoadFile(vellkit::toWx(path), wxBITMAP_TYPE_ICO, i)) << "image " << i;
          // Only the width is collected below, so the image must be square for that to stand for
          // its side.
          EXPECT_EQ(one.GetWidth(), one.GetHeight());
          decoded.insert(one.GetWidth());
        }
        EXPECT_EQ(decoded, sides);
        EXPECT_TRUE(decoded.count(p.width));
        break;
      }
      case Kind::Cur: {
        IconDirectory dir = readIconDirectory(bytes);
        EXPECT_EQ(dir.type, 2u);
        ASSERT_EQ(dir.hotspots.size(), 1u);
        // The middle of the 32x32 cursor. It is checked in the file's bytes here and then in the
        // options wxImage sets on loading, so a loader that drops the hot spot is noticed as well.
        EXPECT_EQ(dir.hotspots[0], (std::pair<unsigned, unsigned>(16, 16)));
        EXPECT_EQ(image.GetOptionInt(wxIMAGE_OPTION_CUR_HOTSPOT_X), 16);
        EXPECT_EQ(image.GetOptionInt(wxIMAGE_OPTION_CUR_HOTSPOT_Y), 16);
        break;
      }
    }
  }
}

// Compares the names in both directions: an embedded picture without a row fails, and so does a
// row without a picture. The SQL scripts share the asset table and are left out by their
// extension.
TEST(AssetPictures, TheTableCoversEveryPictureCarried) {
  std::set<std::string> listed, carried;
  for (const Picture& p : kPictures) listed.insert(p.name);
  for (std::size_t i = 0; i < orvath::assets::kEmbeddedAssetCount; ++i) {
    std::string name = orvath::assets::kEmbeddedAssets[i].name;
    if (!name.ends_with(".sql")) carried.insert(name);
  }
  EXPECT_EQ(carried, listed);
}

TEST(AssetPictures, CalendarBackgroundIsTheKeyColourAtEveryCorner) {
  wxImage image;
  ASSERT_TRUE(image.LoadFile(vellkit::toWx(vellkit::getResource("", "calendar.bmp")), wxBITMAP_TYPE_BMP));
  // Used for both x and y, which relies on the picture being square; at 16x16 the last index is
  // 15.
  const int last = image.GetWidth() - 1;
  for (auto [x, y] : {std::pair{0, 0}, {last, 0}, {0, last}, {last, last}}) {
    EXPECT_EQ(image.GetRed(x, y), image.GetRed(0, 0));
    EXPECT_EQ(image.GetGreen(x, y), image.GetGreen(0, 0));
    EXPECT_EQ(image.GetBlue(x, y), image.GetBlue(0, 0));
  }
  // ... and the calendar itself is drawn in other colours.
  EXPECT_NE(image.GetRed(8, 8) * 65536 + image.GetGreen(8, 8) * 256 + image.GetBlue(8, 8),
            image.GetRed(0, 0) * 65536 + image.GetGreen(0, 0) * 256 + image.GetBlue(0, 0));
}
