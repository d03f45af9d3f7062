/*
 * Supplies the choice tables for plot styling: colour names with their translations, marker names
 * with their glyphs, and line sizes as text. The colour functions walk colorChoices() and
 * translate anew on each call, while the marker and size tables are built once and returned by
 * reference.
 */
#include "toolkit/locale/Translate.h"
#include "toolkit/plot/PlotCanvasCore.h"

namespace vellkit::plot {

namespace {
/// The translation of a short name, its reverse recorded.
std::string translated(const std::string& english) { return _(english, true, true); }
}  // namespace

std::vector<std::string> localizedColorList() {
  std::vector<std::string> out;
  for (const std::string& c : colorChoices()) out.push_back(translated(c));
  return out;
}

// When two colours translate to the same text, emplace keeps the first in colorChoices() order and
// the later one has no entry.
std::map<std::string, std::string> colorMap() {
  std::map<std::string, std::string> out;
  for (const std::string& c : colorChoices()) out.emplace(translated(c), c);
  return out;
}

std::map<std::string, std::string> ReverseColorMap() {
  std::map<std::string, std::string> out;
  for (const std::string& c : colorChoices()) out.emplace(c, translated(c));
  return out;
}

// A vector of pairs keeps this order, where a map would sort by name.
const std::vector<std::pair<std::string, std::string>>& dataMarkerMap() {
  static const std::vector<std::pair<std::string, std::string>> markers{
      {"None", ""},
      {"Circle", "\u25CF"},
      {"Square", "\u25A0"},
      {"Diamond", "\u2666"},
      {"Cross", "\u2020"},
      {"Plus", "+"},
      {"Triangle Up", "\u25B2"},
      {"Triangle Down", "\u25BC"},
      {"Triangle Left", "\u25C4"},
      {"Triangle Right", "\u25BA"},
  };
  return markers;
}

const std::vector<std::string>& traceSizes() {
  static const std::vector<std::string> sizes{"1", "2", "3", "4", "5", "6"};
  return sizes;
}

}  // namespace vellkit::plot
