#pragma once
// Modal message boxes and yes/no questions. All use the generic message dialog,
// so long texts keep their line breaks and the close box gives the same result on
// every platform. Titles and messages are shown as given: callers translate them.
//
// In screenshot mode no box waits for a user: each box not yet pictured under its
// kind and title shows itself, is saved for the manuals and closes, and every box
// answers as its close box would (OK; No; nothing for Yes/No/Cancel).
#include <optional>
#include <string_view>

class wxWindow;

namespace vellkit {

/// OK box with the information icon; returns the closing button's code (wxID_OK).
int showinfo(std::string_view title, std::string_view msg, wxWindow* master = nullptr);
/// OK box with the warning icon; returns the closing button's code.
int showwarning(std::string_view title, std::string_view msg, wxWindow* master = nullptr);
/// OK box with the error icon; returns the closing button's code.
int showerror(std::string_view title, std::string_view msg, wxWindow* master = nullptr);

/// Yes/No question with `icon` (a wxICON_* flag; 0 gives the information icon).
/// True only for Yes: No and the close box give false.
bool askyesno(std::string_view title, std::string_view msg, wxWindow* master = nullptr, long icon = 0);

/// OK/Cancel box with the information icon: true only for OK; Cancel and the
/// close box give false.
bool askokcancel(std::string_view title, std::string_view msg, wxWindow* master = nullptr);

/// Yes/No/Cancel question: true for Yes, false for No, nothing for Cancel or the close box.
std::optional<bool> askyesnocancel(std::string_view title, std::string_view msg, wxWindow* master = nullptr);

/// Sends the error boxes that the core layer asks for (it has no windows of its
/// own) to showerror, and in screenshot mode prepares the picture folder of the
/// current language (FileError when it cannot). Called once by the application
/// as it starts.
void installMessageBoxes();

}  // namespace vellkit
