/*
 * Builds small expressions with the Sym operators and compares their printed text with exact
 * strings, in the C-like form, in the markup form and for bare real numbers. Spacing, parentheses
 * and number format all count, so a formatting change in the library shows up here. The markup
 * test makes its own symbol instead of sharing x, since the form is given at creation.
 */
#include "sensorlib/SimpleSymbol.h"

#include <clocale>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "sensorlib/Formulas.h"

using namespace sensorlib;

namespace {
const Sym x = Sym::symbol("x");
const Sym y = Sym::symbol("y");
}  // namespace

TEST(SimpleSymbol, CLikeTexts) {
  const Sym a = Sym::symbol("a"), b = Sym::symbol("b");
  struct Case {
    // Expressions are built inside the loop, not in the table. The lambdas reach the
    // namespace-level x and y without a capture, but a and b are locals and need [=].
    std::function<Sym()> build;
    const char* text;
  } cases[] = {
      {[] { return 0.01 * (x - 4.0); }, "0.01*(x-4.0)"},
      {[] { return (x - 400.0) / 10.0; }, "(x-400.0)/10.0"},
      {[] { return x * (y + x); }, "x*(y+x)"},
      {[] { return (y + x) * x; }, "(y+x)*x"},
      {[] { return 3 * x + 0 * x; }, "3*x+0.0"},
      {[] { return 1 * x; }, "x"},
      {[] { return x * 1; }, "x"},
      {[] { return 1.0 * x; }, "1.0*x"},
      {[] { return x + 0; }, "x"},
      {[] { return 25.01914 + x * (-22.8437 + x * (1.532076 - 0.08372 * x)); },
       "25.01914+x*(-22.8437+x*(1.532076-0.08372*x))"},
      {[] { return Pow(x, 2); }, "pow(x, 2)"},
      {[] { return Pow(10.0, x / 215.0); }, "pow(10.0, x/215.0)"},
      {[] { return x > 900.0; }, "x > 900.0"},
      {[] { return x <= 900; }, "x <= 900"},
      {[] { return x < 1e-05; }, "x < 1e-05"},
      {[] { return x >= 6.43e-06; }, "x >= 6.43e-06"},
      {[=] { return 1.0 / (a + b); }, "1.0/(a+b)"},
      {[] { return -x; }, "(-x)"},
      {[] { return getMathFunction("exp")(x); }, "exp(x)"},
      {[] { return getMathFunction("log")(-x); }, "log(-x)"},
      {[] { return eq(x, 0); }, "x = 0"},
      {[] { return ne(x, 0); }, "x != 0"},
      {[] {
         // The two branches meet at 900: (900-400)/10 is 50, and (900+5*0-400)/10 is 50 as well.
         EquationNotes notes;
         return formula::T5{}(x, notes);
       },
        "(x <= 900.0) ? (x-400.0)/10.0 : (900.0+5.0*(x-900.0)-400.0)/10.0"},
      // Sums on both sides keep both parentheses; a subtracted sum keeps its own.
      {[=] { return (a + b) * (x + y); }, "(a+b)*(x+y)"},
      {[=] { return x / (a + b); }, "x/(a+b)"},
      {[=] { return 1 - (a + b); }, "1-(a+b)"},
  };
  for (const auto& c : cases) {
    const Sym s = c.build();
    EXPECT_EQ(s.text(), c.text);
  }
  // Numbers with numbers stay numbers.
  EXPECT_TRUE((0 * x).isNumber());
  // An integer zero factor folds to the real 0.0, which is why 3*x + 0*x keeps a trailing 0.0
  // while x + 0 drops its integer zero.
  EXPECT_EQ((0 * x).number(), 0.0);
  EXPECT_EQ((Sym(2.0) * Sym(3.0)).number(), 6.0);
  EXPECT_TRUE((x + y).add());
  EXPECT_FALSE((x * y).add());
  EXPECT_EQ(x[0], 'x');
}

TEST(SimpleSymbol, MarkupTexts) {
  const Sym m = Sym::symbol("x", SymbolForm::Markup);
  EXPECT_EQ((3 * m).text(), "3x");
  EXPECT_EQ((m * (m + 1)).text(), "x(x+1)");
  EXPECT_EQ(Pow(m, 2).text(), "x<super>2</super>");
  EXPECT_EQ((m < 5).text(), "x &lt; 5");
  EXPECT_EQ((m > 5).text(), "x &gt; 5");
  EXPECT_EQ((m <= 5).text(), "x \\u2264 5");
  EXPECT_EQ((m >= 5.0).text(), "x \\u2265 5.0");
  EXPECT_EQ(PiecewiseMarkup({{m / 10.0, m <= 900.0}, {m * 2, m > 900.0}}).text(),
            "x/10.0 {if x \\u2264 900.0\nx2 {if x &gt; 900.0");
  // Only the first condition is printed: the second pair becomes the else value and the third
  // leaves no trace.
  EXPECT_EQ(PiecewiseC({{x, x > 1}, {y, x <= 1}, {x + y, x < 0}}).text(), "(x > 1) ? x : y");
}

TEST(SimpleSymbol, RealOperandsUseTwelveSignificantDigitsWithAPoint) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{900.0, "900.0"}, {0.031, "0.031"}, {6.43e-06, "6.43e-06"}, {39.4, "39.4"},
               {1.0 / 3.0, "0.333333333333"}, {1e20, "1e+20"}, {-2.0, "-2.0"},
               {1.0 / 0.0, "inf"}, {123456789012345.0, "1.23456789012e+14"}};
  for (const auto& c : cases) EXPECT_EQ(realOperandText(c.value), c.text);
  // A decimal-comma locale changes nothing.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  // setlocale returns null when the locale is not installed, and the comma checks are then
  // skipped. The old name is held in a string because a later setlocale call may overwrite the
  // returned buffer.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
    EXPECT_EQ(realOperandText(39.4), "39.4");
    EXPECT_EQ(((x - 400.0) / 10.0).text(), "(x-400.0)/10.0");
    std::setlocale(LC_NUMERIC, before.c_str());
  }
}
