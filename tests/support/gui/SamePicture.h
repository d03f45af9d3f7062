#pragma once
// Two pictures compared as a user's eye would need them equal: the same size,
// colours, opacity and mask. A difference names its first pixel rather than
// printing the pictures.
#include <algorithm>
#include <cstddef>

#include <gtest/gtest.h>
#include <wx/image.h>

namespace testsupport {

inline void expectSamePicture(const wxImage& a, const wxImage& b) {
  ASSERT_EQ(a.GetSize(), b.GetSize());
  ASSERT_EQ(a.HasAlpha(), b.HasAlpha());
  EXPECT_EQ(a.HasMask(), b.HasMask());
  const std::size_t pixels = static_cast<std::size_t>(a.GetWidth()) * static_cast<std::size_t>(a.GetHeight());
  auto expectSamePlane = [&](const unsigned char* p, const unsigned char* q, std::size_t perPixel, const char* what) {
    const std::size_t n = pixels * perPixel;
    const std::size_t at = static_cast<std::size_t>(std::mismatch(p, p + n, q).first - p);
    if (at == n) return;
    const std::size_t pixel = at / perPixel;
    ADD_FAILURE() << what << " differ first at (" << pixel % a.GetWidth() << ", " << pixel / a.GetWidth() << "): "
                  << int{p[at]} << " against " << int{q[at]};
  };
  expectSamePlane(a.GetData(), b.GetData(), 3, "colours");
  if (a.HasAlpha()) expectSamePlane(a.GetAlpha(), b.GetAlpha(), 1, "opacities");
}

}  // namespace testsupport
