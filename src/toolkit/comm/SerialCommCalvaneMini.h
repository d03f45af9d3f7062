#pragma once
// Links of the meters that store nothing and print one result line after each
// measurement ("test-time temperature value", blank-separated, ended by a line
// feed). They listen instead of asking: a 2000 ms timer collects what arrived and
// every complete line becomes a record published as "addRecord".
//
// Every complete line is published on the tick that brought it, stamped with that
// time; lines still waiting when listening stops are published then.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "toolkit/comm/SerialCommCalvane.h"
#include "toolkit/model/CellValue.h"
#include "toolkit/util/OneShotTimer.h"

namespace vellkit {

namespace listen {

inline constexpr const char* kAddRecordTopic = "addRecord";
inline constexpr std::int64_t kPollMs = 2000;
/// Longest result line kept (a real one is a few dozen bytes): a longer line, or
/// bytes that keep coming without a line feed, are dropped up to the next line feed.
inline constexpr std::size_t kMaxLineBytes = 1024;

/// The record of one result line; `valueColumn` is "Water Activity" or "Water
/// Potential", `receivedAt` time-base seconds. Throws FormatError when the line
/// does not start with three numbers.
EntryDict decodeLine(std::string_view line, std::string_view valueColumn, std::int64_t receivedAt);

}  // namespace listen

class SerialCommCalvaneMini : public SerialCommCalvane {
 public:
  using SerialCommCalvane::SerialCommCalvane;
  ~SerialCommCalvaneMini() override;

  std::string targetDevice() const override { return "QMINI"; }
  std::string getModel() override { return targetDevice(); }
  /// These meters are not kept alive.
  void doPing() override {}

  /// The bytes waiting at the port, read at once, or the empty text.
  std::string check_for_data();
  /// Empties the buffer and starts the repeating 2000 ms poll.
  void startPolling();
  /// Stops the poll and publishes the complete lines that arrived until now.
  void stopPolling();
  bool isPolling() const { return polling_; }
  /// Collects what arrived and publishes every complete line; a line that cannot be
  /// read is dropped (logged) and the rest go on.
  void poll();
  /// Builds the record of one line and publishes [record] on "addRecord".
  void decodeAndPublish(std::string_view line, std::int64_t receivedAt);
  /// The log of the last poll that found more than one line or a bad line.
  const std::string& poll_msg() const { return pollMsg_; }
  /// Bytes received that do not yet end in a line feed.
  const std::string& buffer() const { return buffer_; }

 protected:
  bool hasRecordCount() const override { return false; }
  virtual const char* valueColumn() const { return "Water Activity"; }

 private:
  std::unique_ptr<OneShotTimer> pollTimer_;
  std::string buffer_;
  std::string pollMsg_;
  bool polling_ = false;
  bool droppingLine_ = false;  ///< the rest of an overlong line is dropped up to its line feed
};

class SerialCommCalvaneQK2 : public SerialCommCalvaneMini {
 public:
  using SerialCommCalvaneMini::SerialCommCalvaneMini;
  std::string targetDevice() const override { return "QK2"; }
};

class SerialCommCalvaneBas : public SerialCommCalvaneMini {
 public:
  using SerialCommCalvaneMini::SerialCommCalvaneMini;
  std::string targetDevice() const override { return "QBAS"; }
  /// This meter ignores a bare carriage return; it is found by its version.
  ExchangeResult simpleCmd() override { return exchange("get -ver"); }
};

class SerialCommQWX9 : public SerialCommCalvaneMini {
 public:
  using SerialCommCalvaneMini::SerialCommCalvaneMini;
  std::string targetDevice() const override { return "QWX9"; }
  ExchangeResult simpleCmd() override { return exchange("get -ver"); }
  /// The serial number needs the service login. An unset number (sixteen 0xFF
  /// bytes) gives the empty text and is not cached, so it is asked again next time.
  /// Without a service access code it is the empty text too, with no login tried
  /// (the log says once that the setting is needed), so the user names the meter.
  std::string getSerial(bool refresh = false) override;

 protected:
  const char* valueColumn() const override { return "Water Potential"; }

 private:
  bool toldNoCode_ = false;
};

}  // namespace vellkit
