/*
 * Builds the button panel of an instrument window, runs its tool commands one at a time and keeps
 * the buttons in step with the link and the pane shown. A click carries an untranslated operation
 * to OnToolClick, which takes the lock, calls the matching virtual method and then usually
 * updateToolbar. That method copies the controller's link state into connected_, which in turn
 * decides what getPortOptions lists. The buttons are found by translated name in toolbaritems, and
 * toolFaces_ records what they show so that unchanged ones are left alone. The remaining code
 * formats the hover label, reads the time range of a table selection, and exports and zooms the
 * chart.
 */
#include "toolkit/frames/ConnectionGUI.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>
#include <exception>
#include <future>
#include <optional>
#include <vector>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/grid.h>
#include <wx/image.h>

#include "sensorlib/SensorKinds.h"
#include "toolkit/app/VellLogging.h"
#include "toolkit/app/AssetManager.h"
#include "toolkit/comm/PortList.h"
#include "toolkit/comm/SerialComm.h"
#include "toolkit/controller/ConnectionController.h"
#include "toolkit/widgets/ButtonPanel.h"
#include "toolkit/widgets/FileDialog.h"
#include "toolkit/widgets/HandlerGuard.h"
#include "toolkit/widgets/ImageUtil.h"
#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/app/StatusMessage.h"
#include "toolkit/plot/AxisRules.h"
#include "toolkit/plot/PlotCanvas.h"
#include "toolkit/plot/TimeAxis.h"
#include "toolkit/util/AsciiText.h"
#include "toolkit/util/Print.h"

namespace vellkit {
namespace {

// Pixel height of the scaled tool pictures. The worker in createButtonPanel and toolImage both
// scale to it, so a picture has the same size whichever of them produced it.
constexpr int kToolHeight = 36;

}  // namespace

std::string toolCaption(const std::string& name) { return fromWx(toWx(name).Capitalize()); }

std::string exportFileName(const std::string& chosen, const std::string& typeExtension,
                           const std::vector<std::string>& offered) {
  // Drops one leading point and lowers the case, so ".PNG" and "png" compare as equal.
  auto bare = [](const std::string& e) { return asciiLower(e.rfind('.', 0) == 0 ? e.substr(1) : e); };
  const std::string ext = bare(typeExtension);
  const auto dot = chosen.rfind('.');
  const auto slash = chosen.rfind('/');
  // A point counts only after the last slash: "/data.d/chart" has no extension and becomes
  // "/data.d/chart.png" for the PNG type.
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  if (!hasExtension) return chosen + "." + ext;
  const std::string own = asciiLower(chosen.substr(dot + 1));
  if (own == ext) return chosen;
  const bool offeredType =
      std::any_of(offered.begin(), offered.end(), [&](const std::string& e) { return bare(e) == own; });
  // With ".bmp" chosen and ".png" among the offered types, "chart.PNG" becomes "chart.bmp". An
  // ending that is not offered is taken as part of the name, so "run.v2" becomes "run.v2.bmp".
  return (offeredType ? chosen.substr(0, dot) : chosen) + "." + ext;
}

// The axis names are compared untranslated, so a translated name would fall through to the last
// line: two decimals and no unit. Absolute times lose their fraction before formatting, and
// without a formatter the plain number is shown.
std::string tooltipXText(const std::string& xAxisType, double x, const plot::TimeFormatter& timeFormat) {
  if (xAxisType == "Absolute Time")
    return timeFormat.format ? timeFormat.format(static_cast<std::int64_t>(x)) : fmt::format("{}", x);
  if (xAxisType == "Cumulative Time (hr)") return fmt::format("{:.2f} hrs", x);
  if (xAxisType == "Water Activity") return fmt::format("{:.2f} Aw", x);
  if (xAxisType == "Water Potential (MPa)") return fmt::format("{:.2f} MPa", x);
  return fmt::format("{:.2f}", x);
}

std::string getValueString(double value, const std::string& units, const std::string& format, char decimalPoint) {
  // Nothing is put between number and units, so a separating blank has to come with the units: 1.5
  // with "%.2f", a decimal comma and " kPa" gives " 1,50 kPa".
  return " " + plot::withDecimalPoint(plot::formatNumber(format, value), decimalPoint) + units;
}

// The controller may be null, and the methods here that use it test for that. The position is kept
// because InitWindows needs it again later, and the window is attached last, when listPorts is
// already set.
ConnectionGUI::ConnectionGUI(ConnectionController* controller, MainGUIClass cls, wxWindowID id, const wxPoint& pos,
                             const wxSize& size, long style)
    : MainGUI(std::move(cls), nullptr, id, {}, pos, size, style), dt(controller), requestedPos_(pos) {
  listPorts = [](const std::optional<std::string>& connected) { return portList(connected); };
  if (dt) dt->attachWindow(this);
}

void ConnectionGUI::InitWindows() {
  // The frame template centres the frame; a position given by the creator wins.
  if (requestedPos_ != wxDefaultPosition) Move(requestedPos_);
  // The tools start in the state of the link (none yet): no download while unconnected.
  updateToolbar();
}

// The translated names become the keys of toolbaritems. updateToolbar looks tools up by the same
// translated words, so an override has to keep those names for tools that are to be enabled or to
// change their picture.
std::vector<ToolBarItem> ConnectionGUI::getToolBarItems() {
  return {
      {"connect", _("connect"), "connect.png", _("Connect to a device"), _("Connect to a device")},
      {"download", _("download"), "download.png", _("Download data"), _("Download data from the device")},
      {"scan", _("scan"), "scan.png", _("Scan"), _("Scan the device")},
      {"report", _("report"), "report.png", _("Report"), _("Create a report")},
      {"table", _("table"), "table.png", _("Table"), _("Show the table")},
      {"configure", _("configure"), "configure.png", _("Configure"), _("Configure the device")},
  };
}

wxBitmap ConnectionGUI::getBitmap(const std::string& asset, int height) {
  // wxImage can decode only formats whose handlers are registered, so this has to come before the
  // image is loaded.
  ensureImageHandlers();
  wxImage image(toWx(getResource("", asset)), wxBITMAP_TYPE_ANY);
  if (!image.IsOk()) throw FileError("The picture " + asset + " could not be read.");
  return wxBitmap(scaledToHeight(std::move(image), height));
}

wxWindow* ConnectionGUI::createButtonPanel(wxPanel* mainPanel) {
  // The tools' pictures are decoded and scaled on a worker while the captions and
  // the port choice are made. One it could not decode is read below as ever.
  const std::vector<ToolBarItem> tools = getToolBarItems();
  std::vector<std::string> assets;
  for (const ToolBarItem& item : tools) assets.push_back(item.image);
  // The worker owns a copy of the asset names and handles wxImage, which is plain pixel data; the
  // bitmaps are made later on the calling thread. If something below throws, the future's
  // destructor still waits for the worker.
  auto pictures = std::async(std::launch::async, [assets] {
    std::vector<std::optional<wxImage>> decoded;
    for (const std::string& asset : assets) {
      std::optional<wxImage> image = decodePngAsset(asset);
      if (image) image = scaledToHeight(std::move(*image), kToolHeight);
      // A failed picture is stored as an empty entry too, because the entries are matched with the
      // tools by index.
      decoded.push_back(std::move(image));
    }
    return decoded;
  });

  buttonPanel = new ButtonPanel(mainPanel);
  auto captions = buttonPanel->addCaptionBlock({_("New Devices") + std::string(24, ' '), ""});
  selectionTxt = captions[0];
  selectionFirmwareTxt = captions[1];

  // The indicators start disabled until updateToolbar finds a link. The click handler copies the
  // operation, since the parameter it comes from is gone by the time of a click.
  auto indicator = [this](const std::string& asset, const std::string& op, const std::string& name) {
    wxBitmap bmp = pil_to_wx(getResource("", asset));
    wxButton* b = buttonPanel->addButton(bmp, toolCaption(name));
    b->Disable();
    b->Bind(wxEVT_BUTTON, [this, op](wxCommandEvent&) { OnToolClick(op); });
    toolbaritems[name] = b;
  };
  if (hasBatteryIndicator) indicator("Battery.100.bmp", "battery", _("battery"));
  if (hasSignalIndicator) indicator("RSSI.100.bmp", "signal", _("signal"));

  buttonPanel->addSeparator();
  portCH = new wxChoice(buttonPanel, wxID_ANY, wxDefaultPosition, wxSize(250, -1));
  buttonPanel->addControl(_("Connect Via"), portCH);
  std::vector<std::string> options;
  // A failure while listing the ports leaves the choice empty, and the panel is still built.
  try {
    options = getPortOptions();
  } catch (const std::exception& e) {
    printItems({"Got Exception: " + escapeForLog(e.what())});
  }
  for (const auto& o : options) portCH->Append(toWx(o));
  if (!options.empty()) {
    std::string saved = getDefaultPort();
    auto it = std::find(options.begin(), options.end(), saved);
    // The saved port has to equal the whole display string of an option; otherwise the first
    // option is selected.
    portCH->SetSelection(it == options.end() ? 0 : static_cast<int>(it - options.begin()));
  }
  showWholePortChoice();
  // Pressing on the list refreshes it before it opens; a choice updates the tools.
  portCH->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
    RefreshCommPortChoice();
    updateToolbar();
    // Without Skip the press would end here and the native control would not open its list.
    e.Skip();
  });
  portCH->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
    showWholePortChoice();
    updateToolbar();
  });

  // Waits for the worker. The results go into the cache under the key that toolImage uses below,
  // so that call reads and scales just the pictures the worker could not supply.
  const std::vector<std::optional<wxImage>> decoded = pictures.get();
  for (std::size_t i = 0; i < tools.size(); ++i)
    if (decoded[i]) toolImages_.try_emplace({tools[i].image, true}, *decoded[i]);
  for (const ToolBarItem& item : tools) {
    buttonPanel->addSeparator();
    const std::string caption = toolCaption(item.name);
    wxButton* b = buttonPanel->addButton(toolImage(item.image, true), caption);
    // Has to match what the button was just given, because setToolImage compares against it. The
    // table tool starts scaled while updateToolbar asks for it unscaled, so the first update
    // replaces its picture.
    toolFaces_[item.name] = {item.image, true, caption};
    std::string op = item.op;
    b->Bind(wxEVT_BUTTON, [this, op](wxCommandEvent&) { OnToolClick(op); });
    toolbaritems[item.name] = b;
  }
  // Runs before the layout, so that changes an override makes to the items are taken into account.
  SetProperties();
  buttonPanel->DoLayout();
  return buttonPanel;
}

// While connected, the list is just the open port: its display string if the listing has one, else
// its bare name. It relies on connected_, which is as recent as the last updateToolbar. Listing
// may throw, and both callers here catch that.
std::vector<std::string> ConnectionGUI::getPortOptions() {
  if (connected_ && dt && dt->comm) {
    const std::string& own = dt->comm->portName();
    for (const auto& option : listPorts(own))
      if (portFromDisplayString(option) == own) return {option};
    return {own};
  }
  printItems({"Not Connected"});
  return listPorts(std::nullopt);
}

// The setting may be held as text or as an integer, and 3 comes back as "3". Without a controller
// or a setting the result is empty.
std::string ConnectionGUI::getDefaultPort() {
  if (!dt) return {};
  auto it = dt->settings.find("defaultPort");
  if (it == dt->settings.end()) return {};
  if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
  return std::to_string(std::get<std::int64_t>(it->second));
}

void ConnectionGUI::RefreshCommPortChoice() {
  if (!portCH) return;
  // The text is read before Clear, which drops the selection. It is then searched for again,
  // because its index may have moved. If it is gone, a single remaining port is selected, but
  // among several none is, unlike when the panel is built.
  wxString kept = portCH->GetStringSelection();
  std::vector<std::string> options;
  try {
    options = getPortOptions();
  } catch (const std::exception& e) {
    printItems({"Got Exception: " + escapeForLog(e.what())});
  }
  portCH->Clear();
  for (const auto& o : options) portCH->Append(toWx(o));
  int at = portCH->FindString(kept, true);
  if (at != wxNOT_FOUND)
    portCH->SetSelection(at);
  else if (options.size() == 1)
    portCH->SetSelection(0);
  showWholePortChoice();
}

// Has to be called after each change of selection made by code, since wxChoice sends no event for
// those.
void ConnectionGUI::showWholePortChoice() {
  const wxString chosen = portCH->GetStringSelection();
  if (chosen.empty())
    portCH->UnsetToolTip();
  else
    portCH->SetToolTip(chosen);
}

// A plain flag that refuses at once and never waits. It stops a second command from starting while
// the first one processes events, for instance in a dialog, but does not synchronise threads. Each
// true result needs one releaseButtonLock.
bool ConnectionGUI::tryButtonLock() {
  if (locked_) return false;
  locked_ = true;
  return true;
}

void ConnectionGUI::releaseButtonLock() { locked_ = false; }

void ConnectionGUI::OnToolClick(const std::string& op) {
  if (!tryButtonLock()) {
    printItems({"Sorry, locked!"});
    return;
  }
  // The operation, never the translated caption, chooses the command.
  // Nothing leaves the guard, so the lock is released however the command ends.
  runGuarded(this, [&] {
    bool update = true;
    if (op == "table") {
      toggleTable();
    } else if (op == "configure") {
      OnSetupConfigure(op);
      update = false;
    } else if (op == "connect") {
      OnToggleConnection();
      update = false;
    } else if (op == "download") {
      OnDownload();
    } else if (op == "scan") {
      OnScan();
    } else if (op == "battery") {
      OnBatteryInfo();
    } else if (op == "report") {
      createReport();
    } else if (op == "export") {
      OnExport();
    } else if (op == "calculate") {
      OnCalculate();
    } else if (op == "wizard") {
      OnWizard();
    } else if (op == "stop") {
      OnStop();
    } else if (op == "models") {
      OnModels();
    } else if (op == "signal") {
      OnSignalInfo();
    } else {
      printItems({"unknown event? " + op});
      update = false;
    }
    // Skipped when the command throws, because the exception leaves the lambda before this line.
    if (update) updateToolbar();
  });
  releaseButtonLock();
  // Reached after failed and unknown commands as well, but not after a click that was refused by
  // the lock.
  publishStatus(0, readyText());
}

void ConnectionGUI::OnToggleConnection() {
  if (dt) dt->ToggleConnection();
}

// Before any pane is set, the chart counts as the one shown.
bool ConnectionGUI::viewingChart() const { return curWindow == nullptr || curWindow != largeGridPane; }

const wxBitmap& ConnectionGUI::toolImage(const std::string& asset, bool scaled) {
  // The scaling is part of the key, so one asset can be held in both sizes. Map entries stay in
  // place when others are added, so the returned reference remains valid.
  auto [it, added] = toolImages_.try_emplace({asset, scaled});
  if (added) it->second = scaled ? getBitmap(asset, kToolHeight) : pil_to_wx(getResource("", asset));
  return it->second;
}

// Also false when the window has no such tool, so updateToolbar can name tools a window may lack.
// The caller does the layout, once for several changes.
bool ConnectionGUI::setToolImage(const std::string& name, const std::string& asset, const std::string& caption,
                                 bool scaled) {
  auto it = toolbaritems.find(name);
  if (it == toolbaritems.end()) return false;
  ToolFace face{asset, scaled, caption};
  if (toolFaces_[name] == face) return false;
  it->second->SetBitmap(toolImage(asset, scaled), wxTOP);
  it->second->SetLabel(toWx(caption));
  toolFaces_[name] = std::move(face);
  return true;
}

void ConnectionGUI::updateToolbar() {
  bool state = dt && dt->comm;
  std::string image = "connect.png";
  std::string caption = _("Connect");
  if (state) {
    image = dt->comm->isRadio() ? "Disconnect.radio.png" : "disconnect.png";
    caption = _("Disconnect");
  }
  // Set before the tools are enabled below, and read by getPortOptions at the next refresh of the
  // port list.
  connected_ = state;
  bool changed = setToolImage(_("connect"), image, caption);
  for (const char* tool : {"download", "scan", "battery", "signal"})
    if (auto it = toolbaritems.find(_(tool)); it != toolbaritems.end()) it->second->Enable(connected_);
  // The first test keeps two null pointers from counting as the table being shown. The button
  // shows the pane a click leads to, so with the table open it offers the chart.
  if (largeGridPane && curWindow == largeGridPane)
    changed |= setToolImage(_("table"), "chart.png", _("Chart"), false);
  else
    changed |= setToolImage(_("table"), "table.png", _("Table"), false);
  // The bar is laid out again only when a tool's picture or caption changed.
  if (changed && buttonPanel) {
    buttonPanel->DoLayout();
    buttonPanel->Refresh();
  }
  printItems({"updating toolbar..."});
  // The port cannot be changed while its link is open.
  if (portCH) portCH->Enable(!connected_);
}

std::string ConnectionGUI::unitsOf(int outputID) {
  if (!plotter) return "";
  // The pointer form of any_cast gives null for another content type instead of throwing. The
  // stored value is itself a pointer, hence the double dereference.
  if (const auto* kinds = std::any_cast<const std::vector<sensorlib::DataType>*>(&plotter->enumTypes))
    if (outputID >= 0 && static_cast<std::size_t>(outputID) < (*kinds)->size())
      return (**kinds)[static_cast<std::size_t>(outputID)].units;
  return "";
}

void ConnectionGUI::BuildTooltip(const std::any& message) {
  // A message of another type is ignored. A request without a series is treated as port 0 and
  // output 0.
  const auto* req = std::any_cast<plot::TooltipRequest>(&message);
  if (!req || !plotter) return;
  plot::PlotCanvasCore& core = plotter->core();
  std::string xText = tooltipXText(req->xAxisType, req->data.x, core.timeFormatFunc);
  int port = req->series ? req->series->port : 0;
  int outputID = req->series ? req->series->outputID : 0;
  std::string format = plotter->precFormat ? plotter->precFormat(outputID) : "%.2f";
  // For example, y 21.5 with "%.2f" and units " C", at x 3.25 on the cumulative time axis, gives "
  // 21.50 C (3.25 hrs) " where the decimal separator is a point.
  std::string text = getValueString(req->data.y, unitsOf(outputID), format, plot::currentDecimalPoint()) + " (" +
                     xText + ") ";
  plot::HoverMarker marker;
  marker.port = port;
  marker.outputID = outputID;
  marker.pointX = req->data.x;
  marker.pointY = req->data.y;
  marker.scaledX = req->pixel.x;
  marker.scaledY = req->pixel.y;
  marker.text = text;
  marker.textColor = kTooltipColour;
  plotter->UpdateTooltip(marker);
}

std::optional<SelectedTimes> ConnectionGUI::getSelectedTimes() {
  auto result = [this](int top, int bottom) -> std::optional<SelectedTimes> {
    // Rows without an entry in timeForRow give nothing, and no message is shown. A block over rows
    // 3 to 7 gives the times of these two rows together with 3 and 7.
    if (top < 0 || bottom < top || bottom >= static_cast<int>(timeForRow.size())) return std::nullopt;
    return SelectedTimes{timeForRow[top], timeForRow[bottom], top, bottom};
  };
  if (!grid) return std::nullopt;
  wxArrayInt cols = grid->GetSelectedCols();
  int rows = grid->GetNumberRows();
  // Column 1 selected as a whole means every row. This is tested before the blocks and the cursor.
  if (cols.size() == 1 && cols[0] == 1) return rows > 0 ? result(0, rows - 1) : std::nullopt;
  wxGridCellCoordsArray tops = grid->GetSelectionBlockTopLeft();
  wxGridCellCoordsArray bottoms = grid->GetSelectionBlockBottomRight();
  // Without a block, a cursor in column 1 counts as a selection of that single row, so top and
  // bottom are the same.
  if (tops.empty() && grid->GetGridCursorCol() == 1 && grid->GetGridCursorRow() >= 0)
    return result(grid->GetGridCursorRow(), grid->GetGridCursorRow());
  if (tops.empty() || bottoms.empty()) {
    showinfo(_("Time Selection Error"), _("Please select a block of times from the data table first."));
    return std::nullopt;
  }
  // Of several selected blocks, the first one counts.
  return result(tops[0].GetRow(), bottoms[0].GetRow());
}

// A given name is used as it stands, with neither a dialog nor a success message, which suits
// calls without a user.
void ConnectionGUI::exportPlot(const std::optional<std::string>& userProvidedName) {
  if (!plotter) return;
  std::string name;
  if (userProvidedName) {
    name = *userProvidedName;
  } else {
    const std::vector<std::string> extensions = {".bmp", ".png", ".jpg"};
    FileTypes types{{_("BMP files"), extensions[0]}, {_("PNG files"), extensions[1]}, {_("JPG files"), extensions[2]}};
    auto [chosen, index] = asksavefilenamewc("", types, _("Save file as"), getDefaultFilename(""));
    if (chosen.empty()) return;
    // The index refers to the order of the types above, so both lists have to stay in step. A
    // missing or unexpected index falls back to 1, PNG.
    const int at = index && *index >= 0 && *index < 3 ? *index : 1;
    name = exportFileName(chosen, extensions[static_cast<std::size_t>(at)], extensions);
  }
  auto written = plotter->SaveFile(name);
  publishStatus(0, readyText());
  if (userProvidedName) return;
  if (written && written->first)
    showinfo(_("Export Successful"),
             fmt::sprintf(_("Export to %s completed successfully!"), written->second));
}

void ConnectionGUI::ZoomIn() {
  if (!plotter) return;
  plot::PlotCanvasCore& core = plotter->core();
  // Zooms about the point of the last right click, which the core remembers, and on the axis the
  // core derives from that point; ZoomOut does the same.
  core.ZoomIn(core.lastRightClick, core.GetClickAxis(core.lastRightClick));
}

void ConnectionGUI::ZoomOut() {
  if (!plotter) return;
  plot::PlotCanvasCore& core = plotter->core();
  core.ZoomOut(core.lastRightClick, core.GetClickAxis(core.lastRightClick));
}

void ConnectionGUI::OnShell() {
  if (dt) dt->OnShell();
}

}  // namespace vellkit
