#pragma once
// Open and save file dialogs. They have no parent window; the prompt is the title.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class wxWindow;

namespace vellkit {

/// The types a file dialog offers: (label, extension with its point) pairs, in
/// order, or one wildcard text used as it stands ("*.mdlx").
class FileTypes {
 public:
  FileTypes() = default;
  FileTypes(std::initializer_list<std::pair<std::string, std::string>> pairs) : pairs_(pairs) {}
  FileTypes(std::vector<std::pair<std::string, std::string>> pairs) : pairs_(std::move(pairs)) {}
  FileTypes(std::string wildcard) : wildcard_(std::move(wildcard)) {}
  FileTypes(const char* wildcard) : wildcard_(wildcard) {}

  /// The dialog's wildcard: each pair as "label (*ext)|*ext", joined by "|".
  std::string wildcard() const;

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::string wildcard_;
};

/// The chosen path; empty after Cancel.
std::string askopenfilename(std::string_view initDir = {}, const FileTypes& filetypes = {},
                            std::string_view prompt = "Choose a file");

/// The chosen path; empty after Cancel. With askOverwrite the dialog asks before
/// an existing file is replaced.
std::string asksavefilename(std::string_view initDir = {}, const FileTypes& filetypes = {},
                            std::string_view prompt = "Save file as", std::string_view defaultFile = {},
                            bool askOverwrite = true);

/// The chosen path and the position of the chosen type in the list; (empty,
/// nothing) after Cancel. Always asks before an existing file is replaced.
std::pair<std::string, std::optional<int>> asksavefilenamewc(std::string_view initDir = {},
                                                             const FileTypes& filetypes = {},
                                                             std::string_view prompt = "Save file as",
                                                             std::string_view defaultFile = {});

/// The chosen folder; empty after Cancel.
std::string askdirectory(std::string_view prompt, std::string_view initDir = {}, wxWindow* parent = nullptr);

}  // namespace vellkit
