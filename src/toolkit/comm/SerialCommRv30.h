#pragma once
// The link of the maker's field data logger (device id Rv30) and the base of the
// cellular logger, small logger, node-stand and radio-modem links and of the
// identification probe. On top of the line protocol it has the logger's clock,
// time zone, wake interval, sensor ports and depths, name and location, the trait
// bits that tell which modules are fitted, the self-test, a two-step erase, and a
// download that asks for each packet by record range.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/comm/Location.h"
#include "toolkit/comm/SerialComm.h"
#include "toolkit/util/Print.h"

namespace vellkit {

namespace rv30 {

/// A radio mode as offered (label untranslated) and its code on the wire.
struct RadioMode {
  const char* label;
  int code;
};
/// In the order offered: Radio Off 0, Confirmed Delivery Transmit 5, Transmit Only 1,
/// Two-way 6:00-18:00 2, Two-way 24-hour 3, CD Transmit + Two-way 6.
const std::vector<RadioMode>& radioModes();
/// The translated label of a code given as a number or as text; nothing for codes
/// without one (4, and anything else).
std::optional<std::string> radioModeLabel(int code);
std::optional<std::string> radioModeLabel(std::string_view code);

/// The trait value of a "get -trait" reply; "Unsupported" and anything that is not
/// a whole number count as every bit set (no feature fitted).
std::int64_t traitValue(std::string_view reply);
/// The value's bits, least significant first, up to its highest set bit.
std::vector<int> traitBits(std::int64_t value);
/// A clear bit means the feature is present.
inline bool featurePresent(std::int64_t value, int bit) { return ((value >> bit) & 1) == 0; }
inline constexpr int kMaxStreamBit = 0, kExcitationBit = 1, kTestButtonBit = 2, kGsmBit = 3;

/// (version text, major x 100 + minor) from a version reply of 2 to 4 words whose
/// second word is "major.minor". Throws FormatError otherwise.
std::pair<std::string, int> fullVersion(std::string_view reply);

/// Whole numbers separated by blanks.
std::vector<std::int64_t> parseIntList(std::string_view reply);

/// Next packet size of the ranged download: halved on failure (at least 1),
/// +10 % on success (at most 30).
int packetSizeAfter(int size, bool good);

/// Id of the first record of a ranged download of count records whose newest has
/// the id lastRid: max(lastRid - count + 1, 0). Nothing when count is not positive
/// or the ids up to the request after the last record (first + count) do not fit.
std::optional<std::int64_t> firstRecordId(std::int64_t lastRid, std::int64_t count);

/// "set -lat %+.5f", "set -long %+.5f".
std::string latitudeCommand(double decimal);
std::string longitudeCommand(double decimal);

}  // namespace rv30

/// Result of the telemetry self-test: the reply's words and the value of its
/// second word without the first character.
struct TelTestResult {
  std::vector<std::string> words;
  std::optional<std::int64_t> value;
};

/// The fixed waits of the logger links; tests shorten them.
struct LoggerTiming {
  double baudPauseSeconds = 0.25;  ///< after a rate change, before the version is asked again
  double stepSeconds = 1.0;        ///< one step of the cellular module's waits
  double guardSeconds = 1.5;       ///< silence around the radio module's "+++"
  double wakeTrainSeconds = 50.0;  ///< length of the radio wake-up train
  double wakeIntervalSeconds = 0.055;
  double awakePauseSeconds = 2.0;  ///< wait for a logger's answer to "query"
  double loginPauseSeconds = 1.0;
  double packetExtraSeconds = 2.5;  ///< a packet request waits the port time-out and this
};

class SerialCommRv30 : public SerialComm {
 public:
  using SerialComm::SerialComm;

  void setLoggerTiming(const LoggerTiming& t) { loggerTiming_ = t; }
  const LoggerTiming& loggerTiming() const { return loggerTiming_; }

  std::string targetDevice() const override { return "Rv30"; }
  /// The logger answers its version to the rate-search probe.
  ExchangeResult simpleCmd() override { return exchange("get -ver"); }

  std::string getVersion();
  std::pair<std::string, int> getFullVersion();
  std::string deviceType();
  std::string ver();
  std::string sn();
  /// The first word of the version, then "R" with a radio module and "G" with a
  /// cellular module.
  std::string getDeluxeDeviceType();
  DeviceInfo getInfo() override;
  std::string firmwareTest();
  std::string initSettings();

  /// Time-base seconds of the logger's clock; "Failed to update device!" when it
  /// cannot be read.
  std::int64_t getTime() override;
  /// Sets the time first, then the date; the reply to the date.
  std::string setTime(std::int64_t velltime) override;
  std::optional<std::int64_t> getTimezone();
  void setTimezone(int tz);
  std::int64_t getWake();
  std::string setWake(int w);
  std::vector<std::int64_t> getPorts();
  void setPorts(const std::vector<std::int64_t>& ports);
  /// Depth per port; "Unsupported" gives five empty entries.
  std::vector<std::optional<std::int64_t>> getDepths();
  void setDepths(const std::vector<std::int64_t>& depths);
  std::string getName();
  void setName(std::string_view name);
  std::optional<Location> getLocation();
  /// Nothing is sent for an empty location or one whose degrees do not convert.
  void setLocation(const std::optional<Location>& location);
  std::int64_t getLastRid();
  /// The count is the whole reply.
  std::int64_t getNumRecords(std::optional<std::int64_t> startid = std::nullopt) override;
  /// The battery level, -1 when it cannot be read.
  std::int64_t getBatt();
  TelTestResult teltst();
  std::vector<int> getTraits();
  bool hasMaxStream();
  bool has35VExcitation();
  bool hasPCBTestButton();
  bool hasGSMRadio();
  /// Logs the features fitted.
  void displayTraits();
  /// "erase -y", then "yes" with the port time-out raised for the erase; the reply to "yes".
  std::string erase() override;
  /// The rate change, a short settle, and the version asked again.
  void changeBaud(int newbaud) override;
  /// Ranged download from record startid (0 when not given); the line stays at maxbaud.
  DumpResult getSmartDump(std::optional<std::int64_t> startid = std::nullopt) override;

 protected:
  /// The record count from startid on (all records without one); nothing when
  /// the exchange was cancelled.
  virtual std::optional<std::int64_t> loggerRecordCount(std::optional<std::int64_t> startid);
  /// The trait value, read once per link.
  std::int64_t traits();
  /// Seconds the logger needs to erase its memory.
  virtual double eraseSeconds() const { return opts_.timing.eraseSeconds; }

 protected:
  LoggerTiming loggerTiming_;

 private:
  std::optional<std::int64_t> traits_;
};

/// True when a logger link opens on the port, is connected directly and reports
/// Rv30 as its device type; log output is held back meanwhile.
bool isRv30(const std::string& port, SerialCommOptions options = {});

/// Holds log output back while it lives (the probes of the identification).
class QuietLog {
 public:
  QuietLog();
  ~QuietLog();
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;

 private:
  PrintSink saved_;
};

}  // namespace vellkit
