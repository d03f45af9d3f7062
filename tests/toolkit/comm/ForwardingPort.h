#pragma once
// A real port on a device path, seen through a layer that tests may override one
// call of: what a link does at the port (its writes one by one, a failing read)
// rather than what the device on the far end happens to read in one go.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SerialPort.h"

namespace testsupport {

/// Passes every call on to the real port on the path.
class ForwardingPort : public vellkit::SerialPort {
 public:
  explicit ForwardingPort(std::string path) : real_(vellkit::makeSerialPort(std::move(path))) {}
  const std::string& name() const override { return real_->name(); }
  void open() override { real_->open(); }
  void close() noexcept override { real_->close(); }
  bool isOpen() const override { return real_->isOpen(); }
  void setBaudRate(int b) override { real_->setBaudRate(b); }
  int baudRate() const override { return real_->baudRate(); }
  void setTimeout(double s) override { real_->setTimeout(s); }
  double timeout() const override { return real_->timeout(); }
  void write(std::string_view b) override { real_->write(b); }
  std::string read(std::size_t n) override { return real_->read(n); }
  std::size_t bytesWaiting() override { return real_->bytesWaiting(); }
  bool waitReadable(double s) override { return real_->waitReadable(s); }
  void discardInput() override { real_->discardInput(); }
  void discardOutput() override { real_->discardOutput(); }
  void drain() override { real_->drain(); }

 private:
  std::unique_ptr<vellkit::SerialPort> real_;
};

/// Keeps every write as its own entry. A device reading late gets several writes
/// in one read, so write boundaries are seen here, where they are made.
class WriteLogPort final : public ForwardingPort {
 public:
  using ForwardingPort::ForwardingPort;
  std::vector<std::string> writes;
  std::size_t bytesWritten = 0;  ///< every byte written, whatever writes was cleared of
  /// Runs before each discard of pending output reaches the port.
  std::function<void()> beforeDiscardOutput;
  void write(std::string_view b) override {
    writes.emplace_back(b);
    bytesWritten += b.size();
    ForwardingPort::write(b);
  }
  void discardOutput() override {
    if (beforeDiscardOutput) beforeDiscardOutput();
    ForwardingPort::discardOutput();
  }
};

}  // namespace testsupport
