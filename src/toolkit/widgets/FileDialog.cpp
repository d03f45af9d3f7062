/*
 * Shows modal file and folder dialogs and hands the choice back as plain strings. The open and
 * save functions pick the style flags and leave the rest to one helper, which builds the wildcard,
 * runs the dialog and reports Cancel as an empty path. The folder function does the same steps
 * with its own dialog class. No state outlives a call.
 */
#include "toolkit/widgets/FileDialog.h"

#include <wx/dirdlg.h>
#include <wx/filedlg.h>

#include "toolkit/widgets/WxText.h"

namespace vellkit {

std::string FileTypes::wildcard() const {
  // Pairs win over the plain text; with neither, the result is empty and the dialog gets no type
  // list.
  if (pairs_.empty()) return wildcard_;
  std::string out;
  for (const auto& [label, ext] : pairs_) {
    if (!out.empty()) out += "|";
    // The pairs {"Text", ".txt"} and {"Log", ".log"} give "Text (*.txt)|*.txt|Log (*.log)|*.log".
    out += label + " (*" + ext + ")|*" + ext;
  }
  return out;
}

namespace {

struct Choice {
  std::string path;
  // Counts from 0 in the order of the pairs; set only when the caller asked for it and there are
  // types.
  std::optional<int> filterIndex;
};

Choice runFileDialog(std::string_view initDir, const FileTypes& filetypes, std::string_view prompt,
                     std::string_view defaultFile, long style, bool askType = false) {
  const std::string wildcard = filetypes.wildcard();
  wxFileDialog dialog(nullptr, toWx(prompt), toWx(initDir), toWx(defaultFile), toWx(wildcard), style);
  if (dialog.ShowModal() != wxID_OK) return {};
  // A dialog without types has no type list to point into (GTK then reports no
  // filter at all), so no position is asked of it; nor of a dialog whose caller
  // does not want it.
  if (wildcard.empty() || !askType) return {fromWx(dialog.GetPath()), std::nullopt};
  return {fromWx(dialog.GetPath()), dialog.GetFilterIndex()};
}

}  // namespace

std::string askopenfilename(std::string_view initDir, const FileTypes& filetypes, std::string_view prompt) {
  return runFileDialog(initDir, filetypes, prompt, {}, wxFD_OPEN).path;
}

std::string asksavefilename(std::string_view initDir, const FileTypes& filetypes, std::string_view prompt,
                            std::string_view defaultFile, bool askOverwrite) {
  long style = wxFD_SAVE | (askOverwrite ? wxFD_OVERWRITE_PROMPT : 0);
  return runFileDialog(initDir, filetypes, prompt, defaultFile, style).path;
}

std::pair<std::string, std::optional<int>> asksavefilenamewc(std::string_view initDir,
                                                             const FileTypes& filetypes,
                                                             std::string_view prompt,
                                                             std::string_view defaultFile) {
  Choice c = runFileDialog(initDir, filetypes, prompt, defaultFile, wxFD_SAVE | wxFD_OVERWRITE_PROMPT, true);
  if (c.path.empty()) return {std::string(), std::nullopt};
  return {c.path, c.filterIndex};
}

std::string askdirectory(std::string_view prompt, std::string_view initDir, wxWindow* parent) {
  // wxDD_DIR_MUST_EXIST limits the choice to folders that already exist.
  wxDirDialog dialog(parent, toWx(prompt), toWx(initDir), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return {};
  return fromWx(dialog.GetPath());
}

}  // namespace vellkit
