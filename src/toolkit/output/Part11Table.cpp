#include "toolkit/output/Part11Table.h"

namespace vellkit {

bool Part11Table::breakAllowed(int n, const std::vector<RowBlock>& blocks) const {
  if (n < 1) return false;
  // A break after n rows falls between rows n-1 and n.
  for (const RowBlock& b : blocks)
    if (b.first <= n - 1 && n <= b.last) return false;
  // A modulus below 1 would divide by zero; such a table behaves as the default.
  const int mod = split_on_mod < 1 ? 1 : split_on_mod;
  const bool multiple = n % mod == 0;
  return invert_mod ? !multiple : multiple;
}

int Part11Table::splitRow(const std::vector<double>& rowHeights, double availHeight,
                          const std::vector<RowBlock>& blocks) const {
  int fit = 0;
  double used = 0;
  for (double h : rowHeights) {
    used += h;
    if (used > availHeight) break;
    ++fit;
  }
  for (int n = fit; n >= 1; --n)
    if (breakAllowed(n, blocks)) return n;
  return 0;
}

}  // namespace vellkit
