/*
 * Provides the main frame with its menus, status bar, help, feedback and update check, and hands
 * outside addresses to xdg-open. The constructor loads preferences, creates the hidden frame and
 * registers named operations and fields; init then builds the menus, status bar and panels and
 * queues what must wait for the event loop. Menu rows become handlers bound by id and wrapped so
 * that errors are shown. Help links are sorted by classifyHelpLink, and web or mail targets leave
 * through xdgOpen.
 */
#include "toolkit/widgets/MainGUI.h"

#include <wx/dcbuffer.h>
#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/html/helpctrl.h>
#include <wx/html/helpwnd.h>
#include <wx/html/htmlwin.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/process.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "toolkit/app/AssetManager.h"
#include "toolkit/app/VellLogging.h"
#include "toolkit/widgets/AboutDialog.h"
#include "toolkit/widgets/FeedbackDialog.h"
#include "toolkit/widgets/HandlerGuard.h"
#include "toolkit/widgets/ImageUtil.h"
#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/ResourceRoot.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/net/GenVersion.h"
#include "toolkit/net/HttpClient.h"
#include "toolkit/util/Print.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace vellkit {

// The range is held at 1 or more because OnPaint divides by it.
StatusGauge::StatusGauge(wxWindow* parent, int range)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE), range_(std::max(1, range)) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &StatusGauge::OnPaint, this);
}

// Values outside 0 to range_ are clamped, and an unchanged value causes no repaint, so frequent
// calls are cheap. Nothing needs erasing first, since OnPaint covers the whole area.
void StatusGauge::SetValue(int value) {
  value = std::clamp(value, 0, range_);
  if (value == value_) return;
  value_ = value;
  Refresh(false);
}

void StatusGauge::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxSize size = GetClientSize();
  dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
  dc.Clear();
  // A framed trough, filled from the left by the part done.
  const wxRect trough(0, 0, size.x, size.y);
  dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
  dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
  dc.DrawRectangle(trough);
  // Two pixels go to the frame: a gauge 102 wide at 50 of 100 fills 50. Multiplying first matters,
  // as value_ / range_ alone would be 0 until the end. A gauge too narrow for its frame fills
  // nothing.
  const int filled = (size.x - 2) * value_ / range_;
  if (filled > 0) {
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)));
    dc.DrawRectangle(1, 1, filled, size.y - 2);
  }
}

ProgressStatusBar::ProgressStatusBar(wxWindow* parent, long style) : wxStatusBar(parent, wxID_ANY, style) {
  // Field 0 carries the text and field 1 the gauge, so both must exist before placeGauge asks for
  // the second one's rectangle.
  SetFieldsCount(2);
  gauge_ = new StatusGauge(this, 100);
  // The gauge is a child window that does not follow its field by itself, so each resize places it
  // again. Skipping lets the bar do its own resizing as well.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    placeGauge();
    e.Skip();
  });
  placeGauge();
  exposeStatus();
}

void ProgressStatusBar::DoUpdateStatusText(int number) {
  wxStatusBar::DoUpdateStatusText(number);
  // Only field 0 holds status text, so changes elsewhere leave the accessible name alone.
  if (number == 0) exposeStatus();
}

void ProgressStatusBar::exposeStatus() {
#ifdef __WXGTK__
  // The bar paints its fields itself: the status text becomes its accessible
  // name, so screen readers (and tools that read the accessibility tree) see it.
  if (AtkObject* acc = gtk_widget_get_accessible(GetHandle())) {
    atk_object_set_role(acc, ATK_ROLE_STATUSBAR);
    atk_object_set_name(acc, fromWx(GetStatusText(0)).c_str());
  }
#endif
}

void ProgressStatusBar::placeGauge() {
  wxRect rect;
  // Without a rectangle for the field the gauge keeps its present place.
  if (!GetFieldRect(1, rect)) return;
  rect.Deflate(2);
  gauge_->SetSize(rect);
}

// The lists compare number by number from the left, so {1, 9, 0} is older than {1, 10, 0}, which a
// comparison as text would get wrong.
bool isOutOfDate(const VersionList& program, const VersionList& latest) { return program < latest; }

HelpLink classifyHelpLink(const std::string& href) {
  // rfind from position 0 matches only at the very start, so a web address further inside a link
  // does not make it a browser link.
  if (href.rfind("http://", 0) == 0 || href.rfind("https://", 0) == 0) return HelpLink::Browser;
  if (href.rfind("mailto:", 0) == 0) return HelpLink::Mail;
  return HelpLink::Internal;
}

namespace {

// The running xdg-open: it reports an end with a failure (no browser, or no
// xdg-open at all: the child then cannot run it) and deletes itself.
class XdgOpenProcess : public wxProcess {
 public:
  XdgOpenProcess(std::string target, BrowserFailed failed)
      : target_(std::move(target)), failed_(std::move(failed)) {}
  void OnTerminate(int, int status) override {
    if (status != 0) {
      printErr(fmt::format("xdg-open ended with status {} for {}", status, addressForLog(target_)));
      // The callback belongs to this object, so it must run before the delete. It runs from a
      // later event, so whatever it captured must still exist by then.
      if (failed_) failed_();
    }
    delete this;
  }

 private:
  std::string target_;
  BrowserFailed failed_;
};

// Starts xdg-open with the target as its only argument, in the background: the
// browser may keep running long after, and no shell ever reads the target.
bool xdgOpen(const std::string& target, BrowserFailed failed = {}) {
  const char* argv[] = {"xdg-open", target.c_str(), nullptr};
  auto* process = new XdgOpenProcess(target, std::move(failed));
  // True says only that a child was started. A failure after that arrives through `failed`,
  // whereas a false return never calls it.
  if (wxExecute(argv, wxEXEC_ASYNC, process) > 0) return true;
  delete process;  // never started: it hears of no end
  printErr("Cannot start xdg-open for " + addressForLog(target));
  return false;
}

// The help window's link handling, bound once the book shows: web pages and mail
// leave the help window, everything else stays in it. Returns the page bound.
wxHtmlWindow* bindHelpLinks(wxHtmlHelpController* help, MainGUI* frame) {
  wxHtmlHelpWindow* win = help->GetHelpWindow();
  // The help window and its page exist only once the book is displayed; null tells the caller that
  // nothing was bound.
  if (!win || !win->GetHtmlWindow()) return nullptr;
  wxHtmlWindow* page = win->GetHtmlWindow();
  page->Bind(wxEVT_HTML_LINK_CLICKED, [frame](wxHtmlLinkEvent& e) {
    std::string href = fromWx(e.GetLinkInfo().GetHref());
    switch (classifyHelpLink(href)) {
      case HelpLink::Browser:
        xdgOpen(href);
        break;
      case HelpLink::Mail:
        // Falls back to the feedback form only when xdg-open cannot be started; a later failure of
        // it is just logged.
        if (!xdgOpen(href)) {
          wxCommandEvent ev;
          frame->OnFeedback(ev);
        }
        break;
      case HelpLink::Internal:
        // Skipping hands the link to the HTML window, which loads the page; without it the click
        // would do nothing.
        e.Skip();
    }
  });
  return page;
}

}  // namespace

bool openHttpsInBrowser(const std::string& address) {
  if (!isOfferableDownloadAddress(address)) {
    printErr("Refused to open an address that is not https on a download host: " + addressForLog(address));
    return false;
  }
  return xdgOpen(address);
}

// Only the https prefix is checked here, not the host. The address from the update check therefore
// goes through openHttpsInBrowser, whose test is narrower. A refusal returns false and does not
// call `failed`.
bool openFixedAddress(const std::string& address, BrowserFailed failed) {
  if (address.rfind("https://", 0) != 0) {
    printErr("Refused to open an address that is not https: " + addressForLog(address));
    return false;
  }
  return xdgOpen(address, std::move(failed));
}

MainGUI::MainGUI(MainGUIClass cls, wxWindow* parent, wxWindowID id, const std::string& title, const wxPoint& pos,
                 const wxSize& size, long style, std::string asset_loc)
    : cls_(std::move(cls)), style_(style), asset_loc_(std::move(asset_loc)) {
  print("..init..");
  print("load prefs...");
  // The defaults go in first, so prefs_ is filled even when there is no title to load saved
  // settings by.
  prefs_ = std::make_unique<Prefs>(getDefaultPrefs());
  if (!cls_.title.empty()) loadPrefs(cls_.title, *prefs_);
  Create(parent, id, toWx(title.empty() ? cls_.title : title), pos, size, style);
  // The icon is optional: a missing or unreadable one leaves the frame without it, and
  // construction goes on.
  if (!cls_.icon_name.empty()) {
    try {
      ensureImageHandlers();
      wxImage image(toWx(getResource(asset_loc_, cls_.icon_name)), wxBITMAP_TYPE_ICO);
      if (image.IsOk()) {
        defaultIcon_.CopyFromBitmap(wxBitmap(image.Scale(16, 16, wxIMAGE_QUALITY_HIGH)));
        SetIcon(defaultIcon_);
      }
    } catch (const std::exception& e) {
      printErr(std::string("Cannot load the window icon: ") + e.what());
    }
  }
  Hide();

  // OnCheckSoftwareUpdates works through these two members, so replacing them changes where it
  // asks for the version and what it does with the address.
  versionFinder = [](const std::string& shortName) {
    VersionAnswer a = getLatestUtilityVersion(shortName);
    return std::make_pair(a.version, a.address);
  };
  openDownload = openHttpsInBrowser;
  addOperation("OnHelp", [this](wxCommandEvent& e) { OnHelp(e); });
  addOperation("OnFeedback", [this](wxCommandEvent& e) { OnFeedback(e); });
  addOperation("OnAbout", [this](wxCommandEvent& e) { OnAbout(e); });
  addOperation("OnQuit", [this](wxCommandEvent& e) { OnQuit(e); });
  addOperation("OnMissingMenu", [this](wxCommandEvent& e) { OnMissingMenu(e); });
  addOperation("OnCheckSoftwareUpdates", [this](wxCommandEvent&) { OnCheckSoftwareUpdates(true); });
  addField("title", [this] { return fromWx(GetTitle()); });
  addField("shown", [this] { return std::string(IsShown() ? "yes" : "no"); });
  addField("enabled", [this] { return std::string(IsEnabled() ? "yes" : "no"); });
  // There is no status bar until init has run, so the field reads as empty before that.
  addField("status", [this] { return sb_ ? fromWx(sb_->GetStatusText(0)) : std::string(); });
}

MainGUI::~MainGUI() {
  if (about_) about_->Destroy();
  help_.reset();  // closes the help window with its controller
}

const Prefs& MainGUI::prefs() const { return *prefs_; }

Prefs MainGUI::getDefaultPrefs() {
  return Prefs{{"Application", {{"detailed_log", true}, {"check_updates", false}}}};
}

// Without a configured version this is an empty list, not zeros.
VersionList MainGUI::programVersion() { return config().utilityVersion.value_or(VersionList{}); }

// Call once, after construction. The order matters: the panel must exist before the button panel
// and widgets are put in it, and the layout must be done before the frame is centred.
void MainGUI::init() {
  createMenus();
  CreateProgressStatusBar();
  mainPanel_ = new wxPanel(this);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  buttonPanel_ = createButtonPanel(mainPanel_);
  // A null button panel means the program has none, and the widgets then start at the top.
  if (buttonPanel_) sizer->Add(buttonPanel_, 0, wxEXPAND);
  OnAddWidgets(mainPanel_, sizer);
  InitWindows();
  mainPanel_->SetSizer(sizer);
  sizer->Layout();
  Centre(wxBOTH);
  // InitWindows has now run twice, before the sizer was set and again after layout, so whatever it
  // does must bear repeating.
  InitWindows();
  bringToFront_ = bus().subscribe("BringToFront", [this](const std::any&) { BringToFront(); });
  CallAfter([this] { BringToFront(); });
  // The update check may end in a quit, so it waits until the frame is whole.
  bool check = false;
  try {
    // A missing section or a value of the wrong type throws; the check then stays off and the
    // start goes on.
    check = prefs_->at("Application").value("check_updates", false);
  } catch (const std::exception&) {
  }
  if (check) CallAfter([this] { OnCheckSoftwareUpdates(false); });
}

void MainGUI::BringToFront() {
  // Raising asks the window manager to present the frame, which is how X11 asks
  // for the user's attention without a hint the manager may not support.
  if (IsIconized()) {
    Restore();
  } else {
    Raise();
    SetFocus();
  }
}

void MainGUI::createMenus() {
  buildMenuBar(getMenuText());
  SetMenuBar(mainmenu_);
}

// Builds the bar from rows told apart by their texts: one text opens a top-level menu, none is a
// separator, and more make an item. So {"File"}, {"Recent", "cascade"}, {"Clear", "Empty the
// list", "end"} puts Clear into a Recent submenu and returns to File after it. Only one parent is
// remembered, so submenus go one level deep.
void MainGUI::buildMenuBar(const std::vector<MenuTableRow>& rows) {
  mainmenu_ = new wxMenuBar();
  wxMenu* current = nullptr;
  wxMenu* parent = nullptr;
  for (const MenuTableRow& row : rows) {
    const auto& t = row.texts;
    if (t.size() == 1) {
      current = new wxMenu();
      parent = nullptr;
      mainmenu_->Append(current, toWx(t[0]));
      continue;
    }
    // Separators and items need a menu to go into, so a table that starts with either is rejected.
    if (!current) throw std::logic_error("A menu table must begin with a top-level menu");
    if (t.empty()) {
      current->AppendSeparator();
      continue;
    }
    const std::string& last = t.back();
    // A fresh id per row keeps the binding below from answering for another item.
    int id = wxWindow::NewControlId();
    if (last == "cascade") {
      auto* sub = new wxMenu();
      current->Append(id, toWx(t[0]), sub);
      parent = current;
      current = sub;
    } else {
      wxMenuItem* item = current->Append(id, toWx(t[0]), toWx(t.size() > 1 ? t[1] : std::string()));
      if (row.handlerName == "maingui.OnMissingMenu") item->Enable(false);
      if (last == "end") {
        if (!parent) throw std::logic_error("An \"end\" row must follow a \"cascade\" row");
        current = parent;
        parent = nullptr;
      }
    }
    // No error of a command leaves its handler: it is shown and the window goes on.
    if (row.handler) Bind(wxEVT_MENU, guardedHandler(this, row.handler), id);
  }
}

void MainGUI::CreateProgressStatusBar() {
  long style = wxSTB_SHOW_TIPS | wxSTB_ELLIPSIZE_END | wxFULL_REPAINT_ON_RESIZE;
  // All bits of the default frame style must be present, not just some, for the bar to get a size
  // grip.
  if ((style_ & wxDEFAULT_FRAME_STYLE) == wxDEFAULT_FRAME_STYLE) style |= wxSTB_SIZEGRIP;
  sb_ = new ProgressStatusBar(this, style);
  SetStatusBar(sb_);
}

// Asks for the latest version and compares. With program {2, 1, 0}, a latest of {2, 2, 0} offers
// the download; {2, 1, 0} or {2, 0, 0} only informs, and only when asked from the menu. {0, 0, 0}
// stands for no answer and is never newer than a real version, so a failed check at start-up stays
// silent.
std::tuple<bool, VersionList, VersionList> MainGUI::OnCheckSoftwareUpdates(bool fromMenu) {
  VersionList program = programVersion();
  auto [latest, address] = versionFinder(cls_.short_name);
  print("Versions: " + versionListText(program) + " " + versionListText(latest));
  bool newer = isOutOfDate(program, latest);
  if (newer) {
    std::string msg = fmt::format(
        "This software (version {}) is out of date.\nVersion {} is available online.  Do you want to download a "
        "new installer now?",
        versionDottedText(program), versionDottedText(latest));
    if (askyesno(_("Software Status"), msg, this)) {
      wxCommandEvent ev;
      // Destroy on a frame only queues its deletion, so this object can still open the download on
      // the next line.
      OnQuit(ev);
      if (!address.empty()) openDownload(address);
    }
  } else if (fromMenu) {
    std::string msg;
    if (latest == VersionList{0, 0, 0})
      msg = _("Unable to check for a newer version of the Utility.");
    else if (latest == program)
      msg = fmt::format(fmt::runtime(_("This software (version {}) is the latest available.")),
                        versionDottedText(program));
    else
      msg = fmt::format(fmt::runtime(_("This software (version {}) is newer than latest publicly available.")),
                        versionDottedText(program));
    showinfo(_("Software Status"), msg, this);
  }
  return {newer, program, latest};
}

void MainGUI::OnHelp(wxCommandEvent&) {
  if (cls_.helpfile.empty()) {
    showinfo(_("Help not available"), _("Help is not yet available!"), this);
    return;
  }
  // The file system's handler list is global, so the archive handler is added once for the process
  // and not once per frame.
  static bool registered = false;
  if (!registered) {
    wxFileSystem::AddHandler(new wxArchiveFSHandler);
    registered = true;
  }
  if (!help_) {
    // The book lies in the installed resource folder, not in the working folder.
    std::string book = (std::filesystem::path(resourceRoot()) / "resources" / cls_.helpfile).string();
    auto help = std::make_unique<wxHtmlHelpController>(wxHF_DEFAULT_STYLE, this);
    if (!help->AddBook(wxFileName(toWx(book)))) {
      showinfo(_("Help not available"), _("Help is not yet available!"), this);
      return;
    }
    // Kept only after the book was added, so a failed attempt is tried afresh at the next call.
    help_ = std::move(help);
  }
  help_->DisplayContents();
  help_->Display(1);
  wxHtmlHelpWindow* win = help_->GetHelpWindow();
  // A reopened help window can have a new page, which needs its own binding. The same page must
  // not be bound twice, or one click would be handled twice.
  if (win && win->GetHtmlWindow() != helpLinks_) helpLinks_ = bindHelpLinks(help_.get(), this);
}

void MainGUI::OnFeedback(wxCommandEvent&) {
  print("Flushing log...");
  // Buffered lines must reach the file before the form is given its path, or the newest entries
  // would be missing from it.
  if (auto sink = generalSink()) sink->flush();
  std::vector<std::string> logs;
  if (std::string log = logLocation(); !log.empty()) logs.push_back(log);
  FeedbackDialog form(this, cls_.title + " v" + versionDottedText(programVersion()), logs);
  // 1 means the feedback was sent and -1 that sending failed; other results end without a message.
  switch (form.ShowModal()) {
    case 1:
      showinfo(_("Success"), _("Thank you for sending feedback to Quillmont Devices."), this);
      break;
    case -1:
      showerror(_("Error"),
                _("There was an error sending your feedback.\nPlease check your internet connection and try again."),
                this);
      break;
    default:
      break;  // cancelled
  }
}

void MainGUI::OnAbout(wxCommandEvent&) {
  // Made at first use and then shown again, so the pointer stays good only while a close hides the
  // dialog and does not destroy it.
  if (!about_) about_ = new AboutDialog(this);
  about_->CentreOnParent();
  about_->Show();
  about_->Raise();
}

// Destroy sends no close event, so no close handler can refuse the quit.
void MainGUI::OnQuit(wxCommandEvent&) { Destroy(); }

void MainGUI::OnMissingMenu(wxCommandEvent&) { print("not yet implemented..."); }

}  // namespace vellkit
