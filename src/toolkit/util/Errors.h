#pragma once
// Errors are exceptions carrying the message text the user is shown.
#include <cstring>
#include <stdexcept>
#include <string>

namespace vellkit {

/// Base of the program's own errors; what() is the message for the user.
class VellError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A value given from outside (a file, a device, a user) is not of the expected form.
class FormatError : public VellError {
 public:
  using VellError::VellError;
};

/// A file or folder operation failed; the message names the path.
class FileError : public VellError {
 public:
  using VellError::VellError;
};

/// A file is there but was not read: a link, not a regular file, or too large.
class RefusedFileError : public FileError {
 public:
  using FileError::FileError;
};

/// The system's text for an errno value, as a file error's message gives it after
/// the path ("Cannot write <path>: No space left on device"). Take errno into a
/// local first where another call may come between the failure and the message.
inline std::string errnoText(int err) { return std::strerror(err); }

}  // namespace vellkit
