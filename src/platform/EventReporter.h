#pragma once
// The system event log. On Linux an entry goes to the systemd journal, with the
// event's id, title and text as fields of their own and its type as the
// priority; where the journal cannot be reached it goes to syslog instead.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vellkit {

enum class EventType { Information, Warning, Error };

/// One event-log entry.
struct EventEntry {
  std::string source;  ///< the program's event source name
  std::uint32_t id = 0;
  std::uint16_t category = 0;
  EventType type = EventType::Information;
  std::string title;
  std::string text;
  std::string data;  ///< binary data attached to the entry
};

class EventReporter {
 public:
  virtual ~EventReporter();
  /// Writes one entry; false when no log took it. Never throws.
  virtual bool report(const EventEntry& entry) = 0;
};

/// syslog priority of an event type (LOG_INFO, LOG_WARNING, LOG_ERR).
int eventPriority(EventType type);

/// The journal fields of an entry, each "NAME=value" (the data field holds bytes).
std::vector<std::string> journalFields(const EventEntry& entry);

/// Sends prepared journal fields; returns 0 or a negative errno, as sd_journal_sendv.
using JournalSender = std::function<int(const std::vector<std::string>& fields)>;
/// Writes one syslog line under an identity at a priority.
using SyslogSender = std::function<void(const std::string& ident, int priority, const std::string& line)>;

/// The system's reporter: the journal, falling back to syslog. Empty senders
/// mean the real sd_journal_sendv and syslog(3).
std::unique_ptr<EventReporter> makeSystemEventReporter(JournalSender journal = {},
                                                       SyslogSender syslog = {});

/// The process-wide reporter (the system's unless a test installed its own).
EventReporter& eventReporter();
/// Installs a reporter for tests; nullptr restores the system's.
void setEventReporterForTest(std::unique_ptr<EventReporter> reporter);

/// Keeps every entry it is given, for tests.
class RecordingEventReporter : public EventReporter {
 public:
  std::vector<EventEntry> events;
  /// Set to make every report fail as an unavailable log would.
  bool refuse = false;
  bool report(const EventEntry& entry) override;
};

}  // namespace vellkit
