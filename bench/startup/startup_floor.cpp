// The floor of the start-up benchmark: a plain wx program that makes the widgets a
// program's start makes, of the same kinds and with the same contents, and no
// more: the splash picture in a shaped window, painted before the rest is made;
// the frame with its icon, the same menus and items, a status bar of two fields
// with a drawn gauge in the second, the button bar (caption block, the port choice
// under its caption, the tool buttons with their pictures and captions between
// separators) and an empty grid under the column labels. The compliance edition's
// start asks for the password with the splash out of the way: its floor hides the
// splash, shows the same "Verify Identity" box (picture, text, password field,
// rule, OK and Cancel) and, once that is answered, the same "Thank You" box, then
// shows the splash again; no one checks the password here (the benchmark leaves
// the boxes' wait out of both). It writes "first paint" on standard error at the
// frame's first paint and quits, as the programs do with
// ORVATH_EXIT_AFTER_FIRST_PAINT=1.
//   bench_startup_floor orvath4part11|orvath4|ksrdownloader

#include <chrono>
#include <string>
#include <vector>

#include <wx/choice.h>
#include <wx/evtloop.h>
#include <wx/grid.h>
#include <wx/image.h>
#include <wx/statline.h>
#include <wx/wx.h>

#include "FloorCommon.h"

namespace {

const std::string kAssets = ORVATH_ASSET_DIR;

/// A menu: its title and its items; "-" is a separator, ">Title" opens a submenu
/// and "<" closes it.
struct Menu {
  const char* title;
  std::vector<const char*> items;
};

std::vector<Menu> waterActivityMenus(bool compliance) {
  std::vector<const char*> file;
  if (!compliance) file = {">&Import", "Table...\tCtrl+O", "Filters...\tCtrl+Shift+O", "<"};
  file.insert(file.end(), {">E&xport", "Table...\tCtrl+S", "Filters...\tCtrl+Shift+S", "Chart...", "<"});
  if (compliance) file.insert(file.end(), {">&Backup/Restore", "&Create Backup", "&Restore Backup", "<"});
  file.insert(file.end(), {"-", "E&xit\tCtrl+Q"});
  std::vector<const char*> edit = {"&Copy\tCtrl+C", "Copy C&hart", "-", "Select &Visible Data Rows",
                                   "Select &All\tCtrl+A", "-", "Visible Columns"};
  if (compliance) edit.insert(edit.end(), {"-", "Manage Users"});
  return {{"&File", file},
          {"&Edit", edit},
          {"&View", {"Table/Chart", "Principal Axis", "View Filters"}},
          {"&Device",
           {"Toggle Connection", "-", "Synchronize Time", "-", "Download Data", "Erase Data", "-",
            "Manage Models..."}},
          {"&Help",
           {"Orvath &Help\tF1", "-", "Send Feedback to &Quillmont", "Check for Software &Updates", "-",
            "&About Orvath"}}};
}

std::vector<Menu> analyserMenus() {
  return {{"&File",
           {"Open\tCtrl+O", "Close", "Save", "Save As...\tCtrl+Shift+S", "-", ">E&xport", "Table...", "Chart...", "<",
            "-", "E&xit\tCtrl+Q"}},
          {"&Edit",
           {"&Copy\tCtrl+C", "Copy C&hart", "-", "Select &Visible Data Rows", "Select &All\tCtrl+A", "-",
            "Principal Axis", "Dependent Axes"}},
          {"&Action",
           {"Set Date/Time", "-", "Connect", "Download Data", "Stop Test", "-", "Erase Data", "-",
            "Run Test Wizard...", "Calculate Models..."}},
          {"&View",
           {"Device Information...", "Device Screen...", "Downloaded Stages...", "-", "Default Layout",
            "Multiple Isotherms", "Overlap Axes", "-", "View Chart/Table", "Configure"}},
          {"Isotherms", {"Previous", "Next", "Close All", "Save All", "-"}},
          {"&Help",
           {"KSR Downloader &Help\tF1", "-", "Send Feedback to &Quillmont", "Check for Software &Updates",
            "Check for &Firmware Updates", "-", "&About KSR Downloader"}}};
}

wxMenuBar* menuBar(const std::vector<Menu>& menus) {
  auto* bar = new wxMenuBar;
  for (const Menu& m : menus) {
    auto* top = new wxMenu;
    wxMenu* at = top;
    for (const char* item : m.items) {
      const std::string s = item;
      if (s == "-") {
        at->AppendSeparator();
      } else if (s[0] == '>') {
        auto* sub = new wxMenu;
        at->AppendSubMenu(sub, wxString::FromUTF8(s.substr(1)));
        at = sub;
      } else if (s == "<") {
        at = top;
      } else {
        at->Append(wxID_ANY, wxString::FromUTF8(s));
      }
    }
    bar->Append(top, m.title);
  }
  return bar;
}

wxImage picture(const std::string& name, wxBitmapType type = wxBITMAP_TYPE_PNG) {
  wxImage image(kAssets + "/" + name, type);
  if (!image.IsOk()) {
    std::fprintf(stderr, "the picture %s cannot be read\n", name.c_str());
    std::exit(2);
  }
  return image;
}

/// The splash picture in a shaped window that stays on top, shown and painted.
wxFrame* showSplash(const std::string& name) {
  auto* splash = new wxFrame(nullptr, wxID_ANY, "splash", wxDefaultPosition, wxDefaultSize,
                             wxFRAME_SHAPED | wxSIMPLE_BORDER | wxFRAME_NO_TASKBAR | wxSTAY_ON_TOP);
  splash->SetBackgroundStyle(wxBG_STYLE_PAINT);
  wxImage image = picture(name);
  splash->SetClientSize(image.GetSize());
  splash->Centre();
  if (image.HasAlpha()) image.ConvertAlphaToMask(220);
  const wxBitmap bitmap(image);
  if (image.HasMask()) splash->SetShape(wxRegion(bitmap, *wxBLACK));
  static bool painted = false;
  splash->Bind(wxEVT_PAINT, [splash, bitmap](wxPaintEvent&) {
    wxPaintDC dc(splash);
    dc.DrawBitmap(bitmap, 0, 0, true);
    dc.DrawText("Version", 450, 16);
    painted = true;
  });
  splash->Show();
  wxEventLoopGuarantor loop;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (!painted && std::chrono::steady_clock::now() < deadline) {
    wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_UI);
    if (!painted) wxMilliSleep(1);
  }
  return splash;
}

/// The bar across the top: two captions, the port choice under its caption, the
/// tool buttons (picture over caption) between separators.
wxPanel* buttonBar(wxWindow* parent, const std::vector<std::string>& tools) {
  auto* bar = new wxPanel(parent);
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  auto* captions = new wxBoxSizer(wxVERTICAL);
  captions->Add(new wxStaticText(bar, wxID_ANY, "New Devices"));
  captions->Add(new wxStaticText(bar, wxID_ANY, ""));
  sizer->Add(captions, 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
  auto separator = [&] {
    sizer->Add(new wxStaticLine(bar, wxID_ANY, wxDefaultPosition, wxSize(-1, 40), wxLI_VERTICAL), 0,
               wxGROW | wxTOP | wxBOTTOM, 4);
  };
  separator();
  auto* port = new wxBoxSizer(wxVERTICAL);
  port->Add(new wxStaticText(bar, wxID_ANY, "Connect Via"));
  port->Add(new wxChoice(bar, wxID_ANY, wxDefaultPosition, wxSize(250, -1)), 0, wxLEFT | wxRIGHT, 4);
  sizer->Add(port, 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
  for (const std::string& tool : tools) {
    separator();
    wxImage image = picture(tool + ".png");
    image.Rescale(image.GetWidth() * 36 / image.GetHeight(), 36, wxIMAGE_QUALITY_HIGH);
    auto* b = new wxButton(bar, wxID_ANY, tool, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxBU_EXACTFIT);
    b->SetBitmap(wxBitmap(image), wxTOP);
    sizer->Add(b, 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
  }
  bar->SetSizer(sizer);
  return bar;
}

class FloorApp : public FloorAppBase {
 public:
  bool OnInit() override {
    const std::string program = argc > 1 ? std::string(argv[1].utf8_string()) : "orvath4part11";
    const bool analyser = program == "ksrdownloader";
    wxImage::AddHandler(new wxPNGHandler);
    wxImage::AddHandler(new wxICOHandler);
    wxFrame* splash = showSplash(analyser ? "KSRSplash.png" : "OrvathSplash.png");
    if (program == "orvath4part11") {
      splash->Hide();
      if (!verifyIdentity()) return false;
      splash->Show();
    }

    auto* frame = new wxFrame(nullptr, wxID_ANY, "floor", wxDefaultPosition, wxSize(1024, 600));
    const wxImage icon = picture(analyser ? "KSRDownloader.ico" : "Orvath.ico", wxBITMAP_TYPE_ICO);
    wxIcon small;
    small.CopyFromBitmap(wxBitmap(icon.Scale(16, 16, wxIMAGE_QUALITY_HIGH)));
    frame->SetIcon(small);
    frame->SetMenuBar(menuBar(analyser ? analyserMenus() : waterActivityMenus(program == "orvath4part11")));
    auto* status = frame->CreateStatusBar(2);
    auto* gauge = new wxWindow(status, wxID_ANY);
    gauge->Bind(wxEVT_PAINT, [gauge](wxPaintEvent&) {
      wxPaintDC dc(gauge);
      dc.DrawRectangle(gauge->GetClientSize());
    });
    wxRect field;
    if (status->GetFieldRect(1, field)) gauge->SetSize(field.Deflate(2));

    auto* panel = new wxPanel(frame);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(buttonBar(panel, analyser ? std::vector<std::string>{"connect", "download", "report", "table", "wand",
                                                                     "calculator", "stop"}
                                         : std::vector<std::string>{"connect", "download", "report", "models",
                                                                     "table"}),
               0, wxEXPAND);
    auto* grid = new wxGrid(panel, wxID_ANY);
    const std::vector<const char*> labels = {"",     "Date Time", "Device", "Water Activity", "Water Potential",
                                             "\xC2\xB0" "C", "Test Time", "User", "Type", "Sensor", "Mode",
                                             "Event", "Annotation", "% M.C.", "Model"};
    grid->CreateGrid(0, static_cast<int>(labels.size()));
    grid->SetRowLabelSize(0);
    for (std::size_t c = 0; c < labels.size(); ++c)
      grid->SetColLabelValue(static_cast<int>(c), wxString::FromUTF8(labels[c]));
    sizer->Add(grid, 1, wxEXPAND);
    panel->SetSizer(sizer);
    frame->Centre();

    quitAtFirstPaint(panel, frame);
    SetTopWindow(frame);
    frame->Show();
    splash->Destroy();
    return true;
  }
};

}  // namespace

wxIMPLEMENT_APP(FloorApp);
