#pragma once
// The link of the series-4 water-activity meters (QM7, QM7TDL): a keep-alive that
// asks for the version, the service login, the model name from the configuration
// code, the moisture-content model equations stored on the meter, and the clock.
// It is also the base of the listen-only meter links.
//
// The service access code is a setting handed to the link; it is never part of the
// program, never logged, recorded or sent through query (which logs and records).
#include "platform/Secret.h"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/comm/ModelEquation.h"
#include "toolkit/comm/SerialComm.h"

namespace vellkit {

namespace calvane {

/// Keys of the settings file (the "<long name> settings.dat" of the program) that
/// hold the meter's service access code and the digit sent after it by login(true);
/// both are empty unless the user put them there.
inline constexpr const char* kServiceAccessCodeKey = "serviceAccessCode";
inline constexpr const char* kServiceExtraDigitKey = "serviceExtraDigit";

/// "Calvane Mark 7", then "TE" when bit 32 is clear, "V" when bit 128 is set and
/// " BIX" when bit 64 is set.
std::string modelName(std::int64_t configCode);
/// Sum of the byte values of a serial number (the meter adds it to its code).
std::int64_t serialSum(std::string_view serial);
/// The "set -eqn" command of one equation ("%f": six decimals). Throws VellError for
/// an unknown type, a missing coefficient, an empty name, or a name that fails the
/// command-argument check.
std::string setEquationCommand(int index, const ModelEquation& equation);
/// An equation from the reply to "get -eqn %d". Throws FormatError ("Equation data
/// was incompatible with Orvath! ...") when the words do not fit the type.
ModelEquation parseEquation(std::string_view reply);

}  // namespace calvane

/// A write of equations stopped part-way: the meter's list was reset, and these
/// equations (in the order they were to be written) are not on it.
class EquationWriteError : public VellError {
 public:
  EquationWriteError(const std::string& message, std::vector<ModelEquation> notWritten);
  const std::vector<ModelEquation>& notWritten() const { return notWritten_; }

 private:
  std::vector<ModelEquation> notWritten_;
};

/// The service access code every new series-4 link starts with: a setting the
/// application reads at start; empty until then (the login then refuses).
void setDefaultServiceAccessCode(const Secret& code);
Secret defaultServiceAccessCode();

class SerialCommCalvane : public SerialComm {
 public:
  using SerialComm::SerialComm;
  ~SerialCommCalvane() override;

  std::string targetDevice() const override { return "QM7"; }

  /// The four-digit service access code (empty: login refuses), and the digit sent
  /// after it by login(true).
  void setServiceAccessCode(const Secret& code);
  void setServiceExtraDigit(const Secret& digit);
  bool hasServiceAccessCode() const { return !serviceCode_.empty(); }
  /// Takes the code and the digit from the settings file of the long name (a key
  /// that is missing or not text leaves the value as it was).
  void loadServiceSettings(std::string_view longName);
  /// Opens the link; a code not set by hand is read from the settings file of the
  /// running program (its identity's name), when there is one.
  void open() override;

  bool isTestRunning() const { return false; }
  /// Keep-alive: "get -ver", read raw; nothing is published; after numRetries failed
  /// attempts "lostConnection" and the keep-alive stays off.
  void doPing() override;

  /// The service login; the meter's reply to the closing carriage return.
  std::string login(bool extraOne = false);
  std::string logout();

  /// int("get -config") minus the sum of the meter's own serial number.
  std::int64_t getConfigCode();
  std::string getModel() override;

  std::int64_t getNumEquations();
  ModelEquation getEquation(int i);
  std::vector<ModelEquation> getEquations();
  /// Writes one equation; throws unless the meter answers "OK".
  void setEquation(int index, const ModelEquation& equation);
  void resetEquations();
  /// Resets the meter's equations, then writes the given ones in order. When a write
  /// is refused or the link fails part-way, throws EquationWriteError naming the
  /// equations that are not on the meter.
  void setEquations(const std::vector<ModelEquation>& equations);
  /// Removes the equations of the same name and type as the given ones.
  void removeEquations(const std::vector<ModelEquation>& equationsToRemove);
  /// Sets the meter clock (default: now); the reply.
  std::string setDeviceTime(std::optional<std::int64_t> newTime = std::nullopt);

 protected:
  bool pingAttempt() override;

 private:
  Secret serviceCode_ = defaultServiceAccessCode();
  Secret extraDigit_;
  bool lastPingOk_ = true;
};

}  // namespace vellkit
