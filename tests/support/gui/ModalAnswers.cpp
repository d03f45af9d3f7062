#include "support/gui/ModalAnswers.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include "support/gui/UiDriver.h"

namespace testsupport {
namespace {

std::string utf8(const wxString& s) {
  const wxScopedCharBuffer b = s.utf8_str();
  return std::string(b.data(), b.length());
}

constexpr int kWatchdogMs = 10000;

}  // namespace

ModalAnswers::ModalAnswers() { Register(); }

ModalAnswers::~ModalAnswers() {
  Unregister();
  EXPECT_EQ(queue_.size(), 0u) << "prepared answers were not used: fewer dialogs opened than expected";
}

void ModalAnswers::answer(int id) {
  queue_.push_back({[id](wxDialog&) { return id; }, {}});
}

void ModalAnswers::respond(Responder responder) { queue_.push_back({std::move(responder), {}}); }

void ModalAnswers::answerFile(const std::string& path, int filterIndex) {
  respond([path, filterIndex](wxDialog& d) {
    auto& files = dynamic_cast<wxFileDialog&>(d);
    files.SetPath(wxString::FromUTF8(path));
    if (filterIndex >= 0) files.SetFilterIndex(filterIndex);
    EXPECT_TRUE(pumpUntil([&] { return utf8(files.GetPath()) == path; }))
        << "the file dialog takes the path " << path << " in";
    return wxID_OK;
  });
}

void ModalAnswers::whileShown(Action action) { queue_.push_back({{}, std::move(action)}); }

int ModalAnswers::Enter(wxDialog* dialog) {
  // A dialog class may pass through the hook twice on its way to the screen (the
  // generic message box, then the dialog it derives from): only the first counts.
  if (std::find(passing_.begin(), passing_.end(), dialog) != passing_.end()) {
    passing_.push_back(dialog);
    return wxID_NONE;
  }
  ShownDialog seen;
  seen.className = utf8(dialog->GetClassInfo()->GetClassName());
  seen.title = utf8(dialog->GetTitle());
  if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
    seen.message = utf8(box->GetMessage());
    seen.style = box->GetMessageDialogStyle();
  } else if (auto* files = dynamic_cast<wxFileDialogBase*>(dialog)) {
    seen.title = utf8(files->GetMessage());  // a file dialog's title is its prompt
  }
  shown_.push_back(seen);

  if (queue_.empty()) {
    ADD_FAILURE() << "unexpected modal dialog \"" << seen.title << "\": " << seen.message;
    return wxID_CANCEL;
  }
  Step step = std::move(queue_.front());
  queue_.pop_front();
  if (step.responder) return step.responder(*dialog);

  // Shown for real: the action runs from the dialog's own modal loop, and a
  // watchdog cancels a dialog the action failed to close.
  dialog->CallAfter([dialog, action = std::move(step.action)] { action(*dialog); });
  auto timer = std::make_unique<wxTimer>();
  timer->Bind(wxEVT_TIMER, [dialog](wxTimerEvent&) {
    if (dialog->IsModal()) {
      ADD_FAILURE() << "modal dialog was still open after " << kWatchdogMs << " ms";
      dialog->EndModal(wxID_CANCEL);
    }
  });
  timer->StartOnce(kWatchdogMs);
  watchdogs_.emplace_back(dialog, std::move(timer));
  passing_.push_back(dialog);
  return wxID_NONE;
}

void ModalAnswers::Exit(wxDialog* dialog) {
  auto it = std::find(passing_.begin(), passing_.end(), dialog);
  if (it == passing_.end()) return;
  passing_.erase(it);
  if (std::find(passing_.begin(), passing_.end(), dialog) != passing_.end()) return;
  for (auto w = watchdogs_.begin(); w != watchdogs_.end();) {
    if (w->first == dialog) {
      w->second->Stop();
      w = watchdogs_.erase(w);
    } else {
      ++w;
    }
  }
}

}  // namespace testsupport
