#pragma once
// Answers the modal dialogs that code under test opens, so a test can drive code
// that asks the user something without a person at the screen. Every modal
// dialog of the process (message boxes, forms, file dialogs) passes through it
// while it exists. A dialog nobody prepared an answer for fails the test and is
// cancelled at once, so no test ever waits for a click.
//
//   testsupport::ModalAnswers answers;
//   answers.answer(wxID_YES);                       // next dialog: Yes, not shown
//   answers.respond([](wxDialog& d) { ...; return wxID_OK; });  // fill, then OK
//   answers.whileShown([](wxDialog& d) { d.Close(); });         // shown for real
//   ... code under test ...
//   EXPECT_EQ(answers.shown()[0].title, "Corrupted Preferences");
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <wx/modalhook.h>

class wxDialog;
class wxTimer;
class wxWindow;

namespace testsupport {

/// What one modal dialog showed as it opened.
struct ShownDialog {
  std::string className;  ///< wxWidgets class name, e.g. "wxGenericMessageDialog"
  std::string title;      ///< file dialogs: the prompt, which is their title
  std::string message;    ///< message boxes only
  long style = 0;         ///< message boxes: the wxOK/wxYES_NO/wxICON_* style bits
};

class ModalAnswers : public wxModalDialogHook {
 public:
  /// Runs on the dialog before it would show; returns what ShowModal gives.
  using Responder = std::function<int(wxDialog&)>;
  /// Runs inside the modal loop of the shown dialog; it must end the dialog
  /// (EndModal, Close, a button event).
  using Action = std::function<void(wxDialog&)>;

  ModalAnswers();
  ~ModalAnswers() override;
  ModalAnswers(const ModalAnswers&) = delete;
  ModalAnswers& operator=(const ModalAnswers&) = delete;

  /// The next dialog closes with `id` without being shown.
  void answer(int id);
  /// The next dialog is handed to `responder` (to fill its fields) and closes with
  /// what it returns, without being shown.
  void respond(Responder responder);
  /// The next dialog is a file dialog: `path` is put in, with the file type at
  /// `filterIndex` when that is not negative, and it closes with OK once the
  /// dialog has taken the path in (GTK does that while events run).
  void answerFile(const std::string& path, int filterIndex = -1);
  /// The next dialog is shown for real and `action` runs once its modal loop runs.
  /// A dialog still open after 10 seconds fails the test and is cancelled.
  void whileShown(Action action);

  /// Every dialog opened since this object was made, in order.
  const std::vector<ShownDialog>& shown() const { return shown_; }
  /// Answers prepared but not used yet.
  std::size_t pending() const { return queue_.size(); }

 protected:
  int Enter(wxDialog* dialog) override;
  void Exit(wxDialog* dialog) override;

 private:
  struct Step {
    Responder responder;
    Action action;
  };
  std::deque<Step> queue_;
  std::vector<ShownDialog> shown_;
  std::vector<wxDialog*> passing_;  ///< shown dialogs, once per hook pass still open
  std::vector<std::pair<wxDialog*, std::unique_ptr<wxTimer>>> watchdogs_;
};

/// The first child of `parent` (at any depth) of type T, or nullptr.
template <typename T>
T* findChild(wxWindow* parent);

/// All children of `parent` (at any depth) of type T, in creation order.
template <typename T>
std::vector<T*> findChildren(wxWindow* parent);

}  // namespace testsupport

#include "support/gui/ModalAnswers.inl"
