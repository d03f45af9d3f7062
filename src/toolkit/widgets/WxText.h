#pragma once
// Text crosses into and out of the window layer here: the program keeps UTF-8
// std::string, wxWidgets wants wxString.
#include <string>
#include <string_view>

#include <wx/string.h>

namespace vellkit {

inline wxString toWx(std::string_view text) { return wxString::FromUTF8(text.data(), text.size()); }

inline std::string fromWx(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return std::string(utf8.data(), utf8.length());
}

}  // namespace vellkit
