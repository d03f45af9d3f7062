#pragma once
// The template of every main window: a frame that loads its preferences, sets its
// icon, builds its menu bar from the menu table the concrete window gives, has a
// status bar with a progress gauge, stacks an optional button panel above the
// window's own widgets and offers the default Help, Feedback, About and Quit
// commands.
//
// Built in two steps: the constructor makes the hidden frame; init() (called by
// the creator once the object is whole) runs the hooks of the concrete window
// (menus, widgets), centres the frame and, when the preferences ask for it, checks
// for a newer program version once the event loop runs.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/statusbr.h>
#include <wx/weakref.h>

#include "toolkit/app/Preferences.h"
#include "toolkit/app/ProgramIdentity.h"
#include "toolkit/widgets/VellMenu.h"
#include "toolkit/util/Bus.h"

class wxBoxSizer;
class wxHtmlHelpController;
class wxHtmlWindow;
class wxPanel;
class wxSizer;

namespace vellkit {

class AboutDialog;

/// The status bar's progress gauge, painted by the program itself: a native
/// progress bar shows no fill while its window is disabled, and the main window
/// is disabled during exactly the work whose progress the gauge shows (some
/// themes also draw it as a thin line).
class StatusGauge : public wxWindow {
 public:
  StatusGauge(wxWindow* parent, int range);
  /// Shows `value` of the range (clamped to it) and repaints.
  void SetValue(int value);
  int GetValue() const { return value_; }
  int GetRange() const { return range_; }

 private:
  void OnPaint(wxPaintEvent&);
  int range_;
  int value_ = 0;
};

/// Two equal fields: the status text, and a gauge (0..100) inset 2 pixels that
/// follows every resize. The status text is also the bar's accessible name.
class ProgressStatusBar : public wxStatusBar {
 public:
  ProgressStatusBar(wxWindow* parent, long style);
  StatusGauge* gauge() const { return gauge_; }
  /// Places the gauge in the second field again.
  void placeGauge();

 protected:
  void DoUpdateStatusText(int number) override;

 private:
  void exposeStatus();
  StatusGauge* gauge_;
};

/// The class data of a concrete main window.
struct MainGUIClass {
  std::string title;      ///< window title; also the name of its preferences
  std::string short_name; ///< program name given to the version finder
  std::string icon_name;  ///< asset of the window icon (ICO); empty: none
  std::string helpfile;   ///< help book (a zip of HTML pages) in the resource folder
  std::string big_logo;   ///< asset of the product logo of the About window
};

/// Whether `program` is older than `latest`, number by number from the left.
bool isOutOfDate(const VersionList& program, const VersionList& latest);

/// What a link of the help window is.
enum class HelpLink { Browser, Mail, Internal };
/// "http://" and "https://" go to the browser, "mailto:" to the mail program,
/// everything else stays in the help window.
HelpLink classifyHelpLink(const std::string& href);

/// Opens an https address in the user's browser (xdg-open with the address as its
/// only argument). Anything that is not https on one of the download hosts
/// (isOfferableDownloadAddress) is refused and logged; returns
/// whether the browser was started.
bool openHttpsInBrowser(const std::string& address);

/// Runs on the GUI thread when the browser started for an address ended with a
/// failure (xdg-open found none, or there is no xdg-open to run).
using BrowserFailed = std::function<void()>;

/// Opens an https address written into the program itself (a help page; never an
/// address that came from outside) in the user's browser, on any host. Anything
/// that is not https is refused and logged; returns whether the browser was
/// started; `failed` runs later when it could not open the address after all.
bool openFixedAddress(const std::string& address, BrowserFailed failed = {});

class MainGUI : public wxFrame, public MenuWindow {
 public:
  MainGUI(MainGUIClass cls, wxWindow* parent = nullptr, wxWindowID id = wxID_ANY, const std::string& title = {},
          const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
          long style = wxDEFAULT_DIALOG_STYLE, std::string asset_loc = {});
  ~MainGUI() override;

  /// The second construction step: menus, status bar, panel and widgets, the
  /// position, the "BringToFront" notice and the deferred update check.
  void init();

  const MainGUIClass& cls() const { return cls_; }
  const Prefs& prefs() const;
  static Prefs getDefaultPrefs();

  ProgressStatusBar* sb() const { return sb_; }
  wxMenuBar* mainmenu() const { return mainmenu_; }
  wxWindow* buttonPanel() const { return buttonPanel_; }
  wxPanel* mainPanel() const { return mainPanel_; }
  const wxIcon& defaultIcon() const { return defaultIcon_; }
  const std::string& assetLoc() const { return asset_loc_; }

  // --- hooks of the concrete window
  virtual std::vector<MenuTableRow> getMenuText() { return {}; }
  virtual void OnAddWidgets(wxPanel* /*mainPanel*/, wxBoxSizer* /*sizer*/) {}
  virtual wxWindow* createButtonPanel(wxPanel* /*mainPanel*/) { return nullptr; }
  virtual void InitWindows() {}

  // --- what the base controller asks of its window (the connection window fills these)
  /// Takes the tool-command lock without waiting; false when a command holds it.
  virtual bool tryButtonLock() { return true; }
  virtual void releaseButtonLock() {}
  virtual void OnToggleConnection() {}
  virtual void RefreshCommPortChoice() {}
  virtual void BuildTooltip(const std::any& /*message*/) {}

  // --- commands
  void BringToFront();
  void createMenus();
  void CreateProgressStatusBar();
  /// (newer available, program version, latest version). `fromMenu` is false for the
  /// check at start, which shows nothing unless a newer version exists.
  std::tuple<bool, VersionList, VersionList> OnCheckSoftwareUpdates(bool fromMenu);
  virtual void OnHelp(wxCommandEvent& event);
  virtual void OnFeedback(wxCommandEvent& event);
  virtual void OnAbout(wxCommandEvent& event);
  virtual void OnQuit(wxCommandEvent& event);
  void OnMissingMenu(wxCommandEvent& event);

  /// The program version shown by About and compared by the update check.
  static VersionList programVersion();

 protected:
  /// The version finder, replaceable by tests: (short name) -> (version, address).
  std::function<std::pair<VersionList, std::string>(const std::string&)> versionFinder;
  /// Opens an address for download; the default is openHttpsInBrowser.
  std::function<bool(const std::string&)> openDownload;

 private:
  void buildMenuBar(const std::vector<MenuTableRow>& rows);

  MainGUIClass cls_;
  long style_;
  /// Held apart so that the windows deriving from this one compile without the
  /// JSON library unless they read preferences themselves.
  std::unique_ptr<Prefs> prefs_;
  std::string asset_loc_;
  wxIcon defaultIcon_;
  wxMenuBar* mainmenu_ = nullptr;
  ProgressStatusBar* sb_ = nullptr;
  wxPanel* mainPanel_ = nullptr;
  wxWindow* buttonPanel_ = nullptr;
  wxWeakRef<AboutDialog> about_;
  /// The help book's controller, made on first use and kept with the frame.
  std::unique_ptr<wxHtmlHelpController> help_;
  /// The help page whose links are handled; the help window is made anew after
  /// the user closes it.
  wxWeakRef<wxHtmlWindow> helpLinks_;
  Bus::Subscription bringToFront_;
};

/// Holds the window's tool-command lock (tryButtonLock) while it lives, for a
/// command that lets the window's events run while it has the store in its
/// hands: no tool command, file handed over by a second start or lost link's
/// status runs into it. held() is false when another command holds the lock;
/// the command then does not run. Without a window there is nothing to hold.
class CommandLock {
 public:
  explicit CommandLock(MainGUI* window) : window_(window), held_(!window || window->tryButtonLock()) {}
  ~CommandLock() {
    if (held_ && window_) window_->releaseButtonLock();
  }
  CommandLock(const CommandLock&) = delete;
  CommandLock& operator=(const CommandLock&) = delete;
  bool held() const { return held_; }

 private:
  wxWeakRef<MainGUI> window_;
  bool held_;
};

}  // namespace vellkit
