#pragma once
// A PNG file read back by an independent decoder (ImageMagick's convert), as RGB
// pixels, so the tests never judge a picture with the code that wrote it.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/Shell.h"

namespace testsupport {

struct Ppm {
  int width = 0, height = 0;
  std::string pixels;
  unsigned rgb(int x, int y) const {
    std::size_t i = 3 * (static_cast<std::size_t>(y) * width + x);
    auto b = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(pixels[i + k])); };
    return (b(0) << 16) | (b(1) << 8) | b(2);
  }
};

inline Ppm decodePng(const std::string& png) {
  auto r = runCommand("convert " + shellQuote(png) + " ppm:-");
  Ppm p;
  std::istringstream in(r.output);
  std::string magic;
  int maxval = 0;
  in >> magic >> p.width >> p.height >> maxval;
  in.get();
  p.pixels.assign(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(magic, "P6");
  EXPECT_EQ(p.pixels.size(), static_cast<std::size_t>(3 * p.width * p.height));
  return p;
}

}  // namespace testsupport
