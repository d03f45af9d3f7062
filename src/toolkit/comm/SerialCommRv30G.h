#pragma once
// The link of the logger with a cellular (GSM/GPRS) module (device id Rv30G): the
// module switched on and off, its SIM, identity and firmware data, the telemetry
// test (module up, GPRS registration, an IP address, a round-trip UDP call), and
// the cellular settings with their limits, including the report-hour bit field.
//
// The authentication key and the APN password are credentials: they travel on a
// path of their own that is never logged, recorded or cached.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Secret.h"
#include "toolkit/comm/SerialCommRv30.h"

namespace vellkit {

/// A step of the cellular bring-up failed; what() says which.
class DeviceFailed : public VellError {
 public:
  using VellError::VellError;
};

namespace rv30g {

/// The text of a "gsm -sim" reply.
std::string simStatusText(std::string_view reply);

/// Default report setting: ReportModeEnabled and the hours 6, 10, 13 and 16.
inline constexpr std::int64_t kDefaultReport = 16852032;

/// The named fields of the report setting (bits 0 to 29), each with its bit.
const std::map<std::string, int>& reportFields();
/// Each named field contributes its value (0 or 1, default 0) at its bit.
std::int64_t cellradiodict2int(const std::map<std::string, int>& fields);
/// Every named field -> "0" or "1".
std::map<std::string, std::string> int2cellradiodict(std::int64_t value);
/// As above for a text, which must be a whole number.
std::map<std::string, std::string> int2cellradiodict(std::string_view value);

}  // namespace rv30g

class SerialCommRv30G : public SerialCommRv30 {
 public:
  using SerialCommRv30::SerialCommRv30;
  ~SerialCommRv30G() override;

  /// Switches the cellular module off ("gsm -off") when it is fitted, then closes.
  /// Port errors on the way are ignored.
  void close() override;

  // Module commands; all but the first two need a fitted module.
  void enableGsmModule();
  void disableGsmModule();
  std::string initGsmModule();
  bool shutdownGsmModule();
  std::string getSIMStatus();
  std::string getICCID();
  std::string getIMEI();
  std::string getFWversion();
  std::string getModuleFWversion();
  std::string setDefaultReportTime();

  /// Module up, an IP address, a round trip; success is the absence of an error.
  void testTelemetry();
  void EnableCellModule();
  void GetIPAddress();
  void RoundTripCall();

  // Cellular settings. A value outside its limit raises "Invalid Assignment Value"
  // and sends nothing.
  std::string device_name();
  void set_device_name(std::string_view v);
  std::string device_id();
  void set_device_id(std::string_view v);
  std::string serial_number(bool refresh = false);
  void set_serial_number(std::string_view v);
  /// The key is a credential: it comes and goes as a Secret, wiped whole.
  Secret auth_key();
  void set_auth_key(const Secret& v);
  std::string device_time();
  void set_device_time(std::string_view v);
  std::string device_date();
  std::string device_time_zone();
  void set_device_time_zone(std::int64_t v);
  std::string access_point_name();
  void set_access_point_name(std::string_view v);
  std::string apn_user_name();
  void set_apn_user_name(std::string_view v);
  /// Write only: the password is never read back or shown.
  void set_apn_password(const Secret& v);
  std::string host_name();
  void set_host_name(std::string_view v);
  std::string ip_port();
  void set_ip_port(std::int64_t v);

 private:
  /// Raises unless the module is fitted.
  void requireModule();
  /// A command holding a credential: written and answered under the link's lock
  /// without logging, recording or caching; every copy of the command and of the
  /// reply is wiped.
  Secret secretExchange(const Secret& cmd);
  /// Sets a text property after its length check and the command-argument check.
  void setText(const char* command, std::string_view v, std::size_t minLen, std::size_t maxLen);
  void waitSteps(int steps);
  void moduleOff();
};

}  // namespace vellkit
