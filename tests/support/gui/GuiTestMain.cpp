// The main of the window-layer test programs: moves the user's folders into a
// private test folder, starts a wxApp on the X display and runs the tests. With
// no display the tests are listed as usual and skip with a message when run.
#include <clocale>
#include <cstdlib>

#include <glib.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include "support/TestEnv.h"
#include "toolkit/widgets/ImageUtil.h"
#include "toolkit/widgets/SimpleMessage.h"

namespace testsupport {
void initTestRoot();
void removeTestRoot();
}  // namespace testsupport

namespace {

class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

/// A warning or critical of GTK, GDK or GObject fails the running test (outside
/// a test, the run): each is a call of ours the toolkit refused or misread. A
/// test that expects some holds its own handler meanwhile.
void failOnGtkComplaint(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  ADD_FAILURE() << (domain ? domain : "") << ((level & G_LOG_LEVEL_CRITICAL) ? "-CRITICAL: " : "-WARNING: ")
                << (message ? message : "");
}

void failOnGtkComplaints() {
  const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL);
  for (const char* domain : {"Gtk", "Gdk", "GLib-GObject"}) g_log_set_handler(domain, levels, failOnGtkComplaint, nullptr);
}

class NoDisplay : public testing::Environment {
 public:
  void SetUp() override { GTEST_SKIP() << "no X display (DISPLAY is unset): run under xvfb-run -a"; }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testsupport::initTestRoot();
  const char* display = std::getenv("DISPLAY");
  int rc;
  if (!display || !*display || GTEST_FLAG_GET(list_tests)) {
    wxInitializer wx;  // wxBase only: enough to list the tests or skip them
    testing::AddGlobalTestEnvironment(new NoDisplay);
    rc = RUN_ALL_TESTS();
  } else {
    ::setenv("GSETTINGS_BACKEND", "memory", 0);  // no desktop settings daemon here
    // Nor a session bus: GTK's accessibility bridge would look for one at every
    // start, forking the whole test program to launch a bus (or fail to). The
    // widgets' own accessible objects, which tests read, are there without it.
    ::setenv("NO_AT_BRIDGE", "1", 0);
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
      std::fprintf(stderr, "cannot start the window system on display %s\n", display);
      testsupport::removeTestRoot();
      return 2;
    }
    std::setlocale(LC_NUMERIC, "C");
    testsupport::failTestsOnWxAssert();
    failOnGtkComplaints();
    vellkit::ensureImageHandlers();
    vellkit::installMessageBoxes();
    rc = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
  }
  testsupport::removeTestRoot();
  return rc;
}
