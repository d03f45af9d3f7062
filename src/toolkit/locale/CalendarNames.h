#pragma once
// Month, weekday and AM/PM names of our own for each program language, so that
// stored and logged time texts are the same on every machine whatever locales the
// system has generated, and never come out empty.
#include <array>
#include <string>
#include <string_view>

namespace vellkit {

struct CalendarNames {
  std::array<std::string, 12> monthAbbrev;  ///< %b, January first
  std::array<std::string, 12> monthFull;    ///< %B
  std::array<std::string, 7> dayAbbrev;     ///< %a, Sunday first
  std::array<std::string, 7> dayFull;       ///< %A
  std::string am;                           ///< %p before noon, never empty
  std::string pm;                           ///< %p from noon on, never empty
};

/// Names of a language code ("en", "de", ...); an unknown code gives English.
const CalendarNames& calendarNames(std::string_view languageCode);

/// Names of the language the program set up at start (English until then). They
/// stay those of the start when the stored choice changes during a run.
const CalendarNames& currentCalendarNames();

/// Makes currentCalendarNames() give the names of `languageCode`; called when the
/// language is set up (and by tests).
void setCalendarLanguage(std::string_view languageCode);

}  // namespace vellkit
