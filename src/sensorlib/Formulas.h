#pragma once
// The closed set of one-input formulas that sensor conversions apply to a slice
// or to an earlier converted kind. Each is written once, as a template over the
// value type: `double` computes, `Sym` writes the formula's text. Every formula
// keeps the operation order in which its sensor's formula is defined, since the
// values must match the logger program's to the last bit.
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "sensorlib/SimpleSymbol.h"

namespace sensorlib {

/// Sub-expressions named while a formula is written as text.
struct EquationNotes {
  std::vector<std::string> extraSymbols;
};

/// `value` itself when computing; in equation mode the line "name = text" is
/// noted and the plain symbol `name` stands for the sub-expression.
inline double addSymbol(EquationNotes&, double value, const char*) { return value; }
inline Sym addSymbol(EquationNotes& notes, const Sym& value, const char* name) {
  notes.extraSymbols.push_back(std::string(name) + " = " + value.text());
  return Sym::symbol(name, value.isNumber() ? SymbolForm::C : value.form());
}

/// Sum of value x condition over the pairs (a condition counts 1 where it holds);
/// in equation mode the C-like conditional of the first two pairs.
inline double Piecewise(double v1, bool c1, double v2, bool c2) {
  return 0.0 + v1 * static_cast<double>(c1) + v2 * static_cast<double>(c2);
}
inline Sym Piecewise(const Sym& v1, const Sym& c1, const Sym& v2, const Sym& c2) {
  return PiecewiseC({{v1, c1}, {v2, c2}});
}

inline double Exp(double x) { return std::exp(x); }
inline double Log(double x) { return std::log(x); }
inline double Log10(double x) { return std::log10(x); }
inline Sym Exp(const Sym& x) { return getMathFunction("exp")(x); }
inline Sym Log(const Sym& x) { return getMathFunction("log")(x); }
inline Sym Log10(const Sym& x) { return getMathFunction("log10")(x); }

/// 9.0 / 5.0 x c + 32.
template <class T>
T c2f(T c) {
  return 9.0 / 5.0 * c + 32;
}

/// Saturation vapour pressure (kPa) at `t` °C.
template <class T>
T es(T t) {
  return 0.611 * Exp(17.502 * t / (240.97 + t));
}

namespace formula {

#define SENSORLIB_FORMULA(Name, body)                   \
  template <class T>                                    \
  T operator()(T s, [[maybe_unused]] EquationNotes& notes) const { \
    return body;                                        \
  }

struct Ident { SENSORLIB_FORMULA(Ident, s) };
struct Neg { SENSORLIB_FORMULA(Neg, -s) };
/// s / d
struct Div { double d; SENSORLIB_FORMULA(Div, s / d) };
/// s * k
struct Mul { double k; SENSORLIB_FORMULA(Mul, s * k) };
/// (s - o) / d
struct OffsetDiv { double o; double d; SENSORLIB_FORMULA(OffsetDiv, (s - o) / d) };
/// s * m / d
struct MulDiv { double m; double d; SENSORLIB_FORMULA(MulDiv, s * m / d) };
/// s / d * m  (m a whole number)
struct DivMul { double d; int m; SENSORLIB_FORMULA(DivMul, s / d * m) };
/// lead * s * a * b  (lead a whole number)
struct Prod3 { int lead; double a; double b; SENSORLIB_FORMULA(Prod3, lead * s * a * b) };
/// k * s - o
struct MulSub { double k; double o; SENSORLIB_FORMULA(MulSub, k * s - o) };
/// °F from °C.
struct C2F { SENSORLIB_FORMULA(C2F, c2f(s)) };
/// pF from kPa: log10(-(kPa / 1000.0) * 10000).
struct PfOfKpa { SENSORLIB_FORMULA(PfOfKpa, Log10(-(s / 1000.0) * 10000)) };
/// Temperature stored with values above 50 °C compressed five to one.
struct T5 {
  SENSORLIB_FORMULA(T5, Piecewise((s - 400.0) / 10.0, s <= 900.0,
                                  (900.0 + 5.0 * (s - 900.0) - 400.0) / 10.0, s > 900.0))
};
/// The same compression written as 0.1 x s - 40.
struct Temp121 {
  SENSORLIB_FORMULA(Temp121, Piecewise(0.1 * s - 40, s <= 900, 0.1 * (900 + 5.0 * (s - 900)) - 40,
                                       s > 900))
};
/// Conductivity stored with values above 7 dS/m compressed five to one.
struct Ec122 {
  SENSORLIB_FORMULA(Ec122, Piecewise(s / 100.0, s <= 700, (700 + 5 * (s - 700)) / 100.0, s > 700))
};
/// Conductivity on a logarithmic scale: 0.0 at s = 0, else 10^(s / k) / 1000.0.
struct Exp10Ec {
  double k;
  SENSORLIB_FORMULA(Exp10Ec, Piecewise(0.0, eq(s, 0), Pow(10.0, s / k) / 1000.0, s > 0))
};
/// Water potential of a matrix sensor: 10^(0.0001 s) / -10.20408.
struct Pow10Div { SENSORLIB_FORMULA(Pow10Div, Pow(10.0, 0.0001 * s) / -10.20408) };
/// Water potential of an analog gypsum-block sensor.
struct NegExpQuad {
  SENSORLIB_FORMULA(NegExpQuad,
                    -Exp(addSymbol(notes, 6.43e-06 * Pow(s, 2) - 0.031 * s + 39.4, "x")))
};
/// Thermistor temperature over x = ln(4095.0 / s - 1).
struct LnPoly {
  template <class T>
  T operator()(T s, EquationNotes& notes) const {
    T x = addSymbol(notes, Log(4095.0 / s - 1), "x");
    return 25.01914 + x * (-22.8437 + x * (1.532076 - 0.08372 * x));
  }
};
/// Permittivity of a 5 cm probe: the reciprocal of a cubic.
struct RecipPoly {
  SENSORLIB_FORMULA(RecipPoly, 1.0 / (-1.1057e-09 * Pow(s, 3) + 3.575e-06 * Pow(s, 2) -
                                      0.0039557 * s + 1.53153))
};

#undef SENSORLIB_FORMULA

}  // namespace formula

using Formula =
    std::variant<formula::Ident, formula::Neg, formula::Div, formula::Mul, formula::OffsetDiv,
                 formula::MulDiv, formula::DivMul, formula::Prod3, formula::MulSub, formula::C2F,
                 formula::PfOfKpa, formula::T5, formula::Temp121, formula::Ec122, formula::Exp10Ec,
                 formula::Pow10Div, formula::NegExpQuad, formula::LnPoly, formula::RecipPoly>;

}  // namespace sensorlib
