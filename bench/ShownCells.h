// The shown records' cells as the floors hold them, in the least a read must do:
// each cell's bytes copied once out of SQLite's row into one buffer, row after row,
// with the place and length of each cell beside. The buffer keeps its room from
// one read to the next, and a record that fails a filter gives back the room its
// cells took, so that the next record's cells take its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace showncells {

class Cells {
 public:
  /// Room for `columns` cells a row (a cell left unset is empty).
  explicit Cells(std::size_t columns = 0) : columns_(columns) {}

  std::size_t rows() const { return columns_ ? spans_.size() / columns_ : 0; }
  std::size_t columns() const { return columns_; }
  std::string_view cell(std::size_t row, std::size_t col) const {
    const Span& s = spans_[row * columns_ + col];
    return {bytes_.data() + s.at, s.length};
  }

  /// No rows, `columns` cells a row; the room stays.
  void clear(std::size_t columns) {
    columns_ = columns;
    spans_.clear();
    bytes_.clear();
  }
  /// A new row, its cells empty.
  void addRow() {
    rowStart_ = bytes_.size();
    spans_.resize(spans_.size() + columns_);
  }
  /// The last row goes, with the room its cells took.
  void dropRow() {
    spans_.resize(spans_.size() - columns_);
    bytes_.resize(rowStart_);
  }
  /// A cell of the last row.
  void set(std::size_t col, std::string_view text) { setAt(rows() - 1, col, text); }
  /// A cell of any row (its old bytes stay where they were, unused).
  void setAt(std::size_t row, std::size_t col, std::string_view text) {
    Span& s = spans_[row * columns_ + col];
    s.at = static_cast<std::uint32_t>(bytes_.size());
    s.length = static_cast<std::uint32_t>(text.size());
    bytes_.insert(bytes_.end(), text.begin(), text.end());
  }

 private:
  struct Span {
    std::uint32_t at = 0, length = 0;
  };
  std::size_t columns_;
  std::vector<Span> spans_;
  std::vector<char> bytes_;
  std::size_t rowStart_ = 0;
};

}  // namespace showncells
