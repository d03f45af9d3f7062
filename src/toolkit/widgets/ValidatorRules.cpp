/*
 * Decides, without touching a window, what a typed key does to a text field and whether a finished
 * text is acceptable. The key rules first predict the resulting text, then try to read it as a
 * number, and turn the outcome into a verdict of pass, bell and tint. The number readers check the
 * form character by character before the text goes to the parser. Time spans take another route:
 * patterns built in the constructor settle the form, then the text is converted to minutes and
 * compared with the limits. Nothing is remembered from one key to the next, so each call needs the
 * field's complete current state.
 */
#include "toolkit/widgets/ValidatorRules.h"

#include <cmath>

#include <wx/string.h>

#include "toolkit/locale/Translate.h"
#include "toolkit/locale/VellLocale.h"
#include "toolkit/util/NumText.h"

namespace vellkit::validation {

namespace {

constexpr int kBack = 8;     // WXK_BACK
constexpr int kDelete = 127; // WXK_DELETE
constexpr int kSpace = 32;

// Only ASCII digits count, so a text built from accepted characters can be narrowed for the
// parser.
bool isDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

/// The ASCII text of a wide text; nothing when it holds anything else.
std::optional<std::string> narrow(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    // wchar_t is signed on some platforms, so the negative half has to be excluded as well.
    if (c < 0 || c > 127) return std::nullopt;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::wstring widen(const std::string& utf8) { return wxString::FromUTF8(utf8).ToStdWstring(); }

std::wstring lower(const std::wstring& text) { return wxString(text).Lower().ToStdWstring(); }

// An empty text is blank too, because the loop finds nothing to object to.
bool isBlank(const std::wstring& text) {
  for (wchar_t c : text)
    if (!std::iswspace(static_cast<wint_t>(c))) return false;
  return true;
}

std::wstring trimmed(const std::wstring& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && std::iswspace(static_cast<wint_t>(text[b]))) ++b;
  while (e > b && std::iswspace(static_cast<wint_t>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

Tint tintOf(bool ok) { return ok ? Tint::Valid : Tint::Invalid; }

// The members are pass, bell and tint, in that order; both verdicts leave the field's present
// colour alone.
const KeyVerdict kPass{true, false, Tint::Keep};
const KeyVerdict kRefuse{false, true, Tint::Keep};

}  // namespace

std::optional<std::wstring> predictText(const KeyInput& in) {
  const long n = static_cast<long>(in.text.size());
  // The selection ends are put in order and all positions clamped to the text, since erase and
  // replace throw when the start lies beyond the end.
  long from = std::clamp(std::min(in.selFrom, in.selTo), 0L, n);
  long to = std::clamp(std::max(in.selFrom, in.selTo), 0L, n);
  const long point = std::clamp(in.insertion, 0L, n);
  std::wstring out = in.text;
  if (in.key == kBack || in.key == kDelete) {
    if (from != to) return out.erase(from, to - from);
    // Backspace at the start and Delete at the end predict the unchanged text rather than nothing,
    // so callers still judge what is in the field.
    if (in.key == kBack) return point > 0 ? out.erase(point - 1, 1) : out;
    return point < n ? out.erase(point, 1) : out;
  }
  if (in.key != kSpace && (in.key <= 32 || in.key > 255)) return std::nullopt;
  const wchar_t ch = in.key == kSpace ? L'?' : static_cast<wchar_t>(in.key);
  // Without a selection the range shrinks to the insertion point and the replacement becomes an
  // insertion: "12" with the point at 1 and key "5" gives "152".
  if (from == to) from = to = point;
  out.replace(from, to - from, 1, ch);
  return out;
}

std::optional<double> readDecimal(const std::wstring& text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  if (i < n && (text[i] == L'+' || text[i] == L'-')) ++i;
  // Counts digits on both sides of the point together, so ".5" passes with none in front while a
  // lone sign fails below.
  std::size_t digits = 0;
  while (i < n && isDigit(text[i])) ++i, ++digits;
  if (i < n && text[i] == L'.') {
    ++i;
    std::size_t frac = 0;
    while (i < n && isDigit(text[i])) ++i, ++frac;
    if (frac == 0) return std::nullopt;  // "5." is a number still being typed
    digits += frac;
  }
  if (digits == 0) return std::nullopt;
  if (i < n && (text[i] == L'e' || text[i] == L'E')) {
    ++i;
    if (i < n && (text[i] == L'+' || text[i] == L'-')) ++i;
    std::size_t exp = 0;
    while (i < n && isDigit(text[i])) ++i, ++exp;
    if (exp == 0) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  // Each character accepted by the scan is ASCII, so narrowing succeeds whenever this line is
  // reached.
  auto ascii = narrow(text);
  return ascii ? numtext::parseReal(*ascii) : std::nullopt;
}

std::optional<long long> readWhole(const std::wstring& text) {
  std::size_t i = (!text.empty() && (text[0] == L'+' || text[0] == L'-')) ? 1 : 0;
  // Catches both the empty text and a lone sign, as in either case no character is left to be a
  // digit.
  if (i == text.size()) return std::nullopt;
  for (std::size_t k = i; k < text.size(); ++k)
    if (!isDigit(text[k])) return std::nullopt;
  auto ascii = narrow(text);
  if (!ascii) return std::nullopt;
  auto v = numtext::parseInt(*ascii);
  if (!v) return std::nullopt;
  return static_cast<long long>(*v);
}

KeyVerdict floatKey(const KeyInput& in) {
  auto p = predictText(in);
  if (!p || p->empty()) return kPass;
  if (readDecimal(*p)) return {true, false, Tint::Valid};
  // One appended zero tells an unfinished number from a wrong one: "1e-" becomes "1e-0" and stays
  // in red, "1x" becomes "1x0" and is refused.
  if (readDecimal(*p + L"0")) return {true, false, Tint::Invalid};
  return kRefuse;
}

bool inRange(const std::optional<double>& value, const Bounds& bounds, bool allowBlank) {
  if (!value) return allowBlank;
  return bounds.contains(*value);
}

KeyVerdict floatRangeKey(const KeyInput& in, const Bounds& bounds, bool allowBlank) {
  auto p = predictText(in);
  if (!p) return kPass;
  if (p->empty()) return {true, false, tintOf(inRange(std::nullopt, bounds, allowBlank))};
  auto v = readDecimal(*p);
  // An unfinished number is coloured by its completed value, unlike in floatKey: with bounds 1 to
  // 10, "5." counts as 5.0 and is shown as valid.
  if (!v) v = readDecimal(*p + L"0");
  if (!v) return kRefuse;
  return {true, false, tintOf(inRange(v, bounds, allowBlank))};
}

bool floatRangeValid(const std::wstring& text, const Bounds& bounds, bool allowBlank) {
  if (isBlank(text)) return allowBlank;
  auto v = readDecimal(trimmed(text));
  return v && bounds.contains(*v);
}

// Tries each possible count of further digits and tests whether the resulting span of values meets
// the bounds. With bounds 10 to 50, "1" covers 1, then 10 to 19, and succeeds; "6" covers 6, then
// 60 to 69, which is past the maximum, and fails.
bool wholeCanReach(const std::wstring& text, const Bounds& bounds) {
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == L'+' || text[0] == L'-')) negative = text[0] == L'-', i = 1;
  std::wstring digits = text.substr(i);
  // Typed and appended digits together never exceed 18, which keeps lo and hi below 10^18 and so
  // within long long.
  if (digits.size() > 18) return false;
  long long prefix = 0;
  for (wchar_t c : digits) {
    if (!isDigit(c)) return false;
    prefix = prefix * 10 + (c - L'0');
  }
  long long scale = 1;
  for (std::size_t k = 0; k + digits.size() <= 18; ++k, scale *= 10) {
    if (k == 0 && digits.empty()) continue;  // a lone sign is no value yet
    // With k digits appended, the values run from the prefix followed by zeros to the prefix
    // followed by nines: "12" with two more digits gives 1200 to 1299.
    long long lo = prefix * scale, hi = prefix * scale + scale - 1;
    // A minus sign mirrors the span and swaps its ends: 120 to 129 becomes -129 to -120.
    if (negative) std::tie(lo, hi) = std::pair(-hi, -lo);
    const bool belowMax = !bounds.maxVal || static_cast<double>(lo) <= *bounds.maxVal;
    const bool aboveMin = !bounds.minVal || static_cast<double>(hi) >= *bounds.minVal;
    if (belowMax && aboveMin) return true;
    // Every longer text lies further out: stop once the values passed the range.
    if (!negative && !belowMax && prefix > 0) return false;
    if (negative && !aboveMin && prefix > 0) return false;
  }
  return false;
}

KeyVerdict intKey(const KeyInput& in, const Bounds* bounds) {
  const bool editKey = in.key == kBack || in.key == kDelete;
  if (in.key < 32 || in.key == kDelete || in.key > 255) {
    // Deleting is never refused, only coloured: with bounds 10 to 50, removing the "5" from "15"
    // leaves "1", which passes and turns red.
    if (!bounds || !editKey) return kPass;
    auto p = predictText(in);
    if (!p || p->empty()) return {true, false, Tint::Valid};
    auto v = readWhole(*p);
    return {true, false, tintOf(v && bounds->contains(static_cast<double>(*v)))};
  }
  auto p = predictText(in);
  if (!p) return kPass;
  auto v = readWhole(*p);
  // Without bounds the colour is never touched, and a lone sign is refused because it does not
  // read as a whole number.
  if (!bounds) return v ? kPass : kRefuse;
  // This test must precede wholeCanReach, which is also true for a text already in range and would
  // show it as invalid.
  if (v && bounds->contains(static_cast<double>(*v))) return {true, false, Tint::Valid};
  if (wholeCanReach(*p, *bounds)) return {true, false, Tint::Invalid};
  return kRefuse;
}

TimeWords TimeWords::translated() {
  TimeWords w;
  w.off = widen(_("off", true));
  w.hrs = widen(_("hrs"));
  w.hr = widen(_("hr"));
  w.hours = widen(_("hours"));
  w.hour = widen(_("hour"));
  w.mins = widen(_("mins"));
  w.min = widen(_("min"));
  w.minutes = widen(_("minutes"));
  w.minute = widen(_("minute"));
  const std::string& code = vellLocale().getLanguageCode();
  w.separator = (code == "ca" || code == "de") ? L',' : L'.';
  return w;
}

// The unit words are translated text; a dot in an abbreviation, for instance, would otherwise
// match any character.
std::wstring regexLiteral(const std::wstring& word) {
  static const std::wstring special = L"\\^$.|?*+()[]{}";
  std::wstring out;
  for (wchar_t c : word) {
    if (special.find(c) != std::wstring::npos) out.push_back(L'\\');
    out.push_back(c);
  }
  return out;
}

StartPattern makeStartPattern(const std::wstring& source, bool ignoreCase) {
  auto flags = std::regex_constants::ECMAScript;
  if (ignoreCase) flags |= std::regex_constants::icase;
  return {source, std::wregex(source, flags)};
}

// match_continuous pins the start only; the match may end early, so a pattern that must cover the
// whole text needs its own "$".
bool matchesFromStart(const StartPattern& p, const std::wstring& text) {
  return std::regex_search(text, p.re, std::regex_constants::match_continuous);
}

// Builds one pattern per accepted form. Whole hours take at most two digits and whole minutes
// four, so "90 mins" fits while "100 hrs" matches none.
TimeDeltaRule::TimeDeltaRule(TimeWords words, double minTime, double maxTime)
    : words_(std::move(words)), minTime_(minTime), maxTime_(maxTime) {
  const std::wstring sep = regexLiteral(std::wstring(1, words_.separator));
  patterns_.push_back(makeStartPattern(regexLiteral(words_.off) + L".*"));
  patterns_.push_back(makeStartPattern(L"0"));
  for (const std::wstring* w : {&words_.hrs, &words_.hr, &words_.hours, &words_.hour})
    patterns_.push_back(makeStartPattern(L"^[0-9]{1,2} " + regexLiteral(*w) + L"$"));
  for (const std::wstring* w : {&words_.mins, &words_.min, &words_.minutes, &words_.minute})
    patterns_.push_back(makeStartPattern(L"^[0-9]{1,4} " + regexLiteral(*w) + L"$"));
  for (const std::wstring* w : {&words_.hrs, &words_.hr})
    patterns_.push_back(makeStartPattern(L"^[0-9]{1,2}" + sep + L"[0-9]* " + regexLiteral(*w) + L"$"));
  for (const std::wstring* w : {&words_.hours, &words_.hour})
    patterns_.push_back(makeStartPattern(L"^[0-9]{1,2}" + sep + L"[0-9]* " + regexLiteral(*w) + L"?$"));
}

// Splits at white space and uses the first two words only: "1.5 hrs" gives 1.5 * 60 = 90. Unit
// words are compared without regard to case.
double TimeDeltaRule::strToMinutes(const std::wstring& text) const {
  std::vector<std::wstring> parts;
  std::wstring cur;
  for (wchar_t c : text) {
    if (std::iswspace(static_cast<wint_t>(c))) {
      if (!cur.empty()) parts.push_back(cur), cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  // One word carries no unit, so "off" and "0" both come out as 0 minutes.
  if (parts.size() < 2) return 0;
  auto ascii = narrow(parts[0]);
  const double number = ascii ? numtext::parseReal(*ascii).value_or(0.0) : 0.0;
  const std::wstring unit = lower(parts[1]);
  for (const std::wstring* w : {&words_.hr, &words_.hrs, &words_.hour, &words_.hours})
    if (unit == lower(*w)) return number * 60;
  for (const std::wstring* w : {&words_.min, &words_.mins, &words_.minute, &words_.minutes})
    if (unit == lower(*w)) return std::trunc(number);
  return -1;
}

bool TimeDeltaRule::isValid(const std::wstring& text) const {
  bool matched = false;
  for (const StartPattern& p : patterns_)
    if (matchesFromStart(p, text)) {
      matched = true;
      break;
    }
  if (!matched) return false;
  // The form alone is not enough: "90 mins" matches a pattern but fails a maximum of 60. Since
  // "off" counts as 0, a positive minimum rejects it.
  const double span = strToMinutes(text);
  if (minTime_ >= 0 && span < minTime_) return false;
  if (maxTime_ >= 0 && span > maxTime_) return false;
  return true;
}

}  // namespace vellkit::validation
