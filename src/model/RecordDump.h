#pragma once
// Decoding of the record lines a water-activity meter hands over in a dump: comma-
// separated fields, no quoting, no field trimmed. Field 0 is the record id, 1 the
// time (time-base seconds), 2 the user, 3 the record type; the rest depends on the
// kind of record. Each line becomes one measurement record (`EntryDict`), and the
// calibrations and moisture-content models it reports become device events for the
// audit trail.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/model/CellValue.h"
#include "toolkit/util/Errors.h"

namespace orvath {

/// One event the instrument reported with a record: a calibration of its water
/// activity or the moisture-content model that computed it.
struct DeviceEvent {
  std::string device_id;
  std::string timestamp;  ///< the record's time field as received
  std::string new_val;    ///< water activity after calibration, or the model's name
  std::string old_val;    ///< water activity before calibration, or empty
  std::string edit_by;    ///< "DEVICE USER"
  std::string extra;      ///< "Device Calibration", or the model's type and date
  bool operator==(const DeviceEvent&) const = default;
};

/// The device events of one dump.
struct ExtraImportedData {
  std::vector<DeviceEvent> cal_times;
  std::vector<DeviceEvent> model_data;
  bool operator==(const ExtraImportedData&) const = default;
};

/// A line that could not be decoded: the whole dump fails with it, so nothing of
/// that dump is stored and the last stored record id stays where it was (the
/// next download asks for the same records again).
struct DumpLineError {
  std::size_t lineNumber = 0;  ///< 1-based position of the line in the dump
  std::string line;            ///< the line as received
  std::string reason;          ///< what is wrong with it
  /// "Record line N could not be decoded (reason): <line>", with control
  /// characters of the line written as \xNN so the text shows as received.
  std::string message() const;
};

/// The error a dump with an undecodable line fails with; what() is the line's message().
class DumpDecodeError : public vellkit::FormatError {
 public:
  explicit DumpDecodeError(DumpLineError line);
  const DumpLineError& line() const { return line_; }

 private:
  DumpLineError line_;
};

/// What one dump decodes to.
struct DumpDecodeResult {
  /// The records in dump order; a line whose time already appeared on an earlier
  /// record of the dump is left out.
  std::vector<vellkit::EntryDict> entries;
  /// The record id (field 0, as received) of the last line, so the next download
  /// starts after it; nothing for an empty dump.
  std::optional<std::string> lastId;
  ExtraImportedData extra;
};

/// Device times (record times, model creation times) a meter can hold: from the
/// start of 1970 to the end of 9999 in time-base seconds. Anything else is a
/// garbled transfer and would overflow the conversions of the time base.
inline constexpr std::int64_t kMinDeviceTime = -946'684'800;
inline constexpr std::int64_t kMaxDeviceTime = 253'402'300'799 - 946'684'800;

/// Longest record line accepted; a meter's lines, model coefficients included,
/// are far shorter, so a longer one is a garbled transfer.
inline constexpr std::size_t kMaxRecordLineLength = 4096;

/// Decodes the record lines of a compliance-edition download for the device
/// identifier `device`. Throws DumpDecodeError for the first line that cannot be
/// decoded; nothing of the dump is returned then.
DumpDecodeResult processDump_p11(const std::vector<std::string>& dump, std::string_view device);

/// The same for the base edition: every line becomes a record (a repeated time
/// too), "Sensor" comes from bit 1 alone (no "TDL"), "Event" is "Event" when bit 8
/// is set and "None" otherwise, and no device events are reported (`extra` stays
/// empty; model fields are still checked).
DumpDecodeResult processDump(const std::vector<std::string>& dump, std::string_view device);

}  // namespace orvath
