#pragma once
// The command/response link to one instrument on one serial port, and the base of
// every instrument link. A command is text ended by a carriage return; the reply is
// the text before the prompt ">". Everything runs on the GUI thread: waits let the
// event loop run, so a second exchange can start while one waits; the link's lock
// answers it with the empty text at once instead of interleaving on the wire.
#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SerialPort.h"
#include "toolkit/comm/LinkWire.h"
#include "toolkit/util/Bus.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/OneShotTimer.h"

namespace vellkit {

class ExchangeRecorder;

/// An exchange failed all its attempts: "There was an error communicating with attached device."
class CommunicationError : public VellError {
 public:
  CommunicationError();
  using VellError::VellError;
};

/// A reply grew past wire::kMaxReplyBytes: the device keeps sending, so the
/// exchange fails at once instead of being tried again.
class ReplyOverflowError : public CommunicationError {
 public:
  ReplyOverflowError();
};

/// Download progress sink: percent 0..100, estimated seconds left, [records so far, total].
using GuiCallback = std::function<void(double percent, double eta, std::array<std::int64_t, 2> ratio)>;
/// Cancel test given by a link's creator.
using CheckCancel = std::function<bool()>;

/// The fixed waits of the link; tests shorten them.
struct LinkTiming {
  double openSettleSeconds = 1.1;   ///< after opening the port, before the rate search
  double pollSeconds = 0.15;        ///< longest wait between yields while waiting for a reply
  double queryPortTimeout = 0.1;    ///< the port's read time-out during a query
  double reopenPauseSeconds = 1.0;  ///< each of the two pauses around reopening a failed port
  double probeTimeout = 0.25;       ///< allowed wait per attempt of the rate search
  double eraseSeconds = 15.0;       ///< allowed wait per attempt of "erase -y"
  double baudSettleSeconds = 0.006; ///< after switching the port's rate
  double passivePortTimeout = 0.01; ///< the port's read time-out during a passive query
};

struct SerialCommOptions {
  GuiCallback guiCallback;
  CheckCancel checkCancel;
  int maxbaud = 115200;
  int numRetries = 3;
  double timeout = 4;   ///< the port's read time-out in seconds
  double pingRate = 5;  ///< keep-alive period in seconds
  LinkTiming timing;
  /// Where exchange recordings go; empty: recordedSessionsDir().
  std::string recordingFolder;
};

/// How query converts the reply.
enum class ReplyType { Text, Int, Hex };

struct QueryOptions {
  bool includeCR = true;                  ///< false sends the command without CR (keypad digits)
  std::optional<double> numSeconds;       ///< allowed wait per attempt; default the port time-out
  ReplyType rtype = ReplyType::Text;
  bool useCache = true;
  /// One attempt and no repeat of the whole query: for commands that change the
  /// device's state each time it hears them ("ack" moves the dump on a packet).
  bool singleAttempt = false;
};

enum class ExchangeStatus {
  Ok,        ///< the device answered
  Busy,      ///< another exchange holds the link; nothing was sent
  Cancelled  ///< the exchange was cancelled while it waited
};

/// Result of one exchange as the link's own code sees it.
struct ExchangeResult {
  ExchangeStatus status = ExchangeStatus::Ok;
  std::string text;                   ///< the reply (stripped)
  std::optional<std::int64_t> number; ///< the converted reply for ReplyType Int/Hex
  bool ok() const { return status == ExchangeStatus::Ok; }
};

/// The device information map of getInfo.
struct DeviceInfo {
  std::string version;
  std::string sn;
  std::string battery;
  std::int64_t velltime = 0;
  std::optional<std::int64_t> measurements;  ///< nothing for meters that store no records
  std::string firmwareStatus;
};

using wire::BatteryAndSignal;

/// Outcome of a packet record dump.
struct DumpResult {
  enum class Status { Records, LostConnection, Cancelled };
  Status status = Status::Records;
  std::vector<std::string> lines;  ///< record lines (bytes as received, no line ends)
};

class SerialComm : public std::enable_shared_from_this<SerialComm> {
 public:
  /// A link on a device path. Nothing is opened until open().
  explicit SerialComm(std::string port, SerialCommOptions options = {});
  /// A link on a port object the caller made.
  explicit SerialComm(std::unique_ptr<SerialPort> port, SerialCommOptions options = {});
  virtual ~SerialComm();
  SerialComm(const SerialComm&) = delete;
  SerialComm& operator=(const SerialComm&) = delete;

  /// Makes a link of class Link and opens it (construction is two-phase so that the
  /// opening steps see the subclass's class data).
  template <class Link, class... Args>
  static std::shared_ptr<Link> create(Args&&... args) {
    auto link = std::make_shared<Link>(std::forward<Args>(args)...);
    link->open();
    return link;
  }

  /// Opens the port at 9600 baud, waits, finds the answering rate, identifies the
  /// firmware and subscribes to "DoQuit". Throws SerialPortError, CommunicationError
  /// or VellError with the message for the user.
  virtual void open();
  /// Stops the keep-alive and closes the port.
  virtual void close();

  // Class data; subclasses override.
  virtual std::string targetDevice() const { return "KX-20"; }
  virtual std::vector<std::string> constantCommands() const { return {"get -ver", "get -sn"}; }
  virtual std::vector<int> standardBauds() const { return {9600, 115200}; }
  virtual bool useCheckSum() const { return false; }
  virtual bool recording() const { return false; }

  // Exchanges.
  /// The reply; the empty text when the link is busy; nothing when cancelled.
  /// Throws CommunicationError when every attempt failed (twice over).
  std::optional<std::string> query(const std::string& cmd, const QueryOptions& opts = {});
  /// As query, with the status kept apart from the text.
  ExchangeResult exchange(const std::string& cmd, const QueryOptions& opts = {});
  std::optional<std::string> longTimeoutQuery(const std::string& cmd, double numSeconds);
  /// For commands whose reply starts late: no cache, no lock, no checksum.
  std::string passivequery(const std::string& cmd);
  /// Raw text up to and including endChar, or nothing after the port time-out.
  std::optional<std::string> readUntil(char endChar = '\r', bool withYield = true);
  /// The probe of the rate search: a bare carriage return.
  virtual ExchangeResult simpleCmd();
  virtual std::string getModel() { return targetDevice(); }
  virtual std::string getSerial(bool refreshCache = false);
  virtual DeviceInfo getInfo();
  virtual std::string setTime(std::int64_t velltime);
  virtual std::int64_t getTime();
  virtual std::string erase();
  /// Switches device and port to the rate. Throws when the rate has no code, when
  /// the device does not answer or refuses (then both stay at the old rate).
  virtual void changeBaud(int newbaud);
  /// Sends a rate change command; the device's first answer word, or nothing.
  std::optional<std::string> changeDeviceBaud(const std::string& cmd);
  virtual void setMaxBaud();
  void setMinBaud();
  virtual bool isRadio() const { return false; }

  // Rate search and identification.
  /// The first rate of standardBauds at which the device answers the probe.
  virtual std::optional<int> findCurBaud(std::optional<double> probeTimeout = std::nullopt);
  virtual void identifyFirmware();
  /// The message for a version text that shows the device cannot be used, or nothing.
  std::optional<std::string> performBasicTests(std::string_view versionText);

  // Keep-alive.
  void startTimer();
  void stopTimer();
  void updateTimer();
  virtual void doPing();

  // Connection type and signal.
  virtual std::optional<std::string> queryConnectionType();
  void updateConnectionType();
  bool isDirectConnection() const { return connectionType_ == "direct"; }
  virtual std::optional<int> getSignal();

  // Radio settings and the padc value.
  std::int64_t getRadioMode();
  std::string setRadioMode(int mode);
  std::int64_t getRadioChannel();
  std::string setRadioChannel(int channel);
  std::int64_t getRadioSubChannel();
  std::string setRadioSubChannel(int subChannel);
  std::string getRadioVersion();
  std::string setRadioVersion(std::string_view version);
  std::string setPADC(int padc);

  // Packet record dump.
  virtual std::int64_t getNumRecords(std::optional<std::int64_t> startid = std::nullopt);
  virtual DumpResult getSmartDump(std::optional<std::int64_t> startid = std::nullopt);

  // Cancel.
  void DoQuit();
  virtual bool isCancelled() const;

  /// Sets port settings by name ("baudrate", "timeout"); other names are only logged.
  void configure(const std::map<std::string, double>& settings);
  /// Discards pending input and output and waits until written data has left.
  void flush_all();
  /// Waits the given seconds while the event loop keeps running.
  void smartsleep(double seconds);

  // State.
  SerialPort& port() { return *ser_; }
  const std::string& portName() const { return ser_->name(); }
  std::map<std::string, std::string>& cachedResponses() { return cachedResponses_; }
  const std::string& firmwareStr() const { return firmwareStr_; }
  const std::vector<int>& firmware() const { return firmware_; }
  const std::string& connectionType() const { return connectionType_; }
  const std::string& lastcmd() const { return lastcmd_; }
  bool keepAlive() const { return keepAlive_; }
  int numRetries() const { return opts_.numRetries; }
  double timeout() const { return opts_.timeout; }
  /// Sets the link's port read time-out.
  void setTimeout(double seconds);
  double pingRate() const { return opts_.pingRate; }
  int maxbaud() const { return opts_.maxbaud; }
  const LinkTiming& timing() const { return opts_.timing; }
  bool isBusy() const { return locked_; }
  /// Path of the exchange recording, when one is open.
  std::string recordingPath() const;

 protected:
  /// Holds the link's single permit for one exchange.
  class LockGuard {
   public:
    explicit LockGuard(SerialComm& c) : c_(c) { c_.locked_ = true; }
    ~LockGuard() { c_.locked_ = false; }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

   private:
    SerialComm& c_;
  };
  /// False for meters that keep no records to count (getInfo then leaves the count out).
  virtual bool hasRecordCount() const { return true; }
  /// query for the link's own operations: a busy link or a cancelled exchange is an error.
  std::string checkedQuery(const std::string& cmd, const QueryOptions& opts = {});
  std::int64_t checkedQueryInt(const std::string& cmd, ReplyType rtype = ReplyType::Int);
  /// One keep-alive exchange: true when the device answered as it should.
  virtual bool pingAttempt();
  /// The keep-alive's raw exchange: under the lock, flush, write cmd + CR and read
  /// up to the prompt without yielding. Nothing on a time-out or a port error.
  std::optional<std::string> rawPing(std::string_view cmd);
  /// Stops and re-arms the keep-alive timer, when there is one.
  void armTimer(std::int64_t ms);
  /// Writes a log line of the link.
  static void log(std::string_view text);
  /// Adds n waiting bytes to a reply; throws ReplyOverflowError (input discarded)
  /// once the reply is longer than any real one.
  void readReply(std::string& raw, std::size_t n, const std::string& cmd);
  /// Waits at most seconds for input, letting the event loop run once first when
  /// withYield; returns as soon as input is waiting.
  void waitForInput(double seconds, bool withYield);
  /// Publishes on the process's bus (kept as one place so links agree on topics).
  void publish(std::string_view topic, const std::any& payload = {});

  SerialCommOptions opts_;
  std::unique_ptr<SerialPort> ser_;
  std::map<std::string, std::string> cachedResponses_;
  std::string lastcmd_;
  bool keepAlive_ = false;
  bool cancelled_ = false;
  std::string connectionType_ = "direct";
  std::string firmwareStr_ = "Unknown";
  std::vector<int> firmware_ = {0, 0};
  bool locked_ = false;

 private:
  ExchangeResult exchangeOnce(const std::string& cmd, const QueryOptions& opts);
  void reopenAfterPortError(const SerialPortError& e);
  /// The record count, or nothing when the exchange was cancelled.
  std::optional<std::int64_t> recordCount(std::optional<std::int64_t> startid);
  /// A dump exchange: the reply, or nothing when cancelled; a busy link is an error.
  std::optional<std::string> dumpExchange(const std::string& cmd, const QueryOptions& opts = {});
  /// "ack" or "nack" during the dump: sent once; a reply that misses the wait is
  /// drained and the same packet asked for again with "nack" (never a second
  /// "ack", which would move the device past a packet nobody kept). The reply, or
  /// nothing when cancelled; `late` is set when a reply missed its wait.
  std::optional<std::string> packetRequest(const std::string& cmd, bool& late);
  /// Reads and drops what still arrives of a late reply: until its prompt came or
  /// as long as an exchange with all its attempts would have waited for it.
  void drainLateReply();
  void openRecording();

  bool closed_ = false;
  std::unique_ptr<OneShotTimer> timer_;
  Bus::Subscription doQuitSub_;
  std::unique_ptr<ExchangeRecorder> recorder_;
};

}  // namespace vellkit
