// Premultiplied pixels over others, one at a time and in rows, against the
// rounding of cairo's compositing: every channel of `dst` scaled by
// (255 − alpha) / 255 to the nearest whole value, and `src` added.
#include "toolkit/plot/PixelOver.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

using namespace vellkit::plot;

namespace {

std::uint32_t pixel(unsigned a, unsigned r, unsigned g, unsigned b) { return a << 24 | r << 16 | g << 8 | b; }

}  // namespace

TEST(PixelOver, EveryAlphaChannelAndBackgroundBlendsToTheNearestValue) {
  // Every alpha, every premultiplied channel up to it and every background
  // value, in each channel's place, one pixel at a time; and the same pixels
  // seven in a row, four of them blended together, then two, and the last alone.
  int wrong = 0, rowWrong = 0;
  std::vector<std::uint32_t> src, dst;
  for (unsigned a = 0; a < 256; ++a)
    for (unsigned s = 0; s <= a; ++s)
      for (unsigned d = 0; d < 256; ++d) {
        const std::uint32_t sp = pixel(a, s, s / 2, a - s), dp = pixel(d, 255 - d, d, d / 3);
        auto blended = [a](unsigned source, unsigned background) { return source + (background * (255 - a) + 127) / 255; };
        if (over(sp, dp) != pixel(blended(a, d), blended(s, 255 - d), blended(s / 2, d), blended(a - s, d / 3))) ++wrong;
        src.push_back(sp);
        dst.push_back(dp);
        if (src.size() < 7) continue;
        std::vector<std::uint32_t> row = dst;
        overRow(src.data(), row.data(), 7);
        for (std::size_t i = 0; i < 7; ++i) rowWrong += row[i] != over(src[i], dst[i]);
        src.clear();
        dst.clear();
      }
  EXPECT_EQ(wrong, 0) << "pixels blended one at a time off the nearest value";
  EXPECT_EQ(rowWrong, 0) << "pixels of a row blended otherwise than one at a time";
}
