#pragma once
// A secret held in memory: a password, the parts of the record store's key and
// the key itself, a meter's service code. Its bytes live in a buffer of its own
// (never a string's small inline buffer, which a move copies and leaves behind),
// that buffer is cleared over its whole capacity whenever it is given up, and the
// type cannot be copied or turned into text by accident: it has no conversion, no
// stream or format output, so it never reaches a log line or a cache. Pass it by
// reference; a move hands the buffer itself over.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vellkit {

class Secret {
 public:
  Secret() = default;
  /// A secret holding a copy of `bytes` (a literal, a view into another buffer
  /// that is cleared by its owner).
  explicit Secret(std::string_view bytes);
  /// Takes the bytes of a text and clears the text over its whole capacity.
  static Secret takeFrom(std::string& text);
  /// A whole file's bytes read straight into a secret, under the rules of
  /// readSmallFile (no link, no pipe or device, at most maxBytes): throws
  /// RefusedFileError for such a file, FileError naming the path otherwise.
  static Secret readFile(const std::string& path, std::size_t maxBytes);
  ~Secret();

  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  /// An explicit second secret with the same bytes.
  Secret clone() const;

  std::string_view view() const { return {buf_.get(), size_}; }
  const char* data() const { return buf_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return cap_; }
  bool empty() const { return size_ == 0; }

  void append(std::string_view bytes);
  /// Makes room for `n` more bytes at the end and returns where they go; the size
  /// grows by `n` (shrink with resize() when fewer were written).
  char* extend(std::size_t n);
  /// Shortens to `n` bytes, clearing the bytes cut off; never grows.
  void resize(std::size_t n);
  /// Clears every byte of the buffer and empties the secret; the buffer stays.
  void clear();

  /// Compares in time that does not depend on where the bytes differ.
  bool equals(std::string_view other) const;

 private:
  void reserve(std::size_t n);

  std::unique_ptr<char[]> buf_;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

/// Clears a text's bytes over its whole capacity (its inline buffer included) and
/// empties it: for texts that held a secret before it could become a Secret.
void wipeText(std::string& text);

}  // namespace vellkit
