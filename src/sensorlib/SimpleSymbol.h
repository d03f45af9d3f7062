#pragma once
// Formula text of sensor conversions. A conversion is written once as a template
// over its value type: instantiated with `double` it computes a value, with `Sym`
// the same arithmetic writes the formula as text, so the shown formula and the
// computed one cannot drift apart.
//
// A `Sym` is a number or a symbol: multiplying a symbol by the whole number 0
// gives the number 0.0, and numbers combine with numbers as numbers. Real
// operands are written with at most 12 significant digits, with ".0" added to a
// whole value ("900.0", "6.43e-06"); whole-number operands as integers ("2").
// Only whole-number operands take part in the zero and one simplifications.
//
// The text is never evaluated.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sensorlib {

/// Markup form (juxtaposition for products, <super> powers, HTML comparison
/// entities) or C-like form ("*", pow(a, b), "<=").
enum class SymbolForm { Markup, C };

class Sym {
 public:
  Sym(double number) : number_(number) {}
  Sym(int number) : number_(number) {}
  /// A symbol named `name`.
  static Sym symbol(std::string name, SymbolForm form = SymbolForm::C, bool add = false);

  bool isNumber() const { return !isSymbol_; }
  double number() const { return number_; }
  /// The symbol's text, or the number written as an operand.
  std::string text() const;
  const std::string& symbolname() const { return symbolname_; }
  /// True when the text is a sum or difference at its top level.
  bool add() const { return add_; }
  bool iszero() const { return false; }
  SymbolForm form() const { return form_; }
  /// "*" in the C-like form, empty in the markup form.
  std::string_view mulsymbol() const { return form_ == SymbolForm::C ? "*" : ""; }
  /// The character at `i` of the text.
  char operator[](std::size_t i) const { return text().at(i); }

  /// This symbol applied as a function to `arg`: "exp(x)".
  Sym operator()(const Sym& arg) const;

 private:
  friend struct SymOps;
  double number_ = 0.0;
  bool isSymbol_ = false;
  std::string symbolname_;
  bool add_ = false;
  SymbolForm form_ = SymbolForm::C;
};

/// The real-operand text: printf "%.12g", with ".0" added when the result holds
/// no point, exponent, "inf" or "nan".
std::string realOperandText(double value);

// Arithmetic. Each operator exists for Sym with Sym, double and int on either side.
Sym operator*(const Sym& a, const Sym& b);
Sym operator*(const Sym& a, double b);
Sym operator*(double a, const Sym& b);
Sym operator*(const Sym& a, int b);
Sym operator*(int a, const Sym& b);
Sym operator/(const Sym& a, const Sym& b);
Sym operator/(const Sym& a, double b);
Sym operator/(double a, const Sym& b);
Sym operator/(const Sym& a, int b);
Sym operator/(int a, const Sym& b);
Sym operator+(const Sym& a, const Sym& b);
Sym operator+(const Sym& a, double b);
Sym operator+(double a, const Sym& b);
Sym operator+(const Sym& a, int b);
Sym operator+(int a, const Sym& b);
Sym operator-(const Sym& a, const Sym& b);
Sym operator-(const Sym& a, double b);
Sym operator-(double a, const Sym& b);
Sym operator-(const Sym& a, int b);
Sym operator-(int a, const Sym& b);
Sym operator-(const Sym& a);
Sym operator<(const Sym& a, const Sym& b);
Sym operator>(const Sym& a, const Sym& b);
Sym operator<=(const Sym& a, const Sym& b);
Sym operator>=(const Sym& a, const Sym& b);
Sym operator<(const Sym& a, double b);
Sym operator>(const Sym& a, double b);
Sym operator<=(const Sym& a, double b);
Sym operator>=(const Sym& a, double b);
Sym operator<(const Sym& a, int b);
Sym operator>(const Sym& a, int b);
Sym operator<=(const Sym& a, int b);
Sym operator>=(const Sym& a, int b);

/// Powers: "pow(a, b)" (C-like) or "a<super>b</super>" (markup).
Sym Pow(const Sym& a, const Sym& b);
Sym Pow(const Sym& a, int b);
Sym Pow(double a, const Sym& b);
inline double Pow(double a, double b) { return std::pow(a, b); }
inline double Pow(double a, int b) { return std::pow(a, b); }

/// Equality and inequality texts ("x = 0", "x != 0"); always markup symbols.
Sym eq(const Sym& a, int b);
Sym ne(const Sym& a, int b);
inline bool eq(double a, int b) { return a == b; }
inline bool ne(double a, int b) { return a != b; }

/// The C-like conditional "(c1) ? v1 : v2" of the first two (value, condition)
/// pairs; further pairs are left out.
Sym PiecewiseC(const std::vector<std::pair<Sym, Sym>>& pairs);
/// The markup conditional: one line "value {if condition" per pair.
Sym PiecewiseMarkup(const std::vector<std::pair<Sym, Sym>>& pairs);

/// A function symbol of the given name ("exp", "log", "log10").
Sym getMathFunction(std::string_view fname, SymbolForm form = SymbolForm::C);

}  // namespace sensorlib
