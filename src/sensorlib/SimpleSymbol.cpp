/*
 * Writes formula text by overloading arithmetic on Sym. The two-sided operators, Pow, eq and ne
 * wrap their sides as Operands with of() and hand them to SymOps::apply, which computes a number
 * when neither side is a symbol and otherwise joins the two texts into a new symbol. A sum or
 * difference carries the add flag into the next operation, where it decides whether parentheses
 * are needed.
 */
#include "sensorlib/SimpleSymbol.h"

#include <fmt/format.h>

#include "toolkit/util/Print.h"

namespace sensorlib {

namespace {

enum class Op { Mul, Div, Add, Sub, Pow, Lt, Gt, Le, Ge, Eq, Ne };

// One operand as the rules see it.
struct Operand {
  enum Kind { Int, Real, Symbol } kind;
  long long i = 0;
  double d = 0.0;
  const Sym* s = nullptr;

  bool isZero() const { return kind == Int && i == 0; }
  // The kind is tested as well as the value: 1 * x gives x, while 1.0 * x gives "1.0*x" in the
  // C-like form.
  bool isOne() const { return kind == Int && i == 1; }
  bool addSet() const { return kind == Symbol && s->add(); }
  double value() const { return kind == Int ? static_cast<double>(i) : d; }
  std::string text() const {
    if (kind == Int) return std::to_string(i);
    if (kind == Real) return realOperandText(d);
    return s->symbolname();
  }
};

Operand of(const Sym& s) {
  // A number held in a Sym becomes a Real even when it was built from an int, so Sym(2) * x writes
  // "2.0*x" where 2 * x writes "2*x".
  if (s.isNumber()) return {Operand::Real, 0, s.number(), nullptr};
  return {Operand::Symbol, 0, 0.0, &s};
}
Operand of(double d) { return {Operand::Real, 0, d, nullptr}; }
Operand of(int i) { return {Operand::Int, i, 0.0, nullptr}; }

std::string paren(const std::string& t) { return "(" + t + ")"; }

}  // namespace

struct SymOps {
  static Sym make(std::string text, SymbolForm form, bool add = false) {
    Sym s(0.0);
    s.isSymbol_ = true;
    s.symbolname_ = std::move(text);
    s.form_ = form;
    s.add_ = add;
    return s;
  }

  static Sym numeric(Op op, double a, double b) {
    switch (op) {
      case Op::Mul: return a * b;
      case Op::Div: return a / b;
      case Op::Add: return a + b;
      case Op::Sub: return a - b;
      case Op::Pow: return std::pow(a, b);
      case Op::Lt: return a < b ? 1.0 : 0.0;
      case Op::Gt: return a > b ? 1.0 : 0.0;
      case Op::Le: return a <= b ? 1.0 : 0.0;
      case Op::Ge: return a >= b ? 1.0 : 0.0;
      case Op::Eq: return a == b ? 1.0 : 0.0;
      case Op::Ne: return a != b ? 1.0 : 0.0;
    }
    return 0.0;
  }

  // `sym` is the symbol operated on; `other` the other operand; `symLeft` tells
  // on which side of the operator the symbol stands.
  static Sym apply(Op op, const Operand& left, const Operand& right) {
    if (left.kind != Operand::Symbol && right.kind != Operand::Symbol)
      return numeric(op, left.value(), right.value());
    const bool symLeft = left.kind == Operand::Symbol;
    const Sym& sym = symLeft ? *left.s : *right.s;
    const Operand& other = symLeft ? right : left;
    // With two symbols the left one decides the form and the multiplication sign; the right one's
    // text is taken as it stands.
    const SymbolForm form = sym.form();
    const bool c = form == SymbolForm::C;
    const std::string m(sym.mulsymbol());
    // Texts of the two sides, with the parentheses a product or quotient needs.
    const std::string l = left.text();
    const std::string r = right.text();
    switch (op) {
      case Op::Mul: {
        // The result is a number again and counts as a Real from here on: y + x * 0 writes
        // "y+0.0".
        if (other.isZero()) return 0.0;
        if (other.isOne()) return sym;
        // Only a top-level sum or difference is wrapped: (a + b) * 2 gives "(a+b)*2" in the C-like
        // form and "(a+b)2" in markup.
        const std::string lt = left.addSet() ? paren(l) : l;
        const std::string rt = right.addSet() ? paren(r) : r;
        return make(lt + m + rt, form);
      }
      case Op::Div: {
        const std::string lt = left.addSet() ? paren(l) : l;
        const std::string rt = right.addSet() ? paren(r) : r;
        return make(lt + "/" + rt, form);
      }
      case Op::Add:
        // A whole-number zero returns the symbol with its own add flag, so x + 0 brings no
        // parentheses into a later product.
        if (other.isZero()) {
          if (!symLeft) vellkit::print("radd other was zero!");
          return sym;
        }
        return make(l + "+" + r, form, true);
      case Op::Sub:
        // A sum subtracted keeps its parentheses, so the text reads as computed.
        return make(l + "-" + (right.addSet() ? paren(r) : r), form, true);
      case Op::Pow:
        // The comma separates the arguments of pow(), so a sum needs no parentheses there: a + b
        // to the power 2 gives "pow(a+b, 2)".
        return c ? make(fmt::format("pow({}, {})", l, r), form)
                 : make(fmt::format("{}<super>{}</super>", l, r), form);
      case Op::Lt: return make(l + (c ? " < " : " &lt; ") + r, form);
      case Op::Gt: return make(l + (c ? " > " : " &gt; ") + r, form);
      case Op::Le: return make(l + (c ? " <= " : " \\u2264 ") + r, form);
      case Op::Ge: return make(l + (c ? " >= " : " \\u2265 ") + r, form);
      case Op::Eq: return make(l + " = " + r, SymbolForm::Markup);
      case Op::Ne: return make(l + " != " + r, SymbolForm::Markup);
    }
    return sym;
  }
};

Sym Sym::symbol(std::string name, SymbolForm form, bool add) {
  return SymOps::make(std::move(name), form, add);
}

std::string Sym::text() const { return isSymbol_ ? symbolname_ : realOperandText(number_); }

// The form comes from the function symbol, not from arg. An argument text that already starts and
// ends with a parenthesis gets no second pair: exp applied to "(-x)" gives "exp(-x)".
Sym Sym::operator()(const Sym& arg) const {
  const std::string a = arg.text();
  if (!a.empty() && a.front() == '(' && a.back() == ')') return SymOps::make(symbolname_ + a, form_);
  return SymOps::make(symbolname_ + "(" + a + ")", form_);
}

std::string realOperandText(double value) {
  // Twelve digits hide binary rounding, so 0.1 + 0.2 is written "0.3". 900 comes out as "900" and
  // gains ".0", while 1e20 gives "1e+20" and stays as it is.
  std::string text = fmt::format("{:.12g}", value);  // printf's %.12g, never the locale's
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // 'n' covers inf and nan
  return text;
}

// The int overloads keep whole numbers whole: without them x * 2 would convert the 2 to double and
// write "x*2.0".
#define SENSORLIB_SYM_OP(sym, op)                                                       \
  Sym operator sym(const Sym& a, const Sym& b) { return SymOps::apply(op, of(a), of(b)); } \
  Sym operator sym(const Sym& a, double b) { return SymOps::apply(op, of(a), of(b)); }     \
  Sym operator sym(double a, const Sym& b) { return SymOps::apply(op, of(a), of(b)); }     \
  Sym operator sym(const Sym& a, int b) { return SymOps::apply(op, of(a), of(b)); }        \
  Sym operator sym(int a, const Sym& b) { return SymOps::apply(op, of(a), of(b)); }
SENSORLIB_SYM_OP(*, Op::Mul)
SENSORLIB_SYM_OP(/, Op::Div)
SENSORLIB_SYM_OP(+, Op::Add)
SENSORLIB_SYM_OP(-, Op::Sub)
#undef SENSORLIB_SYM_OP

#define SENSORLIB_SYM_CMP(sym, op)                                                        \
  Sym operator sym(const Sym& a, const Sym& b) { return SymOps::apply(op, of(a), of(b)); } \
  Sym operator sym(const Sym& a, double b) { return SymOps::apply(op, of(a), of(b)); } \
  Sym operator sym(const Sym& a, int b) { return SymOps::apply(op, of(a), of(b)); }
SENSORLIB_SYM_CMP(<, Op::Lt)
SENSORLIB_SYM_CMP(>, Op::Gt)
SENSORLIB_SYM_CMP(<=, Op::Le)
SENSORLIB_SYM_CMP(>=, Op::Ge)
#undef SENSORLIB_SYM_CMP

Sym operator-(const Sym& a) {
  if (a.isNumber()) return -a.number();
  return SymOps::make("(-" + a.symbolname() + ")", a.form());
}

Sym Pow(const Sym& a, const Sym& b) { return SymOps::apply(Op::Pow, of(a), of(b)); }
Sym Pow(const Sym& a, int b) { return SymOps::apply(Op::Pow, of(a), of(b)); }
Sym Pow(double a, const Sym& b) { return SymOps::apply(Op::Pow, of(a), of(b)); }
Sym eq(const Sym& a, int b) { return SymOps::apply(Op::Eq, of(a), of(b)); }
Sym ne(const Sym& a, int b) { return SymOps::apply(Op::Ne, of(a), of(b)); }

Sym PiecewiseC(const std::vector<std::pair<Sym, Sym>>& pairs) {
  // No pairs give the number 0.0, and a single pair gives its value without the condition. With
  // two or more, the second pair's condition is not written either; its value serves as the else
  // branch.
  if (pairs.size() < 2) return pairs.empty() ? Sym(0.0) : pairs.front().first;
  return Sym::symbol(fmt::format("({}) ? {} : {}", pairs[0].second.text(), pairs[0].first.text(),
                                 pairs[1].first.text()),
                     SymbolForm::C);
}

Sym PiecewiseMarkup(const std::vector<std::pair<Sym, Sym>>& pairs) {
  std::string text;
  // The doubled brace is fmt's escape for a single one. A value 0.0 with the condition "x = 0"
  // gives the line "0.0 {if x = 0"; an empty list gives a symbol with empty text.
  for (const auto& [value, cond] : pairs)
    text += (text.empty() ? "" : "\n") + fmt::format("{} {{if {}", value.text(), cond.text());
  return Sym::symbol(text, SymbolForm::Markup);
}

Sym getMathFunction(std::string_view fname, SymbolForm form) { return Sym::symbol(std::string(fname), form); }

}  // namespace sensorlib
