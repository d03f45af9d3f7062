/*
 * Plays the device side of a pseudo-terminal from a thread that starts in the constructor and ends
 * in the destructor. Bytes read from the master are logged and passed to the model, which cuts
 * them into commands and supplies replies as delayed pieces. mutex_ guards the model and the log,
 * writeMutex_ the outgoing bytes, and a pipe wakes the thread out of its waits when it must stop.
 */
#include "support/SimInstrument.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace sim {
namespace {

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int speedToBaud(speed_t s) {
  switch (s) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return 0;
  }
}

}  // namespace

// Table-driven CRC-16/ARC, a different route to the same value than the link's.
std::string simReplyChecksum(std::string_view bytes) {
  // Built once, on the first call: entry i is the remainder of the single byte i after eight
  // shifts, so the loop below handles a byte per step.
  static const auto table = [] {
    std::uint16_t t[256];
    for (int i = 0; i < 256; ++i) {
      std::uint16_t c = static_cast<std::uint16_t>(i);
      for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<std::uint16_t>((c >> 1) ^ 0xA001) : c >> 1;
      t[i] = c;
    }
    return std::to_array(t);
  }();
  std::uint16_t crc = 0;
  for (unsigned char b : bytes) crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ b) & 0xFF]);
  // Splits the 16 bits into 4, 6 and 6 and adds 0x40 to each, which keeps every character at 0x40
  // or above. 0xBB3D gives 0x4B, 0x6C, 0x7D, or "Kl}".
  return {static_cast<char>(0x40 + (crc >> 12)), static_cast<char>(0x40 + ((crc >> 6) & 0x3F)),
          static_cast<char>(0x40 + (crc & 0x3F))};
}

// Sums the bytes up to and including the last space; without a space the sum is 0. Bytes count as
// signed, so 0xFF adds -1, and a total of -1 wraps to 65535.
std::uint16_t simPacketSum(std::string_view packet) {
  std::size_t end = packet.find_last_of(' ');
  long total = 0;
  for (std::size_t i = 0; end != std::string_view::npos && i <= end; ++i) {
    int v = static_cast<unsigned char>(packet[i]);
    total += v >= 128 ? v - 256 : v;
  }
  return static_cast<std::uint16_t>(((total % 65536) + 65536) % 65536);
}

std::optional<std::string> DeviceModel::takeCommand(std::string& pending) {
  while (!pending.empty() && pending.front() == '\n') pending.erase(0, 1);
  std::size_t cr = pending.find('\r');
  // An unfinished command stays in pending until a later read brings its carriage return.
  if (cr == std::string::npos) return std::nullopt;
  std::string cmd = pending.substr(0, cr);
  pending.erase(0, cr + 1);
  return cmd;
}

Reply DeviceModel::garbled(std::string_view) { return {}; }

void DeviceModel::onBytes(std::string_view) {}

SimInstrument::SimInstrument(std::shared_ptr<DeviceModel> model) : model_(std::move(model)) {
  termios raw{};
  cfmakeraw(&raw);
  cfsetispeed(&raw, B9600);
  cfsetospeed(&raw, B9600);
  if (openpty(&master_, &slave_, nullptr, &raw, nullptr) != 0)
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  // The simulator keeps its own slave descriptor open, so the master never sees a
  // hang-up while the link closes and reopens the port.
  path_ = ttyname(slave_);
  // With a non-blocking master, a full line makes write return EAGAIN, so writeAll can look at
  // stop_ between tries.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  if (pipe(stopPipe_) != 0) throw std::runtime_error("pipe");
  thread_ = std::thread([this] { run(); });
}

SimInstrument::~SimInstrument() {
  stop_ = true;
  char c = 0;
  // This byte is never read back, so every later poll of the pipe returns at once too. The thread
  // must be joined before the descriptors it uses are closed.
  [[maybe_unused]] ssize_t n = ::write(stopPipe_[1], &c, 1);
  if (thread_.joinable()) thread_.join();
  ::close(master_);
  ::close(slave_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
}

int SimInstrument::lineBaud() const {
  termios t{};
  if (tcgetattr(master_, &t) != 0) return 0;
  return speedToBaud(cfgetospeed(&t));
}

std::vector<LoggedCommand> SimInstrument::log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

std::vector<std::string> SimInstrument::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& c : log_)
    if (!c.garbled) out.push_back(c.text);
  return out;
}

int SimInstrument::count(std::string_view cmd) const {
  int n = 0;
  // commands() takes mutex_ itself and the mutex is not recursive, so no lock is held here.
  for (const auto& c : commands()) n += c == cmd;
  return n;
}

void SimInstrument::clearLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
  received_.clear();
}

std::string SimInstrument::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

// Returns true once the full time has passed and false when the simulator is stopping, so callers
// can drop the rest of a reply.
bool SimInstrument::pause(int ms) {
  const std::int64_t end = nowMs() + ms;
  while (!stop_) {
    std::int64_t left = end - nowMs();
    if (left <= 0) return true;
    pollfd p{stopPipe_[0], POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
  return false;
}

void SimInstrument::send(std::string_view bytes) { writeAll(bytes); }

void SimInstrument::writeAll(std::string_view bytes) {
  // Held for the whole text, so bytes a test passes to send() cannot land in the middle of a reply
  // piece.
  std::lock_guard<std::mutex> lock(writeMutex_);
  while (!bytes.empty() && !stop_) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      sent_ += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    } else {
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 10);
    }
  }
}

void SimInstrument::run() {
  std::string pending;
  while (!stop_) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, 50) <= 0) continue;
    if (fds[1].revents) break;
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) {
      // A failing read can leave poll reporting the descriptor as ready; the short pause keeps the
      // loop from spinning.
      pause(2);
      continue;
    }
    std::string_view bytes(buf, static_cast<std::size_t>(n));
    const int rate = lineBaud();
    std::unique_lock<std::mutex> lock(mutex_);
    received_.append(bytes);
    read_ += bytes.size();
    model_->onBytes(bytes);
    if (rate != model_->baud) {
      // A half-received command is lost when the rate is wrong, so its start never joins bytes
      // that arrive later at the right rate.
      pending.clear();
      log_.push_back({nowMs(), std::string(bytes), rate, true});
      Reply junk = model_->garbled(bytes);
      lock.unlock();
      for (const auto& piece : junk.pieces)
        if (pause(piece.delayMs)) writeAll(piece.bytes);
      continue;
    }
    pending.append(bytes);
    while (auto cmd = model_->takeCommand(pending)) {
      log_.push_back({nowMs(), *cmd, rate, false});
      Reply reply = model_->answer(*cmd);
      // Released while the reply waits and goes out, so a test can read the log or call
      // withModel() during a long delay.
      lock.unlock();
      for (const auto& piece : reply.pieces) {
        if (!pause(piece.delayMs)) return;
        writeAll(piece.bytes);
      }
      lock.lock();
      // Changed only after the last piece is written. Commands still in pending are then answered
      // at the new rate setting, though logged with the rate they were read at.
      if (reply.switchBaudTo) model_->baud = reply.switchBaudTo;
    }
  }
}

}  // namespace sim
