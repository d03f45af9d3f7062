/*
 * Builds event-log entries and the signature footer of a printed report. LogEvent joins its
 * arguments with the fixed category and data, hands the entry to the reporter and falls back to
 * print; the footer without arguments looks up user and time and passes them to the other form.
 */
#include "toolkit/security/Compliance.h"

#include <exception>

#include "toolkit/util/Print.h"
#include "toolkit/security/Users.h"
#include "toolkit/locale/VellSecond.h"

namespace vellkit {

// The length is given because a plain C string would end at the NUL: 11 + 1 + 4 = 16 bytes.
std::string eventData() { return std::string("Application\0Data", 16); }

bool LogEvent(const std::string& applicationName, std::uint32_t eventID,
              const std::pair<std::string, std::string>& descript, EventType eventType) {
  // The check that writes the entry must go on whatever happens to the log, so
  // nothing leaves here.
  try {
    EventEntry entry;
    entry.source = applicationName;
    entry.id = eventID;
    entry.category = kEventCategory;
    entry.type = eventType;
    entry.title = descript.first;
    entry.text = descript.second;
    entry.data = eventData();
    if (eventReporter().report(entry)) return true;
    print("Event log entry " + std::to_string(eventID) + " could not be written: " + descript.first +
          ": " + descript.second);
  } catch (const std::exception& e) {
    // Building or printing this message can throw too, and the catch (...) further down does not
    // cover an exception raised inside this handler.
    try {
      print(std::string("Event log entry could not be written: ") + e.what());
    } catch (...) {
    }
  } catch (...) {
  }
  return false;
}

std::string GetFooterText(const std::string& userName, const std::string& timeText) {
  const std::string line40(40, '_');
  const std::string line8(8, '_');
  return "Printed By " + userName + " @ " + timeText + " \n\n Signed" + line40 + "  Date " + line8 +
         " Verified" + line40 + "  Date " + line8;
}

std::string GetFooterText() {
  return GetFooterText(users::GetUserName(), vellsecond::vellToAsciiClean(vellsecond::getVellSec()));
}

}  // namespace vellkit
