/*
 * Turns the text lines of a device download into records and device events, all or nothing. Each
 * line is split at commas, then decodeLine checks it and builds its record; decodeDump gathers the
 * results in line order and turns the first refusal into a DumpDecodeError carrying the line's
 * number and text. Both public functions run this same loop and differ only in the edition they
 * pass. Nothing is kept between calls, so repeated times are noticed only within one dump.
 */
#include "model/RecordDump.h"

#include <cstdint>
#include <set>

#include <fmt/format.h>

#include "model/MeasurementRecord.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/util/NumText.h"

namespace orvath {

namespace {

using vellkit::CellNull;
using vellkit::CellValue;
using vellkit::EntryDict;
using vellkit::numtext::parseInt;

constexpr const char* kDumpDeviceUser = "DEVICE USER";
constexpr const char* kCalibrationText = "Device Calibration";
// Model type index of the meters; -1 to -3 count from the end of the list.
constexpr const char* kModelTypes[] = {"GAB", "BET", "DLP"};

// Keeps empty fields, so positions stay fixed: "7,,3" gives three fields and a trailing comma adds
// an empty last one. Even an empty line gives one field, which is why fields[0] exists for every
// line.
std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    if (comma == std::string::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
}

bool hasControlCharacter(const std::string& line) {
  // Read as unsigned, since with a signed char the bytes from 0x80 up would be negative and count
  // as control characters.
  for (unsigned char c : line) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

/// Thrown inside the decoding of one line; caught by the loop, which records it.
struct LineRefused {
  std::string reason;
};

/// A decoded line: its record and the device events it reports.
struct DecodedLine {
  std::int64_t time = 0;
  EntryDict entry;
  std::optional<DeviceEvent> calibration;
  std::optional<DeviceEvent> model;
};

// Does not check i against the number of fields; the caller must have made sure that the field is
// there.
std::int64_t wholeField(const std::vector<std::string>& fields, std::size_t i, const char* what) {
  auto v = parseInt(fields[i]);
  if (!v) throw LineRefused{fmt::format("{} (field {}) is not a whole number", what, i)};
  return *v;
}

std::int64_t timeField(const std::vector<std::string>& fields, std::size_t i, const char* what) {
  const std::int64_t v = wholeField(fields, i, what);
  // Both limits are themselves accepted.
  if (v < kMinDeviceTime || v > kMaxDeviceTime)
    throw LineRefused{fmt::format("{} (field {}) {} lies outside the years 1970 to 9999", what, i, v)};
  return v;
}

/// The two editions decode the same lines; the base edition keeps every line, reads
/// the sensor from bit 1 alone, the "Event" column from bit 8 alone and reports no
/// device events.
enum class Edition { compliance, base };

DecodedLine decodeLine(const std::string& line, const std::vector<std::string>& fields,
                       std::string_view device, Edition edition) {
  if (line.empty()) throw LineRefused{"the line is empty"};
  if (line.size() > kMaxRecordLineLength) {
    throw LineRefused{fmt::format("the line is longer than {} characters", kMaxRecordLineLength)};
  }
  if (hasControlCharacter(line)) throw LineRefused{"the line holds a control character"};
  // Guards the reads of fields 0 to 3 below; the later branches check for more fields before they
  // read further.
  if (fields.size() < 4) {
    throw LineRefused{fmt::format("the line has {} fields, fewer than four", fields.size())};
  }
  // Called only for its check: the value is dropped, and decodeDump passes the id on as text.
  wholeField(fields, 0, "the record id");
  const std::int64_t time = timeField(fields, 1, "the time");
  const std::int64_t type = wholeField(fields, 3, "the record type");
  const RecordTypeFlags flags = decodeType(fields[3]);
  // This user goes into the record only; the device events carry kDumpDeviceUser whatever the line
  // says.
  const std::string user = fields[2].empty() ? std::string("Admin") : fields[2];

  DecodedLine out;
  out.time = time;
  CellValue aw = std::string();
  CellValue temperature = std::string();
  CellValue testTime = std::string();
  std::string kind;
  std::string event;
  std::string annotation;
  std::string moisture;
  std::string model;

  // Calibration is tested first, so a line with both flags is decoded as a calibration and the
  // event flag only changes its "Event" text. Water activity comes from field 7 here, but from
  // field 4 on a data line.
  if (flags.calibration) {
    if (fields.size() != 8) {
      throw LineRefused{
          fmt::format("a calibration line has 8 fields, this one has {}", fields.size())};
    }
    aw = fields[7];
    temperature = fields[5];
    testTime = fields[6];
    out.calibration = DeviceEvent{std::string(device), fields[1], fields[7], fields[4],
                                  kDumpDeviceUser, kCalibrationText};
    kind = _("Calibration");
    event = flags.event ? _("Event") : _("None");
  } else if (flags.event) {
    // An event line needs just the first four fields. Its temperature is null, while water
    // activity and test time stay empty text.
    temperature = CellNull{};
    kind = _("Event");
    event = decodeEvent(type);
  } else {
    if (fields.size() != 8 && fields.size() < 12) {
      throw LineRefused{fmt::format(
          "a data line has 8 fields, or 12 and more; this one has {}", fields.size())};
    }
    aw = fields[4];
    temperature = fields[5];
    testTime = fields[6];
    annotation = fields[7];
    // Eight fields mean a reading without a model. With 12 or more, fields 8 to 11 describe the
    // model and anything after them is ignored; 9 to 11 fields were refused above.
    if (fields.size() > 8) {
      moisture = fields[8];
      model = fields[9];
      const std::int64_t created = timeField(fields, 10, "the model creation time");
      const std::int64_t index = wholeField(fields, 11, "the model type index");
      // The limits keep index + 3 from going negative, so the remainder below is a valid array
      // position: -1 gives 2 % 3 = 2, "DLP", and 1 gives 4 % 3 = 1, "BET".
      if (index < -3 || index > 2) {
        throw LineRefused{fmt::format("the model type index {} is not 0, 1 or 2", index)};
      }
      const auto [date, clock] = vellkit::vellsecond::vellToAsciiVell(created);
      out.model = DeviceEvent{
          std::string(device), fields[1], model, std::string(), kDumpDeviceUser,
          fmt::format("Model Type:{}  -  Model Created:{} {}", kModelTypes[(index + 3) % 3], date,
                      clock)};
    }
    kind = _("Data");
    event = decodeEvent(type);
  }

  // When no potential can be computed the field is set to empty text, so records of every kind
  // carry the same set of fields.
  const std::optional<double> wp = aw2wp(aw, temperature);
  EntryDict& e = out.entry;
  e.set(field::DateTime, time);
  e.set(field::Device, std::string(device));
  e.set(field::WaterActivity, aw);
  e.set(field::WaterPotential, wp ? CellValue(*wp) : CellValue(std::string()));
  e.set(field::Temperature, temperature);
  e.set(field::TestTime, testTime);
  e.set(field::User, user);
  e.set(field::Type, kind);
  // The events are discarded only after decoding, so the base edition refuses the same malformed
  // calibration and model fields as the compliance edition.
  if (edition == Edition::base) {
    out.calibration.reset();
    out.model.reset();
    event = flags.event ? _("Event") : _("None");
  }
  e.set(field::Sensor, edition == Edition::base ? (flags.capacitance ? _("Capacitance") : _("Dew Pt."))
                                                : decodeSensor(type));
  e.set(field::Mode, flags.continuous ? _("Continuous") : _("Single"));
  e.set(field::Event, event);
  e.set(field::Annotation, annotation);
  e.set(field::MoistureContent, moisture);
  e.set(field::Model, model);
  return out;
}

}  // namespace

// Control characters are written out as hex, a tab as \x09, so the message stays on one line even
// when such a character caused the refusal.
std::string DumpLineError::message() const {
  std::string shown;
  for (unsigned char c : line) {
    if (c < 0x20 || c == 0x7F) {
      shown += fmt::format("\\x{:02X}", c);
    } else {
      shown += static_cast<char>(c);
    }
  }
  return fmt::format("Record line {} could not be decoded ({}): \"{}\"", lineNumber, reason, shown);
}

// The base class is initialised before line_, so message() reads the line before it is moved from.
DumpDecodeError::DumpDecodeError(DumpLineError line)
    : vellkit::FormatError(line.message()), line_(std::move(line)) {}

namespace {

DumpDecodeResult decodeDump(const std::vector<std::string>& dump, std::string_view device, Edition edition) {
  DumpDecodeResult result;
  std::set<std::int64_t> times;
  for (std::size_t i = 0; i < dump.size(); ++i) {
    const std::string& line = dump[i];
    const std::vector<std::string> fields = splitFields(line);
    DecodedLine decoded;
    try {
      decoded = decodeLine(line, fields, device, edition);
    } catch (const LineRefused& refused) {
      // One line that does not decode fails the dump: skipping it would move the
      // last record id past a record that was never stored.
      throw DumpDecodeError(DumpLineError{i + 1, line, refused.reason});
    }
    // The record id counts for every decoded line, also one dropped below, so the
    // next download starts after the last line received.
    result.lastId = fields[0];
    // A repeated time is dropped, but the events it reports stay, so they attach
    // to the earlier record with that time.
    if (decoded.calibration) result.extra.cal_times.push_back(std::move(*decoded.calibration));
    if (decoded.model) result.extra.model_data.push_back(std::move(*decoded.model));
    // The base edition short-circuits past the set and keeps repeats: two lines with time 100 give
    // two records there, but one in the compliance edition, where the first line wins.
    if (edition == Edition::base || times.insert(decoded.time).second)
      result.entries.push_back(std::move(decoded.entry));
  }
  // For an empty dump the loop never runs, and lastId keeps its initial value.
  return result;
}

}  // namespace

DumpDecodeResult processDump_p11(const std::vector<std::string>& dump, std::string_view device) {
  return decodeDump(dump, device, Edition::compliance);
}

DumpDecodeResult processDump(const std::vector<std::string>& dump, std::string_view device) {
  return decodeDump(dump, device, Edition::base);
}

}  // namespace orvath
