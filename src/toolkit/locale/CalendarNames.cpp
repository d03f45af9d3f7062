#include "toolkit/locale/CalendarNames.h"

namespace vellkit {
namespace {

const CalendarNames kEnglish{
    {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
    {"January", "February", "March", "April", "May", "June", "July", "August", "September",
     "October", "November", "December"},
    {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
    {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
    "AM",
    "PM"};

}  // namespace

// Only English so far; the other languages join with the language object.
const CalendarNames& calendarNames(std::string_view /*languageCode*/) { return kEnglish; }

const CalendarNames& currentCalendarNames() { return kEnglish; }

}  // namespace vellkit
