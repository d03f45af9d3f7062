/*
 * Turns marker centres in whole pixels into concrete shapes and hands them to the target's batch
 * calls. The two geometry helpers compute boxes and triangles, and the default marker drawing
 * gathers one shape per centre before making a single batch call with the pen and brush already
 * set.
 */
#include "toolkit/plot/PlotDC.h"

#include <cmath>

namespace vellkit::plot {

// The size is truncated while the corner is floored: centre (10, 10) with s = 1.5 gives f = 7.5,
// corner (6, 6) and sides of 7.
IntRect markerSquare(IntPoint c, double s) {
  double f = 5 * s;
  return IntRect{static_cast<int>(std::floor(c.x - f / 2)), static_cast<int>(std::floor(c.y - f / 2)),
                 static_cast<int>(f), static_cast<int>(f)};
}

std::array<IntPoint, 3> markerTriangle(IntPoint c, double s, bool down) {
  double sign = down ? -1 : 1;
  // Floor rounds the same way on both sides of zero, where a plain cast would shift corners at
  // negative pixels.
  auto at = [&](double dx, double dy) {
    return IntPoint{static_cast<int>(std::floor(c.x + dx)), static_cast<int>(std::floor(c.y + dy))};
  };
  // Pixel y grows downward, so a positive sign puts the base below the centre: (10, 10) with s = 1
  // gives (7, 11), (12, 11) and apex (10, 7).
  return {at(-2.5 * s, sign * 1.44 * s), at(2.5 * s, sign * 1.44 * s), at(0, -sign * 2.88 * s)};
}

void PlotDC::DrawMarkers(MarkerShape shape, double s, const std::vector<IntPoint>& centres) {
  switch (shape) {
    case MarkerShape::circle:
    case MarkerShape::square: {
      std::vector<IntRect> boxes;
      boxes.reserve(centres.size());
      for (IntPoint c : centres) boxes.push_back(markerSquare(c, s));
      if (shape == MarkerShape::circle)
        DrawEllipseList(boxes);
      else
        DrawRectangleList(boxes);
      break;
    }
    case MarkerShape::dot:
      DrawPointList(centres);
      break;
    case MarkerShape::triangle:
    case MarkerShape::triangle_down: {
      std::vector<std::array<IntPoint, 3>> tris;
      tris.reserve(centres.size());
      for (IntPoint c : centres) tris.push_back(markerTriangle(c, s, shape == MarkerShape::triangle_down));
      DrawPolygonList(tris);
      break;
    }
    case MarkerShape::cross:
    case MarkerShape::plus: {
      std::vector<std::array<IntPoint, 2>> segs;
      // Each cross or plus needs two strokes.
      segs.reserve(2 * centres.size());
      const double h = 2.5 * s;
      auto at = [](double x, double y) {
        return IntPoint{static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))};
      };
      for (IntPoint c : centres) {
        if (shape == MarkerShape::cross) {
          segs.push_back({at(c.x - h, c.y - h), at(c.x + h, c.y + h)});
          segs.push_back({at(c.x - h, c.y + h), at(c.x + h, c.y - h)});
        } else {
          segs.push_back({at(c.x - h, c.y), at(c.x + h, c.y)});
          segs.push_back({at(c.x, c.y - h), at(c.x, c.y + h)});
        }
      }
      DrawSegmentList(segs);
      break;
    }
  }
}

}  // namespace vellkit::plot
