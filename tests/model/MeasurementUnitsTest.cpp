// The analyser's measurement kinds, table vocabulary and number formats.
#include "model/MeasurementUnits.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "toolkit/locale/RegionalFormats.h"

using namespace orvath::MeasurementUnits;

// The number of places comes from the characters between the first and second dot, so "x.xx.x"
// gives two. With no dot the format is "%d", while a dot with nothing after it gives "%.0f". A
// leading percent sign changes nothing.
TEST(MeasurementUnits, PrecisionPatternsGiveTheirFormats) {
  const struct {
    const char* prec;
    const char* format;
  } cases[] = {
      {"x.xxxx", "%.4f"}, {"%x.x", "%.1f"}, {"%x.xxx", "%.3f"}, {"x", "%d"},
      {"x.", "%.0f"},     {"x.xx.x", "%.2f"}, {"", "%d"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatFromPrec(c.prec), c.format) << c.prec;
}

// The output id is the index into enumTypes(), so reordering the kinds would change the format
// each id gets. Ids outside 0 to 5 throw, including negative ones.
TEST(MeasurementUnits, KindsCarryTheirFormatsByOutputId) {
  const char* expected[] = {"%.4f", "%.4f", "%.1f", "%.2f", "%.2f", "%.3f"};
  ASSERT_EQ(enumTypes().size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(precFormat(i), expected[i]) << i;
    EXPECT_EQ(enumTypes()[static_cast<std::size_t>(i)].graphType, "points");
  }
  EXPECT_THROW(precFormat(6), std::out_of_range);
  EXPECT_THROW(precFormat(-1), std::out_of_range);
}

// Matching respects case and spacing, and an unknown description quietly gets "%.2f". "% dm/dt" is
// a kind with three places, but "%dm/dt" without the space falls back to two.
TEST(MeasurementUnits, FormatFromDescriptionMatchesExactly) {
  const struct {
    const char* description;
    const char* format;
  } cases[] = {
      {"Weight", "%.2f"},         // the axis name matches no kind
      {"Weight (mg)", "%.1f"},    {"% dm/dt", "%.3f"},
      {"%dm/dt", "%.2f"},         // the label spelling is not a kind
      {"water activity", "%.2f"}, {"Water Activity", "%.4f"},
  };
  for (const auto& c : cases) EXPECT_EQ(getFormatFromDescription(c.description), c.format) << c.description;
}

TEST(MeasurementUnits, TablesKeepTheirExactTexts) {
  ASSERT_EQ(labels().size(), 17u);
  EXPECT_EQ(labels()[0], "");
  // The literal is split because a hex escape takes in every hex digit that follows, and C is one.
  EXPECT_EQ(labels()[9], "Temp (\xC2\xB0" "C)");
  EXPECT_EQ(labels()[16], "%dm/dt");

  ASSERT_EQ(columnInfo().size(), 16u);
  EXPECT_EQ(columnInfo()[1].label, "Date/Time");
  EXPECT_EQ(columnInfo()[1].type, "date");
  EXPECT_EQ(columnInfo()[1].cellFmt, vellkit::getLocaleFormat());
  EXPECT_DOUBLE_EQ(columnInfo()[1].size, 20.86);
  EXPECT_EQ(columnInfo()[7].label, "% Moisture\nContent\n(d.b)");
  // The quotes make the percent sign plain text. Unquoted, a spreadsheet format would multiply the
  // value by 100.
  EXPECT_EQ(columnInfo()[7].cellFmt, "0.00\"%\"");
  EXPECT_EQ(columnInfo()[8].cellFmt, "0.00\"\xC2\xB0\"");
  EXPECT_EQ(columnInfo()[14].size, 12.43);
  EXPECT_EQ(columnInfo()[15].label, "% dm/dt");
  EXPECT_EQ(columnInfo()[15].cellFmt, "0.000\"%\"");
  EXPECT_EQ(columnInfo()[15].format, "%.3f");
  // A column may have no cell format at all, which is different from an empty one.
  EXPECT_EQ(columnInfo()[9].cellFmt, std::nullopt);

  EXPECT_EQ(axisList().size(), 6u);
  EXPECT_EQ(axisList()[2], "Weight");
}

TEST(MeasurementUnits, DataTypeDefaultsAndLogText) {
  const DataType plain("TEMP");
  EXPECT_EQ(plain.units, "???");
  EXPECT_EQ(plain.prec, "x.xx");
  EXPECT_EQ(plain.scanName, "Unknown");  // falls back to the short unit name
  EXPECT_EQ(plain.optName, "");          // falls back to the description
  EXPECT_EQ(plain.displayRange.first, 0.0);
  // The default display range starts at 0 and has no upper value.
  EXPECT_FALSE(plain.displayRange.second);

  const DataType temp("TEMP", "Temp (\xC2\xB0" "C)", "x", "\xC2\xB0" "C", "x.x", 3, " \xC2\xB0" "C");
  EXPECT_EQ(temp.scanName, " \xC2\xB0" "C");
  EXPECT_EQ(temp.optName, temp.description);
  // The log text writes the degree sign as the escape \xb0, not as its two UTF-8 bytes. The double
  // space after "usn:" and "scanName:" comes from the short unit name, which itself begins with a
  // space.
  EXPECT_EQ(temp.text(),
            "name: TEMP, description: Temp (\\xb0C), greek: x, units: \\xb0C, prec: x.x, "
            "usn:  \\xb0C, scanName:  \\xb0C, graphType: trace, optName: Temp (\\xb0C)");
}

TEST(MeasurementUnitsOrvath, KindsAndGridWidths) {
  namespace mo = orvath::MeasurementUnitsOrvath;
  // A separate set of five kinds from the six above, though formatFromPrec reads their precision
  // patterns in the same way.
  const auto& kinds = mo::enumTypes();
  ASSERT_EQ(kinds.size(), 5u);
  const char* names[] = {"WATERACT", "MPASCALS", "PERMC", "TEMPC", "USERDEF"};
  const char* formats[] = {"%.4f", "%.4f", "%.4f", "%.2f", "%.4f"};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(kinds[i].name, names[i]);
    EXPECT_EQ(formatFromPrec(kinds[i].prec), formats[i]) << names[i];
  }
  EXPECT_EQ(kinds[1].description, "Water Potential (MPa)");
  EXPECT_EQ(kinds[3].unicodeShortName, "\xC2\xB0" "C");

  const struct {
    double width;
    // Width 0 still gives 10 pixels, a fixed margin. The other rows fit about 8.15 pixels per
    // unit: 10.86 * 8.15 is 88.5, plus 10 rounds to 99.
    int px;
  } widths[] = {{20.86, 180}, {10.8, 98}, {10.86, 99}, {0.0, 10}};
  for (const auto& w : widths) EXPECT_EQ(mo::gridColumnPx(w.width), w.px) << w.width;
  EXPECT_EQ(mo::kMarkerColumnPx, 20);
  // Converting to pixels and back must return the same width, or repeated conversions would make
  // columns drift.
  EXPECT_DOUBLE_EQ(mo::PxWidthToXL(mo::XLWidthToPx(10.86)), 10.86);
  EXPECT_DOUBLE_EQ(mo::PxWidthToXL(100), 12.27);
}
