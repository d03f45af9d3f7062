#pragma once
// The application object of the three programs: the splash first, then the
// program's identity, log and single-instance lock, the wiring of the core
// layer's hooks, and the controller with its main window.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <wx/app.h>

#include "toolkit/app/ProgramIdentity.h"
#include "toolkit/widgets/ImageSplash.h"

namespace vellkit {
class ConnectionController;
class FirstInstanceLock;
class InstanceLock;
class SplashGUI;
class StartAhead;
}  // namespace vellkit

namespace orvath {

/// What differs between the programs' windows.
struct ProgramLook {
  std::string title;       ///< window title
  std::string shortName;   ///< name given to the version finder
  std::string icon;        ///< window icon asset
  std::string bigLogo;     ///< About window logo asset
  std::string splash;      ///< splash picture asset; empty: no splash
};
const ProgramLook& programLook(vellkit::AppModule module);

/// Shows the start-up splash of a program ("Loading Libraries..."); nothing for a
/// program without one. `ahead`, when given, has been decoding its picture.
vellkit::SplashGUI* programSplash(vellkit::AppModule module, vellkit::StartAhead* ahead = nullptr);
/// The quick splash a program shows before its image splash, until that one is
/// up: the base edition's of "OrvathSplash.bmp"; none for the compliance edition
/// and the analyser program.
std::optional<vellkit::FastImageSplash> quickSplash(vellkit::AppModule entry);

/// The run's log name at a time-base time: "default-03Mar2026-09h05m03s.log",
/// with English month abbreviations in every language.
std::string runLogName(std::int64_t vellSec);

class ProgramApp : public wxApp {
 public:
  explicit ProgramApp(vellkit::AppModule entry);
  ~ProgramApp() override;
  bool OnInit() override;
  int OnExit() override;
  /// The last net under the handlers' own guards: an exception that leaves any
  /// event handler is logged and shown, and the program goes on.
  bool OnExceptionInMainLoop() override;
  /// The toolkit's answer, kept while the locale stays the same: it looks the
  /// language up in its whole table for each window made.
  wxLayoutDirection GetLayoutDirection() const override;
  /// The exit status when OnInit ended the program: 0 after a hand-over to the
  /// running instance, 1 after a failure (also when the window system never started).
  static int startExitCode() { return startExitCode_; }
  /// Called before the window system starts: GTK would load the display's
  /// OpenGL driver as it opens the display, to choose its visuals, a large part
  /// of a start, and nothing here draws with OpenGL. A GDK_GL the user set stays,
  /// and the programs this one starts later get the environment as it was.
  static void skipOpenGlAtStart();

 private:
  bool start();
  vellkit::AppModule entry_;
  static inline int startExitCode_ = 1;
  static inline bool openGlSkipped_ = false;
  vellkit::SplashGUI* splash_ = nullptr;
  std::unique_ptr<vellkit::FirstInstanceLock> firstInstance_;
  std::unique_ptr<vellkit::InstanceLock> lock_;
  std::unique_ptr<vellkit::ConnectionController> controller_;
  mutable std::optional<std::pair<wxString, wxLayoutDirection>> layoutDirection_;
};

}  // namespace orvath
