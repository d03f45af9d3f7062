#pragma once
// A simulated instrument on the far end of a real pseudo-terminal. The link under
// test opens devicePath() like any serial port; the simulator reads what the link
// writes from the master side on its own thread and answers from a device model.
// It watches the line rate the link has set (tcgetattr on the master): input at a
// rate other than the model's is garbage to it, as on a real wire.
//
// Models are per instrument family (a subclass of DeviceModel each): a command
// table plus fault options. The simulator keeps a timestamped log of every command.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sim {

/// One piece of a reply, written after a pause.
struct ReplyPiece {
  int delayMs = 0;
  std::string bytes;
};

/// What the device does in answer to one command.
struct Reply {
  std::vector<ReplyPiece> pieces;  ///< nothing: the device stays silent
  int switchBaudTo = 0;            ///< the device's new line rate once the reply is out

  static Reply silent() { return {}; }
  static Reply bytes(std::string b, int delayMs = 0) { return {{{delayMs, std::move(b)}}, 0}; }
};

/// The simulator's own checksum routines (kept apart from the program's on purpose).
std::string simReplyChecksum(std::string_view bytes);
std::uint16_t simPacketSum(std::string_view packet);

class DeviceModel {
 public:
  virtual ~DeviceModel() = default;
  /// Takes one complete command off the front of the received bytes. The default
  /// framing: a command ends with CR; a line feed left over from CR LF is dropped.
  virtual std::optional<std::string> takeCommand(std::string& pending);
  /// The answer to one command received at the right rate.
  virtual Reply answer(const std::string& cmd) = 0;
  /// Sees every piece of input as it was read, before it is framed into commands
  /// (for checks of how the link split its writes).
  virtual void onBytes(std::string_view bytes);
  /// The answer to bytes received at the wrong rate (default: nothing).
  virtual Reply garbled(std::string_view bytes);

  int baud = 9600;  ///< the rate the device listens and talks at
};

struct LoggedCommand {
  std::int64_t atMs = 0;  ///< monotonic milliseconds when it was complete
  std::string text;
  int lineBaud = 0;       ///< the line rate it arrived at
  bool garbled = false;   ///< arrived at the wrong rate (text holds the raw bytes)
};

class SimInstrument {
 public:
  explicit SimInstrument(std::shared_ptr<DeviceModel> model);
  ~SimInstrument();
  SimInstrument(const SimInstrument&) = delete;
  SimInstrument& operator=(const SimInstrument&) = delete;

  /// The slave device path the link opens.
  const std::string& devicePath() const { return path_; }

  /// Every command so far, garbled input included.
  std::vector<LoggedCommand> log() const;
  /// The texts of the commands understood, in order.
  std::vector<std::string> commands() const;
  /// How often a command was understood.
  int count(std::string_view cmd) const;
  void clearLog();
  /// Every byte received so far, framing included.
  std::string received() const;
  /// Number of bytes the device has sent.
  std::size_t sentBytes() const { return sent_; }
  /// Number of bytes the device has read, whatever clearLog() cleared since.
  std::size_t readBytes() const { return read_; }

  /// Runs f on the model under the simulator's lock.
  template <class F>
  auto withModel(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(*model_);
  }

  /// Sends bytes of the device's own accord (a meter announcing a result).
  void send(std::string_view bytes);

  /// The rate the link has set on the line.
  int lineBaud() const;

 private:
  void run();
  void writeAll(std::string_view bytes);
  bool pause(int ms);

  std::shared_ptr<DeviceModel> model_;
  int master_ = -1;
  int slave_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::string path_;
  mutable std::mutex mutex_;
  std::mutex writeMutex_;
  std::vector<LoggedCommand> log_;
  std::string received_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> sent_{0};
  std::atomic<std::size_t> read_{0};
  std::thread thread_;
};

}  // namespace sim
