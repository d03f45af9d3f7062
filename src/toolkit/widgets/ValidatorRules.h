#pragma once
// What the entry validators decide for a key typed into a text field, apart from
// the field itself: the text the key would produce, whether the key is let
// through, and the colour the text gets. The window classes in Validators.h only
// read the field, ask these rules and apply the verdict.
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace vellkit::validation {

/// The field as a key reaches it: its text, the insertion point and the selection
/// (from == to without one), all counted in characters, and the key's code
/// (a character code, or a wx key code such as WXK_BACK, WXK_DELETE, WXK_LEFT).
struct KeyInput {
  std::wstring text;
  long insertion = 0;
  long selFrom = 0;
  long selTo = 0;
  int key = 0;
};

/// The text the field would hold if the key were accepted: a space is predicted as
/// "?" (so it never completes a number); Backspace and Delete remove the selection,
/// or the character before / after the insertion point; other codes up to 32 and
/// codes above 255 give nothing; any other character replaces the selection.
std::optional<std::wstring> predictText(const KeyInput& in);

/// How a verdict colours the field.
enum class Tint { Keep, Valid, Invalid };

/// What happens to one key.
struct KeyVerdict {
  bool pass = true;   ///< the key reaches the field
  bool bell = false;  ///< the key was refused and the bell should sound
  Tint tint = Tint::Keep;
  bool operator==(const KeyVerdict&) const = default;
};

/// A decimal number as typed into a field: optional sign, digits with at most one
/// point that is followed by a digit (".5" and "5.0", not "5."), an optional
/// exponent with digits; no blanks, no "inf" or "nan". The point is always ".".
std::optional<double> readDecimal(const std::wstring& text);
/// A whole number as typed: optional sign and digits only.
std::optional<long long> readWhole(const std::wstring& text);

/// Optional lower and upper bounds; a bound that is not set does not limit.
struct Bounds {
  std::optional<double> minVal;
  std::optional<double> maxVal;
  bool contains(double v) const { return (!minVal || v >= *minVal) && (!maxVal || v <= *maxVal); }
};

/// Number field: a prediction that reads as a number is valid (black); one that
/// reads as a number once "0" is appended (a lone sign, a number ending in its
/// point or its exponent letter) is a number in progress (red); any other key is
/// refused with the bell. Keys that predict nothing or an empty text pass as they are.
KeyVerdict floatKey(const KeyInput& in);

/// Whether a value (nothing for a blank text) is in range: a blank exactly when
/// blanks are allowed, a number when the bounds contain it.
bool inRange(const std::optional<double>& value, const Bounds& bounds, bool allowBlank);

/// Range field: as floatKey, then the prediction's value (read directly or with
/// "0" appended) is coloured by inRange. A key that empties the field colours it
/// as a blank text.
KeyVerdict floatRangeKey(const KeyInput& in, const Bounds& bounds, bool allowBlank);

/// The field's final check: blank (white space only) when allowed, otherwise a
/// number in range.
bool floatRangeValid(const std::wstring& text, const Bounds& bounds, bool allowBlank);

/// Whole-number field: control codes, Delete and codes above 255 pass; otherwise
/// the text the key produces (the selection replaced) must read as a whole number.
/// With bounds, a text may also be one that further digits can still turn into a
/// value within them (with a lower bound of 10, "1" may become "15"); such a text
/// is shown red until it lies within the bounds.
KeyVerdict intKey(const KeyInput& in, const Bounds* bounds = nullptr);

/// Whether appending digits to a whole-number text can give a value within the bounds
/// (the text itself counts: no digits appended).
bool wholeCanReach(const std::wstring& text, const Bounds& bounds);

/// The unit words and decimal separator of the time-span field.
struct TimeWords {
  std::wstring off = L"off";
  std::wstring hrs = L"hrs", hr = L"hr", hours = L"hours", hour = L"hour";
  std::wstring mins = L"mins", min = L"min", minutes = L"minutes", minute = L"minute";
  wchar_t separator = L'.';
  /// The words translated into the program's language; the separator is a comma
  /// for the language codes "ca" and "de".
  static TimeWords translated();
};

/// A pattern that matches from a text's first character; without a final "$" any
/// continuation is accepted.
struct StartPattern {
  std::wstring source;
  std::wregex re;
};
StartPattern makeStartPattern(const std::wstring& source, bool ignoreCase = false);
bool matchesFromStart(const StartPattern& p, const std::wstring& text);

/// Escapes regular-expression characters so a word matches literally.
std::wstring regexLiteral(const std::wstring& word);

/// Time-span text such as "90 mins", "1.5 hrs" or "off", with an optional minute range.
class TimeDeltaRule {
 public:
  /// Bounds in minutes; a negative bound does not limit.
  explicit TimeDeltaRule(TimeWords words = TimeWords::translated(), double minTime = -1, double maxTime = -1);
  /// A pattern matches and the span lies within the bounds.
  bool isValid(const std::wstring& text) const;
  /// The span in minutes: a single word gives 0; the first word as a number
  /// (unreadable: 0); an hour word gives it times 60, a minute word its whole part;
  /// any other second word gives -1.
  double strToMinutes(const std::wstring& text) const;
  const std::vector<StartPattern>& patterns() const { return patterns_; }

 private:
  TimeWords words_;
  double minTime_, maxTime_;
  std::vector<StartPattern> patterns_;
};

}  // namespace vellkit::validation
