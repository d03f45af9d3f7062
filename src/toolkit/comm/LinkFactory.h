#pragma once
// What is attached to a port, and the link of the right class for it. identify
// opens the port with a light probe link, finds the answering rate, runs the
// firmware checks and takes the first word of the version reply as the device id;
// the cellular logger and the radio modem are told apart by their traits and the
// connection type. createCommunicator then makes the link of the id's class.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/SerialPort.h"
#include "toolkit/comm/SerialCommRv30.h"

namespace vellkit {

/// Opens the port; a port error becomes one with the message the user is shown
/// for its kind (in use, not there, no permission, anything else). prettyName is
/// the port as the user chose it (default: the port's name).
void smartOpen(SerialPort& ser, const std::optional<std::string>& prettyName = std::nullopt);
/// The message smartOpen gives for an error kind.
std::string portErrorMessage(SerialErrorKind kind, const std::string& prettyName, const std::string& portPath);

/// The probe link of the identification: a logger link that caches nothing, has
/// no keep-alive and never changes the line rate.
class Identifier : public SerialCommRv30 {
 public:
  Identifier(const std::string& port, SerialCommOptions options, std::optional<std::string> prettyName = std::nullopt);
  std::vector<std::string> constantCommands() const override { return {}; }
  void setMaxBaud() override {}
  /// Opens the port through smartOpen (its errors reach the caller) and searches
  /// the rate with the link's time-out as the probe time-out; any error during the
  /// search leaves no rate and closes the port.
  void probe();
  const std::optional<int>& rate() const { return rate_; }

 private:
  std::optional<std::string> prettyName_;
  std::optional<int> rate_;
};

/// How identification and link making are done; the defaults are the program's.
struct CommunicatorOptions {
  int maxbaud = 115200;
  double timeOut = 5;
  int directRetries = 3;
  double pingRate = 20;
  GuiCallback progressBarCallback;
  bool discoverRadio = false;
  int radioRetries = 3;
  std::optional<std::string> prettyName;
  bool allowRadio = true;
  LinkTiming timing;          ///< the links' fixed waits (tests shorten them)
  LoggerTiming loggerTiming;  ///< the logger links' fixed waits
};

struct IdentifyOptions {
  int numRetries = 3;
  double timeout = 0.25;
  std::optional<std::string> prettyName;
  bool allowRadio = true;
  LinkTiming timing;
  double radioGuardSeconds = 1.5;
};

/// The device id of what answers on the port, or nothing.
std::optional<std::string> identify(const std::string& port, const IdentifyOptions& options = {});

/// The link of the id's class, opened, with the id; (nothing, id) for ids without
/// a class (Rv3, unknown ones), (nothing, nothing) when nothing answered.
std::pair<std::shared_ptr<SerialComm>, std::optional<std::string>> createCommunicator(
    const std::string& port, const CommunicatorOptions& options = {});

}  // namespace vellkit
