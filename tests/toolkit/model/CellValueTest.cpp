/*
 * Pins down how a cell's storage class decides its text form, its numeric readings and its
 * equality, and how an ordered name-to-cell dictionary handles replacement, removal and
 * comparison. The dictionary tests build on the cell rules, because two rows with equal numbers in
 * different classes must not compare equal.
 */
#include "toolkit/model/CellValue.h"

#include <gtest/gtest.h>

using namespace vellkit;

TEST(CellValue, StorageClassesStayApart) {
  struct Case {
    CellValue v;
    const char* cls;
    std::string text;
  } cases[] = {
      {CellNull{}, "null", ""},
      {std::int64_t{1234}, "integer", "1234"},
      {600.0, "real", "600.0"},
      {std::string("1234"), "text", "1234"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(storageClassName(c.v), c.cls);
    EXPECT_EQ(cellToText(c.v), c.text) << c.cls;
  }
  // Both sides print as "1234", so comparing their text could not tell them apart; the storage
  // class has to take part.
  EXPECT_NE(CellValue(std::int64_t{1234}), CellValue(std::string("1234")));
  EXPECT_NE(CellValue(std::int64_t{1}), CellValue(1.0));
}

TEST(CellValue, NumericReadings) {
  EXPECT_EQ(cellAsInteger(std::int64_t{-5}), -5);
  EXPECT_EQ(cellAsInteger(3.0), 3);
  EXPECT_EQ(cellAsInteger(3.5), std::nullopt);
  // The value is whole, but int64 ends near 9.22e18, so a plain cast would be undefined behaviour.
  EXPECT_EQ(cellAsInteger(9.3e18), std::nullopt) << "beyond int64";
  EXPECT_EQ(cellAsInteger(std::string(" 42 ")), 42);
  // Text must itself be written as an integer: "1.0" is refused although the real 3.0 reads as 3.
  EXPECT_EQ(cellAsInteger(std::string("1.0")), std::nullopt);
  EXPECT_EQ(cellAsInteger(CellNull{}), std::nullopt);
  EXPECT_EQ(cellAsReal(std::int64_t{2}), 2.0);
  EXPECT_EQ(cellAsReal(std::string("0.25")), 0.25);
  EXPECT_EQ(cellAsReal(std::string("0,25")), std::nullopt);
  EXPECT_EQ(cellAsReal(CellNull{}), std::nullopt);
}

TEST(EntryDict, KeepsInsertionOrderAndReplacesInPlace) {
  EntryDict d{{"Date Time", std::int64_t{364037819}}, {"Device", std::string("SN1")}};
  d.set("Water Activity", 0.5);
  d.set("Device", std::string("SN2"));
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"Date Time", "Device", "Water Activity"}));
  EXPECT_EQ(d.at("Device"), CellValue(std::string("SN2")));
  EXPECT_EQ(d.find("device"), nullptr) << "names are exact";
  EXPECT_THROW(d.at("Missing"), std::out_of_range);
  EXPECT_TRUE(d.erase("Date Time"));
  EXPECT_FALSE(d.erase("Date Time"));
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"Device", "Water Activity"}));
  // Erasing gave up the old first place, whereas replacing Device kept its second one.
  d.set("Date Time", CellNull{});
  EXPECT_EQ(d.keys().back(), "Date Time") << "a column added again goes to the end";
}

TEST(EntryDict, EqualityCountsOrderAndStorageClass) {
  EntryDict a{{"x", std::int64_t{1}}, {"y", std::string("a")}};
  EntryDict b{{"y", std::string("a")}, {"x", std::int64_t{1}}};
  EntryDict c{{"x", 1.0}, {"y", std::string("a")}};
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(a, (EntryDict{{"x", std::int64_t{1}}, {"y", std::string("a")}}));
}
