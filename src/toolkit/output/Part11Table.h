#pragma once
// Where the compliance report's table may break across pages. A record takes two
// rows and must never be split, so the report allows breaks only after an odd
// number of rows (split_on_mod 2, invert_mod true): after the header row or after
// a record's second row.
#include <vector>

namespace vellkit {

/// Rows that must stay on one page: a row span or a no-split range of the
/// table's style, first and last row counted from 0.
struct RowBlock {
  int first = 0;
  int last = 0;
};

/// The table's class settings.
struct Part11Table {
  int split_on_mod = 1;
  bool invert_mod = false;

  /// Whether the table may break after `n` rows (n >= 1).
  bool breakAllowed(int n, const std::vector<RowBlock>& blocks = {}) const;

  /// The number of rows to keep on this page: the largest allowed n among the
  /// rows that fit in `availHeight` from the top, or 0 when none is allowed.
  int splitRow(const std::vector<double>& rowHeights, double availHeight,
               const std::vector<RowBlock>& blocks = {}) const;
};

}  // namespace vellkit
