/*
 * Delivers event entries to the systemd journal and, when that send returns a negative value, to
 * syslog. A report turns the entry into journal fields, hands them to the journal sender and falls
 * back to one formatted line carrying id, title and text. The process-wide reporter sits in a
 * replaceable slot whose factory builds the system one.
 */
#include "platform/EventReporter.h"

#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include "toolkit/util/Replaceable.h"

namespace vellkit {

EventReporter::~EventReporter() = default;

int eventPriority(EventType type) {
  switch (type) {
    case EventType::Warning:
      return LOG_WARNING;
    case EventType::Error:
      return LOG_ERR;
    case EventType::Information:
      // Information shares LOG_INFO with any value outside the enum.
      break;
  }
  return LOG_INFO;
}

std::vector<std::string> journalFields(const EventEntry& entry) {
  return {
      "MESSAGE=" + entry.title + ": " + entry.text,
      "PRIORITY=" + std::to_string(eventPriority(entry.type)),
      "SYSLOG_IDENTIFIER=" + entry.source,
      "ORVATH_EVENT_ID=" + std::to_string(entry.id),
      "ORVATH_EVENT_CATEGORY=" + std::to_string(entry.category),
      "ORVATH_EVENT_TITLE=" + entry.title,
      "ORVATH_EVENT_TEXT=" + entry.text,
      "ORVATH_EVENT_DATA=" + entry.data,
  };
}

namespace {

// The iovecs point into the strings of fields, which must therefore stay alive and unchanged until
// sd_journal_sendv returns. Lengths are explicit, so zero bytes in the data field are sent too.
int sendToJournal(const std::vector<std::string>& fields) {
  std::vector<iovec> iov;
  iov.reserve(fields.size());
  for (const auto& f : fields) iov.push_back({const_cast<char*>(f.data()), f.size()});
  return ::sd_journal_sendv(iov.data(), static_cast<int>(iov.size()));
}

void sendToSyslog(const std::string& ident, int priority, const std::string& line) {
  // openlog keeps the identity pointer, so the log is closed before it goes away.
  ::openlog(ident.c_str(), LOG_PID, LOG_USER);
  ::syslog(priority, "%s", line.c_str());
  ::closelog();
}

class SystemEventReporter final : public EventReporter {
 public:
  // An empty sender is replaced by the real one here, so report can call both without a check.
  SystemEventReporter(JournalSender journal, SyslogSender syslog)
      : journal_(journal ? std::move(journal) : JournalSender(&sendToJournal)),
        syslog_(syslog ? std::move(syslog) : SyslogSender(&sendToSyslog)) {}

  bool report(const EventEntry& entry) override {
    try {
      if (journal_(journalFields(entry)) >= 0) return true;
      // No journal: syslog carries the id in the line, since it has no fields.
      syslog_(entry.source, eventPriority(entry.type),
              "[" + std::to_string(entry.id) + "] " + entry.title + ": " + entry.text);
      // syslog(3) returns nothing, so the fallback counts as delivered once its sender returns
      // without throwing.
      return true;
    } catch (...) {
      // Building the fields can throw as well as the senders; both end here, which keeps the
      // interface's promise.
      return false;
    }
  }

 private:
  JournalSender journal_;
  SyslogSender syslog_;
};

ReplaceableService<EventReporter>& reporterSlot() {
  static ReplaceableService<EventReporter> slot([] { return makeSystemEventReporter(); });
  return slot;
}

}  // namespace

std::unique_ptr<EventReporter> makeSystemEventReporter(JournalSender journal, SyslogSender syslog) {
  return std::make_unique<SystemEventReporter>(std::move(journal), std::move(syslog));
}

EventReporter& eventReporter() { return reporterSlot().get(); }

void setEventReporterForTest(std::unique_ptr<EventReporter> reporter) { reporterSlot().set(std::move(reporter)); }

bool RecordingEventReporter::report(const EventEntry& entry) {
  if (refuse) return false;
  events.push_back(entry);
  return true;
}

}  // namespace vellkit
