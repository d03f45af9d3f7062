/*
 * Keeps one constant table of calendar names per language and a process-wide pointer to the table
 * in use. setCalendarLanguage picks a table by code and stores its address; currentCalendarNames
 * follows that pointer. No names are copied on a switch, and a reference obtained earlier goes on
 * naming the table it was taken from.
 */
#include "toolkit/locale/CalendarNames.h"

#include <atomic>

namespace vellkit {
namespace {

// Abbreviations hold no blanks: the chart and the log split time texts at blanks.
const CalendarNames kEnglish{
    {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
    {"January", "February", "March", "April", "May", "June", "July", "August", "September",
     "October", "November", "December"},
    {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
    {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
    "AM",
    "PM"};

// Position carries the meaning in every table: "dg." (diumenge, Sunday) comes first although the
// week is often shown from Monday. The dots are part of the names.
const CalendarNames kCatalan{
    {"gen.", "febr.", "març", "abr.", "maig", "juny", "jul.", "ag.", "set.", "oct.", "nov.",
     "des."},
    {"gener", "febrer", "març", "abril", "maig", "juny", "juliol", "agost", "setembre", "octubre",
     "novembre", "desembre"},
    {"dg.", "dl.", "dt.", "dc.", "dj.", "dv.", "ds."},
    {"diumenge", "dilluns", "dimarts", "dimecres", "dijous", "divendres", "dissabte"},
    "a.m.",
    "p.m."};

// The dot matters here: "mar." is Tuesday, while "mars" is March.
const CalendarNames kFrench{
    {"janv.", "févr.", "mars", "avr.", "mai", "juin", "juil.", "août", "sept.", "oct.", "nov.",
     "déc."},
    {"janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre",
     "octobre", "novembre", "décembre"},
    {"dim.", "lun.", "mar.", "mer.", "jeu.", "ven.", "sam."},
    {"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"},
    "AM",
    "PM"};

// Weekdays have two letters where English has three, so a field's width cannot be assumed.
const CalendarNames kGerman{
    {"Jan", "Feb", "Mär", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"},
    {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September",
     "Oktober", "November", "Dezember"},
    {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"},
    {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"},
    "AM",
    "PM"};

// "mar" is both March and Tuesday, so a reader of such texts must know which field it is looking
// at.
const CalendarNames kSpanish{
    {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"},
    {"enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre",
     "octubre", "noviembre", "diciembre"},
    {"dom", "lun", "mar", "mié", "jue", "vie", "sáb"},
    {"domingo", "lunes", "martes", "miércoles", "jueves", "viernes", "sábado"},
    "a.m.",
    "p.m."};

// "Pazar" begins "Pazartesi" and "Cuma" begins "Cumartesi"; matching by beginning has to try the
// longer name first.
const CalendarNames kTurkish{
    {"Oca", "Şub", "Mar", "Nis", "May", "Haz", "Tem", "Ağu", "Eyl", "Eki", "Kas", "Ara"},
    {"Ocak", "Şubat", "Mart", "Nisan", "Mayıs", "Haziran", "Temmuz", "Ağustos", "Eylül", "Ekim",
     "Kasım", "Aralık"},
    {"Paz", "Pzt", "Sal", "Çar", "Per", "Cum", "Cmt"},
    {"Pazar", "Pazartesi", "Salı", "Çarşamba", "Perşembe", "Cuma", "Cumartesi"},
    "ÖÖ",
    "ÖS"};

const CalendarNames kItalian{
    {"gen", "feb", "mar", "apr", "mag", "giu", "lug", "ago", "set", "ott", "nov", "dic"},
    {"gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto",
     "settembre", "ottobre", "novembre", "dicembre"},
    {"dom", "lun", "mar", "mer", "gio", "ven", "sab"},
    {"domenica", "lunedì", "martedì", "mercoledì", "giovedì", "venerdì", "sabato"},
    "AM",
    "PM"};

// The atomic pointer lets one thread switch the language while another reads: a reader gets either
// the old table or the new one, whole.
std::atomic<const CalendarNames*>& current() {
  static std::atomic<const CalendarNames*> names{&kEnglish};
  return names;
}

}  // namespace

// The comparison is exact and case-sensitive: "de" gives German, but "DE" and "de_DE" fall through
// to English.
const CalendarNames& calendarNames(std::string_view languageCode) {
  if (languageCode == "ca") return kCatalan;
  if (languageCode == "fr") return kFrench;
  if (languageCode == "de") return kGerman;
  if (languageCode == "es") return kSpanish;
  if (languageCode == "tr") return kTurkish;
  if (languageCode == "it") return kItalian;
  return kEnglish;
}

const CalendarNames& currentCalendarNames() { return *current().load(); }

void setCalendarLanguage(std::string_view languageCode) {
  // Storing the address works because calendarNames returns a reference to a static table, not a
  // temporary.
  current().store(&calendarNames(languageCode));
}

}  // namespace vellkit
