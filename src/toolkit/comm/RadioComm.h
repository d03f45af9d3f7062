#pragma once
// The link of the maker's radio modem (device id RQ5): a logger link fixed at 9600
// baud that can switch the modem's XStream radio module into its AT command mode
// to read and set the channel and sub-channel, wake a sleeping logger with a train
// of carriage returns, and log in to the logger at the far end by name.
#include <optional>
#include <string>
#include <string_view>

#include "platform/SerialPort.h"
#include "toolkit/comm/SerialCommRv30.h"

namespace vellkit {

/// The modem's radio settings.
struct RadioSettings {
  int channelSC = 0;        ///< ATHP, read as hexadecimal
  int subchannelSC = 0;     ///< ATDT, read as hexadecimal
  std::string firmwareLbl;  ///< ATVR without surrounding blanks
};

namespace radio {
inline constexpr int kMaxChannel = 6;
inline constexpr int kMaxSubChannel = 65534;
/// "ATHP%x" / "ATDT%x" after the range checks ("Channel outside range 0-6",
/// "Subchannel outside range 0-65534"), before anything is sent.
std::string channelCommand(int channel);
std::string subChannelCommand(int subchannel);
/// The most logout attempts before logout reports failure.
inline constexpr int kMaxLogoutTries = 5;
}  // namespace radio

/// Confirms a radio modem on an open port: its command mode answers "OK" to "+++".
/// Throws VellError "Not an RQ5!" otherwise. guardSeconds is the silence the module
/// needs before "+++".
bool confirmRQ5(SerialPort& ser, double timeout = 2, double guardSeconds = 1.5);
/// Opens the port at 9600 with the read time-out, runs confirmRQ5 and closes the
/// port again; false when there is no modem (or the port does not open).
bool isRQ5(const std::string& port, int numRetries = 3, double timeout = 4, double guardSeconds = 1.5);

class RadioComm : public SerialCommRv30 {
 public:
  /// The defaults of the modem link: read time-out 4 s, keep-alive every 5 s.
  static SerialCommOptions defaultOptions();
  using SerialCommRv30::SerialCommRv30;

  std::string targetDevice() const override { return "Rq5"; }
  bool isRadio() const override { return true; }
  /// 9600 at once: the modem has no other rate.
  std::optional<int> findCurBaud(std::optional<double> probeTimeout = std::nullopt) override;
  /// The modem has no firmware of its own to identify.
  void identifyFirmware() override {}
  /// Refused: the rate stays 9600 (only logged).
  void changeBaud(int newbaud) override;

  /// The raw reply up to a carriage return, or nothing after the port time-out.
  std::optional<std::string> queryRadio(const std::string& cmd);
  /// The two characters the module answers to "+++", or nothing.
  std::optional<std::string> startCommandMode();
  void endCommandMode();
  /// Nothing when no try reached the module or its values did not parse.
  std::optional<RadioSettings> getRadioSettings();
  /// Range checks first; throws VellError when command mode is not reached or the
  /// module does not accept a value.
  void setRadioSettings(int channel, int subchannel);

  /// A carriage return every interval for the train's length, with progress on
  /// "publishStatus" unless the computer is too slow for it.
  void sendWakupSignal();
  std::optional<std::string> checkAwake();
  std::optional<std::string> wakeupRadio();
  /// The name logged in to, or nothing.
  std::optional<std::string> initRadioComm(const std::optional<std::string>& loggerName = std::nullopt);
  bool login(std::string_view name);
  /// Logs out and checks that a login no longer succeeds; throws VellError when the
  /// logger is still logged in after kMaxLogoutTries attempts.
  void logout(std::optional<std::string> name = std::nullopt);

 private:
  /// Collects bytes until `done` holds or the port time-out has passed since `start`.
  template <class Done>
  std::optional<std::string> collect(std::int64_t start, Done done);
};

}  // namespace vellkit
