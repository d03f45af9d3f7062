/*
 * Checks how comma-separated record lines are decoded into records, device events and the id of
 * the last line. The helpers build expected records and events by hand, and table-driven tests
 * compare them with what processDump_p11 returns, or check the DumpDecodeError it throws. The
 * tests of processDump then use processDump_p11 as their reference and replace just the columns
 * that differ, so they depend on the earlier tests holding. The tests share no mutable state, so
 * their order does not matter.
 */
#include "model/RecordDump.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace orvath;
using vellkit::CellNull;
using vellkit::CellValue;
using vellkit::EntryDict;

namespace {

// Passed to every decode call below. It is expected back in the "Device" column of a record and as
// the first member of each device event, since the lines themselves carry no device name.
const char* const kDevice = "SN-0042";

// Makes a std::string from a literal, so that cells are built from string values and not from
// character pointers.
std::string text(const char* s) { return s; }

/// The record a line gives, with the keys in their fixed order.
EntryDict record(std::int64_t time, CellValue aw, CellValue wp, CellValue temp, CellValue testTime,
                 const char* user, const char* type, const char* sensor, const char* mode,
                 const char* event, const char* annotation = "", const char* mc = "",
                 const char* model = "") {
  // The degree sign is written as its two UTF-8 bytes, and the literal is split before "C" because
  // C is a hex digit and would otherwise be read as part of the \xB0 escape.
  return EntryDict{{"Date Time", time},
                   {"Device", text(kDevice)},
                   {"Water Activity", aw},
                   {"Water Potential", wp},
                   {"\xC2\xB0" "C", temp},
                   {"Test Time", testTime},
                   {"User", text(user)},
                   {"Type", text(type)},
                   {"Sensor", text(sensor)},
                   {"Mode", text(mode)},
                   {"Event", text(event)},
                   {"Annotation", text(annotation)},
                   {"% M.C.", text(mc)},
                   {"Model", text(model)}};
}

// Takes the old value first, as a calibration line does (field 4 before, field 7 after), but
// DeviceEvent stores the new value first, so the two swap places in the initializer. The time
// stays the text of field 1.
DeviceEvent calibration(const char* time, const char* oldVal, const char* newVal) {
  return {kDevice, time, newVal, oldVal, "DEVICE USER", "Device Calibration"};
}

// The model name travels in the new-value slot and the old value is empty. The type and creation
// time are folded into the one extra text.
DeviceEvent modelEvent(const char* time, const char* name, const std::string& extra) {
  return {kDevice, time, name, "", "DEVICE USER", extra};
}

}  // namespace

// Expected water potentials follow 8.3143 * (t + 273) / 18 * ln(aw), with 273 and not 273.15. For
// 25.0 and 0.5 that is 8.3143 * 298 / 18 * -0.6931, about -95.41. Field 3 is a sum of flags: 3 is
// 1 + 2, giving "Capacitance" and "Continuous", while 66 is 64 + 2, giving "Continuous" with the
// out-of-range event name.
TEST(RecordDump, EachKindOfLineDecodesToItsRecordAndEvents) {
  const CellValue empty = text("");
  // Each line is paired with everything it must produce. An empty list is an assertion too: a data
  // line without model fields must report no event at all.
  struct Case {
    const char* line;
    EntryDict entry;
    std::vector<DeviceEvent> calibrations;
    std::vector<DeviceEvent> models;
  } cases[] = {
      // Calibration: the value after calibration is the record's water activity.
      {"12,365012345,,4,0.501,25.0,5,0.500",
       record(365012345, text("0.500"), -95.41022298845594, text("25.0"), text("5"), "Admin",
              "Calibration", "Dew Pt.", "Single", "None"),
       {calibration("365012345", "0.501", "0.500")},
       {}},
      // Calibration that is also flagged as an event (4 + 8).
      {"13,1000,Ann,12,0.760,20.0,7,0.753",
       record(1000, text("0.753"), 8.3143 * 293.0 / 18.0 * std::log(0.753), text("20.0"), text("7"),
              "Ann", "Calibration", "Dew Pt.", "Single", "Event"),
       {calibration("1000", "0.760", "0.753")},
       {}},
      // Event records read nothing after field 3, whatever is there.
      {"14,2000,bob,8",
       record(2000, empty, empty, CellNull{}, empty, "bob", "Event", "Dew Pt.", "Single", "None"),
       {},
       {}},
      {"15,2001,,40,0.1,2,3,4,5,6,7",
       record(2001, empty, empty, CellNull{}, empty, "Admin", "Event", "Dew Pt.", "Single",
              "BelowRange_aw"),
       {},
       {}},
      // Data lines of 8 fields: values stay the text received.
      {"16,3000,Ann,0,0.900,25,300,first sample",
       record(3000, text("0.900"), -14.502649040527322, text("25"), text("300"), "Ann", "Data",
              "Dew Pt.", "Single", "None", "first sample"),
       {},
       {}},
      {"17,3001,,1025,0.5,25.0,60,",
       record(3001, text("0.5"), -95.41022298845594, text("25.0"), text("60"), "Admin", "Data",
              "TDL", "Single", "None"),
       {},
       {}},
      {"18,3002,,3,0.5,25.0,60, spaced  ",
       record(3002, text("0.5"), -95.41022298845594, text("25.0"), text("60"), "Admin", "Data",
              "Capacitance", "Continuous", "None", " spaced  "),
       {},
       {}},
      {"19,3003,,66,1.000,80.0,60,x",
       record(3003, text("1.000"), 0.0, text("80.0"), text("60"), "Admin", "Data", "Dew Pt.",
              "Continuous", "OutOfRange_tmp_or_aw", "x"),
       {},
       {}},
      // No finite water potential: empty text, the water activity kept as received.
      {"20,3004,,0,0.000,25.0,60,",
       record(3004, text("0.000"), empty, text("25.0"), text("60"), "Admin", "Data", "Dew Pt.",
              "Single", "None"),
       {},
       {}},
      {"21,3005,,0,,25.0,60,",
       record(3005, empty, empty, text("25.0"), text("60"), "Admin", "Data", "Dew Pt.", "Single",
              "None"),
       {},
       {}},
      {"22,3006,,0,0.5,--,60,",
       record(3006, text("0.5"), empty, text("--"), text("60"), "Admin", "Data", "Dew Pt.",
              "Single", "None"),
       {},
       {}},
      // Data lines with the model fields; coefficients after field 11 are not read.
      {"23,4000,u,0,0.5,25.0,60,ann,12.3,Wheat,365012345,1",
       record(4000, text("0.5"), -95.41022298845594, text("25.0"), text("60"), "u", "Data",
              "Dew Pt.", "Single", "None", "ann", "12.3", "Wheat"),
       {},
       {modelEvent("4000", "Wheat", "Model Type:BET  -  Model Created:2011-Jul-26 16:19:05")}},
      {"24,4001,u,0,0.5,25.0,60,,7.1,Corn,0,0,1.5,2.5,-3e-2",
       record(4001, text("0.5"), -95.41022298845594, text("25.0"), text("60"), "u", "Data",
              "Dew Pt.", "Single", "None", "", "7.1", "Corn"),
       {},
       {modelEvent("4001", "Corn", "Model Type:GAB  -  Model Created:2000-Jan-01 00:00:00")}},
      // Non-ASCII text from the device passes through unchanged.
      {"29,4006,J\xC3\xBCrgen,0,0.5,25.0,60,r\xC3\xA9sum\xC3\xA9",
       record(4006, text("0.5"), -95.41022298845594, text("25.0"), text("60"), "J\xC3\xBCrgen",
              "Data", "Dew Pt.", "Single", "None", "r\xC3\xA9sum\xC3\xA9"),
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Each line is decoded as a dump of its own, so the handling of repeated times cannot
    // influence these cases.
    const DumpDecodeResult r = processDump_p11({c.line}, kDevice);
    // Fatal on purpose, because the next check indexes the first entry.
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0], c.entry);
    EXPECT_EQ(r.extra.cal_times, c.calibrations);
    EXPECT_EQ(r.extra.model_data, c.models);
    // The expected id is the raw text before the first comma, so "12,365012345,..." must give
    // "12".
    const std::string line = c.line;
    EXPECT_EQ(r.lastId, line.substr(0, line.find(',')));
  }
}

// A negative index has 3 added to it: -1 becomes 2 and names "DLP", -3 becomes 0 and names "GAB".
// The accepted range is therefore -3 to 2, and the values just outside it, 3 and -4, are among the
// malformed lines further down.
TEST(RecordDump, ModelTypeIndexCountsFromTheEndWhenNegative) {
  struct Case {
    int index;
    const char* name;
  } cases[] = {{0, "GAB"}, {1, "BET"}, {2, "DLP"}, {-1, "DLP"}, {-2, "BET"}, {-3, "GAB"}};
  for (const auto& c : cases) {
    // The index is appended as field 11. Field 10 holds 86399, one second short of a day, and
    // times count in seconds from the start of 2000, hence 23:59:59 on the first of January.
    const DumpDecodeResult r = processDump_p11(
        {"26,4003,u,0,0.5,25.0,60,,,M,86399," + std::to_string(c.index)}, kDevice);
    ASSERT_EQ(r.extra.model_data.size(), 1u) << c.index;
    EXPECT_EQ(r.extra.model_data[0].extra,
              std::string("Model Type:") + c.name + "  -  Model Created:2000-Jan-01 23:59:59");
    EXPECT_EQ(r.extra.model_data[0].new_val, "M");
  }
}

TEST(RecordDump, EmptyDumpGivesNothing) {
  const DumpDecodeResult r = processDump_p11({}, kDevice);
  EXPECT_TRUE(r.entries.empty());
  // With no lines there is no id, which is reported as an absent optional and not as an empty
  // string.
  EXPECT_FALSE(r.lastId.has_value());
  EXPECT_TRUE(r.extra.cal_times.empty());
  EXPECT_TRUE(r.extra.model_data.empty());
}

TEST(RecordDump, RepeatedTimeKeepsTheFirstRecordAndItsEventsStay) {
  const DumpDecodeResult r = processDump_p11(
      {
          "30,5000,Ann,0,0.400,25.0,60,first",
          "31,5001,Ann,0,0.410,25.0,60,other",
          "32,5000,Ann,4,0.420,25.0,60,0.430",
      },
      kDevice);
  // The survivors keep the order of the dump, so time 5000 comes first and 5001 second.
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[0].at("Annotation"), CellValue(text("first")));
  EXPECT_EQ(r.entries[1].at("Date Time"), CellValue(std::int64_t{5001}));
  EXPECT_EQ(r.lastId, "32");
  // The dropped calibration line still reports its calibration for time 5000.
  EXPECT_EQ(r.extra.cal_times,
            std::vector<DeviceEvent>{calibration("5000", "0.420", "0.430")});
}

// One bad line makes the call throw, so the caller gets no partial result even when the lines
// around it are good.
TEST(RecordDump, AMalformedLineFailsTheWholeDump) {
  // The note alone is as long as the limit, so the 20 characters put before it in the table push
  // the line past it.
  const std::string longNote(kMaxRecordLineLength, 'n');
  // The line is a std::string because one case contains a zero byte, which would cut a plain C
  // string short; the explicit length 23 keeps it. The reason is just a fragment to search for.
  // Note that a time too big for 64 bits counts as "not a whole number", while 9223372036854775807
  // still fits and fails the range check instead.
  struct Case {
    std::string line;
    const char* reason;
  } cases[] = {
      {"", "the line is empty"},
      {"40", "has 1 fields, fewer than four"},
      {"40,6000", "has 2 fields, fewer than four"},
      {"40,6000,", "has 3 fields, fewer than four"},
      {"40,6000,,", "the record type (field 3) is not a whole number"},
      {"4x,6000,,0,0.5,25,5,a", "the record id (field 0) is not a whole number"},
      {"40,60a0,,0,0.5,25,5,a", "the time (field 1) is not a whole number"},
      {"40,6000.0,,0,0.5,25,5,a", "the time (field 1) is not a whole number"},
      {"40,99999999999999999999,,0,0.5,25,5,a", "the time (field 1) is not a whole number"},
      {"40,9223372036854775807,,0,0.5,25,5,a", "the time (field 1) 9223372036854775807 lies outside"},
      {"40,-946684801,,0,0.5,25,5,a", "the time (field 1) -946684801 lies outside"},
      {"40,6000,,zz,0.5,25,5,a", "the record type (field 3) is not a whole number"},
      {"40,6000,,,0.5,25,5,a", "the record type (field 3) is not a whole number"},
      {"40,6000,,4,0.5,25,5", "a calibration line has 8 fields, this one has 7"},
      {"40,6000,,4,0.5,25,5,0.5,9", "a calibration line has 8 fields, this one has 9"},
      {"40,6000,,0", "a data line has 8 fields, or 12 and more; this one has 4"},
      {"40,6000,,0,0.5,25,5", "this one has 7"},
      {"40,6000,,0,0.5,25,5,a,1", "this one has 9"},
      {"40,6000,,0,0.5,25,5,a,1,M", "this one has 10"},
      {"40,6000,,0,0.5,25,5,a,1,M,0", "this one has 11"},
      {"40,6000,,0,0.5,25,5,a,1,M,abc,1", "the model creation time (field 10) is not a whole"},
      {"40,6000,,0,0.5,25,5,a,1,M,9223372036854775000,1",
       "the model creation time (field 10) 9223372036854775000 lies outside"},
      {"40,6000,,0,0.5,25,5,a,1,M,252455616000,1", "the model creation time (field 10) 252455616000 lies"},
      {"40,6000,,0,0.5,25,5,a,1,M,0,1.0", "the model type index (field 11) is not a whole"},
      {"40,6000,,0,0.5,25,5,a,1,M,0,3", "the model type index 3 is not 0, 1 or 2"},
      {"40,6000,,0,0.5,25,5,a,1,M,0,-4", "the model type index -4 is not 0, 1 or 2"},
      {"40,6000,,0,0.5,25,5,no\x07te", "the line holds a control character"},
      {"40,6000,Ann\r,0,0.5,25,5,a", "the line holds a control character"},
      {"\n40,6000,,0,0.5,25,5,a", "the line holds a control character"},
      {std::string("40,6000,,0,0.5,25,5,a\0b", 23), "the line holds a control character"},
      {"40,6000,,0,0.5,25,5," + longNote, "the line is longer than 4096 characters"},
  };
  for (const auto& c : cases) {
    // Cut to 60 characters so that the overlong case does not flood the test output.
    SCOPED_TRACE(c.line.substr(0, 60));
    try {
      // The bad line sits between two valid ones, which proves that the reported position is that
      // of the failing line and that it counts from one.
      processDump_p11({"38,5998,,0,0.5,25.0,60,before", c.line, "39,5999,,4,0.5,25.0,60,0.49"}, kDevice);
      // Reached when nothing was thrown. It does not end the test, so the remaining cases still
      // run.
      ADD_FAILURE() << "the dump decoded";
    } catch (const DumpDecodeError& e) {
      EXPECT_EQ(e.line().lineNumber, 2u);
      // The error keeps the line exactly as received, control characters included; they are made
      // visible in the message alone.
      EXPECT_EQ(e.line().line, c.line);
      EXPECT_NE(e.line().reason.find(c.reason), std::string::npos) << e.line().reason;
      // what() ends at the first zero byte, so for the line holding one this equality also needs
      // the message to have escaped it.
      EXPECT_EQ(std::string(e.what()), e.line().message());
    }
  }
  // The edges of the device times decode.
  const DumpDecodeResult edges = processDump_p11(
      {"1,-946684800,,0,0.5,25,5,a", "2,252455615999,,0,0.5,25,5,a,1,M,252455615999,0"}, kDevice);
  // The lower edge, -946684800, is the start of 1970 counted from 2000, and the upper edge is the
  // last second of 9999. One second beyond either is rejected in the table above. The second line
  // uses the upper edge both as record time and as model creation time.
  ASSERT_EQ(edges.entries.size(), 2u);
  EXPECT_EQ(edges.extra.model_data.at(0).extra, "Model Type:GAB  -  Model Created:9999-Dec-31 23:59:59");
}

TEST(RecordDump, ErrorMessageShowsPositionAndTextWithControlsVisible) {
  try {
    // The third line has too few fields as well, but the control character is the reason given, so
    // that check comes before the field count.
    processDump_p11({"1,10,,0,0.5,25,5,a", "2,11,,0,0.5,25,5,b", "3,x\r"}, kDevice);
    ADD_FAILURE() << "the dump decoded";
  } catch (const DumpDecodeError& e) {
    EXPECT_STREQ(e.what(),
                 "Record line 3 could not be decoded (the line holds a control character): "
                 "\"3,x\\x0D\"");
  }
}

TEST(RecordDump, LastIdIsTheIdOfTheLastLineAsReceived) {
  // In the last case the spaces around 7 do not stop the id from passing as a whole number, yet
  // they are kept in the returned text.
  struct Case {
    std::vector<std::string> dump;
    std::optional<std::string> lastId;
  } cases[] = {
      {{"5,100,,0,0.5,25,5,a", "6,101,,0,0.5,25,5,b"}, "6"},
      // A last line dropped for its repeated time still moves the next start past it.
      {{"5,100,,0,0.5,25,5,a", "6,100,,0,0.5,25,5,b"}, "6"},
      {{" 7 ,100,,0,0.5,25,5,a"}, " 7 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(processDump_p11(c.dump, kDevice).lastId, c.lastId) << c.dump.back();
  }
}

// The base edition decodes as the compliance edition except for the sensor, the
// event column and the device events.
TEST(RecordDumpBase, SensorFromBitOneEventFromBitEightAndNoDeviceEvents) {
  // Bit 1 alone picks the sensor and bit 8 alone the event. So 41 (32 + 8 + 1) gives "Capacitance"
  // and "Event", while 1090 (1024 + 64 + 2) has neither bit and gives "Dew Pt." and "None".
  struct Case {
    const char* line;
    const char* sensor;
    const char* event;
  } cases[] = {
      {"12,365012345,,4,0.501,25.0,5,0.500", "Dew Pt.", "None"},  // calibration
      {"13,1000,Ann,12,0.760,20.0,7,0.753", "Dew Pt.", "Event"},   // calibration flagged as event
      {"14,2000,bob,8", "Dew Pt.", "Event"},
      {"15,2001,,41,0.1,2,3,4,5,6,7", "Capacitance", "Event"},  // no event name from the higher bits
      {"17,3001,,1025,0.5,25.0,60,", "Capacitance", "None"},    // no "TDL"
      {"19,3003,,1090,1.000,80.0,60,x", "Dew Pt.", "None"},
      {"23,4000,u,0,0.5,25.0,60,ann,12.3,Wheat,365012345,1", "Dew Pt.", "None"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Starts from the other decoder's record and overwrites two columns, so the remaining ones
    // must match between both decoders without being listed again.
    EntryDict expected = processDump_p11({c.line}, kDevice).entries.at(0);
    expected.set("Sensor", text(c.sensor));
    expected.set("Event", text(c.event));
    const DumpDecodeResult r = processDump({c.line}, kDevice);
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0], expected);
    // A default-constructed value stands for no events, and it is expected even for the
    // calibration lines and the line with model fields.
    EXPECT_EQ(r.extra, ExtraImportedData{});
    const std::string line = c.line;
    EXPECT_EQ(r.lastId, line.substr(0, line.find(',')));
  }
}

// All three lines share time 5000, and here none is dropped, unlike with processDump_p11.
TEST(RecordDumpBase, EveryLineIsKeptAndModelFieldsAreStillChecked) {
  const DumpDecodeResult r = processDump(
      {"30,5000,Ann,0,0.400,25.0,60,first", "31,5000,Ann,4,0.420,25.0,60,0.430", "32,5000,Ann,0,0.4,25.0,60,"},
      kDevice);
  ASSERT_EQ(r.entries.size(), 3u);
  // The middle record is the calibration line, which shows that the repeated times are kept in
  // dump order.
  EXPECT_EQ(r.entries[1].at("Type"), CellValue(text("Calibration")));
  EXPECT_EQ(r.lastId, "32");
  EXPECT_EQ(r.extra, ExtraImportedData{});

  // The first two have a bad type index and a bad creation time. They must fail although this
  // decoder reports no model events, so skipping those fields as unused would break this test. The
  // third has a bad record time.
  for (const char* bad : {"26,4003,u,0,0.5,25.0,60,,,M,86399,3", "26,4003,u,0,0.5,25.0,60,,,M,soon,1",
                          "26,x,u,0,0.5,25.0,60,"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(processDump({"25,4002,u,0,0.5,25.0,60,", bad}, kDevice), DumpDecodeError);
  }
}
