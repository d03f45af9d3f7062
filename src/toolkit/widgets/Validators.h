#pragma once
// Validators for single-line text fields: they colour the text while it is typed,
// refuse keys that can never give an acceptable text (with the bell, unless
// validators are silenced) and answer the dialog's final check. Each keeps its
// construction arguments, so the copy made when it is attached is the same.
// The decisions themselves live in ValidatorRules.h.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wx/colour.h>
#include <wx/validate.h>
#include <wx/weakref.h>

#include "toolkit/widgets/ValidatorRules.h"

class wxChoice;
class wxCommandEvent;
class wxKeyEvent;
class wxTextCtrl;

namespace vellkit {

/// Base of the text family: accepts every text, swallows every key. Transfers to
/// and from the window do nothing.
class SimpleValidator : public wxValidator {
 public:
  SimpleValidator();
  SimpleValidator(const SimpleValidator&);
  wxObject* Clone() const override { return new SimpleValidator(*this); }
  bool Validate(wxWindow* parent) override;
  bool TransferToWindow() override { return true; }
  bool TransferFromWindow() override { return true; }
  virtual bool isValid(const std::wstring& text) const;

 protected:
  wxTextCtrl* field() const;
  /// The field's text, insertion point and selection with the key of `event`.
  validation::KeyInput keyInput(const wxKeyEvent& event) const;
  virtual void OnChar(wxKeyEvent& event);

 private:
  void bindChar();
};

/// Colours the text with validColor when isValid accepts what the key would
/// produce, invalidColor otherwise; every key reaches the field.
class ColoredTextValidator : public SimpleValidator {
 public:
  explicit ColoredTextValidator(wxColour invalidColor = *wxRED, wxColour validColor = *wxBLACK);
  ColoredTextValidator(const ColoredTextValidator&) = default;
  wxObject* Clone() const override { return new ColoredTextValidator(*this); }

 protected:
  void OnChar(wxKeyEvent& event) override;

 private:
  wxColour invalidColor_, validColor_;
};

/// Valid when one of the patterns matches from the text's first character.
class MultiRegexValidator : public ColoredTextValidator {
 public:
  explicit MultiRegexValidator(std::vector<std::wstring> regex_list = {L".*"}, bool ignoreCase = false);
  MultiRegexValidator(const MultiRegexValidator&) = default;
  wxObject* Clone() const override { return new MultiRegexValidator(*this); }
  bool isValid(const std::wstring& text) const override;

 private:
  std::vector<std::wstring> regexList_;
  bool ignoreCase_;
  std::vector<validation::StartPattern> patterns_;
};

/// Time spans in the program's language ("90 mins", "1.5 hrs", "off") within an
/// optional minute range (negative: no bound).
class TimeDeltaValidator : public ColoredTextValidator {
 public:
  explicit TimeDeltaValidator(double minTime = -1, double maxTime = -1);
  TimeDeltaValidator(const TimeDeltaValidator&) = default;
  wxObject* Clone() const override { return new TimeDeltaValidator(*this); }
  bool isValid(const std::wstring& text) const override;
  double strToMinutes(const std::wstring& text) const { return rule_.strToMinutes(text); }
  /// The span of the field's text.
  double getAsMins() const;
  double getAsMins(const std::wstring& text) const { return rule_.strToMinutes(text); }

 private:
  double minTime_, maxTime_;
  validation::TimeDeltaRule rule_;
};

/// Decimal numbers; a number still being typed ("-", "5.", "1e") shows red.
class FloatValidator : public wxValidator {
 public:
  FloatValidator();
  FloatValidator(const FloatValidator&);
  wxObject* Clone() const override { return new FloatValidator(*this); }
  bool Validate(wxWindow* parent) override;
  bool TransferToWindow() override { return true; }
  bool TransferFromWindow() override { return true; }
  bool isRed = false;

 protected:
  wxTextCtrl* field() const;
  validation::KeyInput keyInput(const wxKeyEvent& event) const;
  /// Applies a verdict: refuses the key (bell) or colours the field and passes it.
  void apply(const validation::KeyVerdict& verdict, wxKeyEvent& event);
  void paint(bool red);
  virtual void OnChar(wxKeyEvent& event);

 private:
  void bindChar();
};

/// Whole numbers only.
class IntValidator : public FloatValidator {
 public:
  IntValidator() = default;
  IntValidator(const IntValidator&) = default;
  wxObject* Clone() const override { return new IntValidator(*this); }

 protected:
  void OnChar(wxKeyEvent& event) override;
};

/// Whole numbers within bounds (a bound of nothing or 0 does not limit). A text
/// that further digits can still bring within the bounds may be typed and shows red.
class IntValValidator : public FloatValidator {
 public:
  IntValValidator(std::optional<long long> minVal = std::nullopt, std::optional<long long> maxVal = std::nullopt);
  IntValValidator(const IntValValidator&) = default;
  wxObject* Clone() const override { return new IntValValidator(*this); }
  bool Validate(wxWindow* parent) override;

 protected:
  void OnChar(wxKeyEvent& event) override;

 private:
  validation::Bounds bounds_;
};

/// Decimal numbers within optional bounds, blank allowed on request; out of range shows red.
class FloatValValidator : public FloatValidator {
 public:
  FloatValValidator(std::optional<double> minVal = std::nullopt, std::optional<double> maxVal = std::nullopt,
                    bool allowBlank = false);
  FloatValValidator(const FloatValValidator&) = default;
  wxObject* Clone() const override { return new FloatValValidator(*this); }
  bool Validate(wxWindow* parent) override;
  /// Whether a value (nothing for a blank text) is in range.
  virtual bool InRange(const std::optional<double>& value) const;
  /// Recolours the field from `value` (nothing: a blank text), or from its text
  /// when no value is given (an unreadable text is red at once).
  void UpdateColor();
  void UpdateColor(const std::optional<double>& value);

 protected:
  virtual validation::Bounds bounds() const { return bounds_; }
  virtual bool blankAllowed() const { return allowBlank_; }
  void OnChar(wxKeyEvent& event) override;

 private:
  validation::Bounds bounds_;
  bool allowBlank_;
};

/// Bounds chosen by a companion choice control: rangeDict maps the chosen text to
/// (min, max), (1, 1) for a text it does not name. A new choice recolours the field.
class ChoiceRefFloatValidator : public FloatValValidator {
 public:
  using RangeDict = std::map<std::string, std::pair<double, double>>;
  ChoiceRefFloatValidator(RangeDict rangeDict, wxChoice* choiceRef, bool allowBlank = false);
  ChoiceRefFloatValidator(const ChoiceRefFloatValidator&);
  ~ChoiceRefFloatValidator() override;
  wxObject* Clone() const override { return new ChoiceRefFloatValidator(*this); }
  void SetWindow(wxWindow* window) override;
  bool InRange(const std::optional<double>& value) const override;
  bool InRange(const std::optional<double>& value, const std::string& choiceText) const;

 protected:
  std::string choiceText() const;
  validation::Bounds bounds() const override { return boundsFor(choiceText()); }
  validation::Bounds boundsFor(const std::string& choiceText) const;
  virtual bool blankAllowedFor(const std::string& choiceText) const;
  bool blankAllowed() const override { return blankAllowedFor(choiceText()); }

 private:
  void onChoice(wxCommandEvent& event);
  RangeDict rangeDict_;
  wxWeakRef<wxChoice> choiceRef_;
  bool bound_ = false;
};

/// As ChoiceRefFloatValidator, with blanks allowed per choice (blankDict; not for a
/// text it does not name).
class ChoiceRefBlankFloatValidator : public ChoiceRefFloatValidator {
 public:
  using BlankDict = std::map<std::string, bool>;
  ChoiceRefBlankFloatValidator(RangeDict rangeDict, wxChoice* choiceRef, BlankDict blankDict);
  ChoiceRefBlankFloatValidator(const ChoiceRefBlankFloatValidator&) = default;
  wxObject* Clone() const override { return new ChoiceRefBlankFloatValidator(*this); }

 protected:
  bool blankAllowedFor(const std::string& choiceText) const override;

 private:
  BlankDict blankDict_;
};

}  // namespace vellkit
