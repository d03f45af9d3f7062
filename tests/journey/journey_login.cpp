// The identity check alone, as the journey drives it before the program reaches
// it: the toolkit's "Verify Identity" dialog over the real account check (PAM),
// its boxes and its event-log entries. Exits 0 when the password was verified,
// 1 when not. A test tool only; it is not installed.
#include <wx/app.h>

#include "toolkit/widgets/AppWiring.h"
#include "toolkit/widgets/UserDialogs.h"

namespace {
class LoginApp : public wxApp {
 public:
  bool OnInit() override {
    vellkit::wireApplication({});
    verified_ = vellkit::reverifyIdentity();
    return false;  // nothing more to show
  }
  int OnExit() override { return 0; }
  static inline bool verified_ = false;
};
}  // namespace

int main(int argc, char** argv) {
  wxApp::SetInstance(new LoginApp);
  wxEntry(argc, argv);
  return LoginApp::verified_ ? 0 : 1;
}
