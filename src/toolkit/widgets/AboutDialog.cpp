/*
 * Builds a fixed-layout window: one picture on the left and a column of logo, version, contact
 * lines, links and notice on the right. Pictures are optional, so a missing or undecodable one is
 * left out of the layout and the rest of the window still appears.
 */
#include "toolkit/widgets/AboutDialog.h"

#include <wx/file.h>
#include <wx/hyperlink.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "toolkit/app/AssetManager.h"
#include "toolkit/widgets/HideOnClose.h"
#include "toolkit/widgets/ImageUtil.h"
#include "toolkit/widgets/MainGUI.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/util/Print.h"

namespace vellkit {
namespace {

// The maker's contact block and notice.
constexpr const char* kContactLines[] = {"Quillmont Devices", "Laboratory instruments and software",
                                         "Telephone: see our web site"};
constexpr const char* kSupportMail = "support@quillmont.com";
constexpr const char* kWebSite = "https://www.quillmont.com";
constexpr const char* kNotice = "Copyright Quillmont Devices.\nAll rights reserved.";

// A picture read from its file and decoded from memory, whatever its format.
wxStaticBitmap* picture(wxWindow* parent, const std::string& asset_loc, const std::string& name) {
  if (name.empty()) return nullptr;
  try {
    ensureImageHandlers();
    // A view over either source: asset bytes held elsewhere, or `fileBytes`. The buffer is
    // declared out here because it must outlive the branch that fills it.
    std::string_view bytes;
    std::string fileBytes;
    if (asset_loc.empty()) {
      bytes = getAssetBytes(name);
    } else {
      wxFile f(toWx(getResource(asset_loc, name)));
      fileBytes.resize(f.Length());
      f.Read(fileBytes.data(), fileBytes.size());
      bytes = fileBytes;
    }
    // The stream reads the bytes in place without copying, so they must stay valid until the image
    // is decoded.
    wxMemoryInputStream in(bytes.data(), bytes.size());
    wxImage image(in, wxBITMAP_TYPE_ANY);
    if (!image.IsOk()) return nullptr;
    // The parent window owns the control and deletes it.
    return new wxStaticBitmap(parent, wxID_ANY, wxBitmap(image));
  } catch (const std::exception& e) {
    // A picture that fails is only reported, so the caller needs no handling beyond a null test.
    printErr("About window picture " + name + ": " + e.what());
    return nullptr;
  }
}

}  // namespace

// The empty case is handled first, so versionDottedText gets at least one number.
std::string aboutVersionText(const VersionList& version) {
  if (version.empty()) return "unknown version";
  return "Version " + versionDottedText(version);
}

AboutDialog::AboutDialog(MainGUI* parent, const std::string& title)
    : wxDialog(parent, wxID_ANY, toWx(title), wxDefaultPosition, wxSize(400, 360),
               wxSYSTEM_MENU | wxCAPTION | wxCLOSE_BOX) {
  SetBackgroundColour(*wxWHITE);
  // The parent may be null; then the icon is skipped, the asset folder is empty and so is the logo
  // name, for which picture() returns null.
  if (parent && parent->defaultIcon().IsOk()) SetIcon(parent->defaultIcon());
  std::string assetLoc = parent ? parent->assetLoc() : std::string();
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  if (auto* vertical = picture(this, assetLoc, "Vertical.png")) row->Add(vertical, 0, wxALL, 10);
  auto* column = new wxBoxSizer(wxVERTICAL);
  if (auto* logo = picture(this, assetLoc, parent ? parent->cls().big_logo : std::string())) column->Add(logo);
  column->AddSpacer(10);
  column->Add(new wxStaticText(this, wxID_ANY, toWx(aboutVersionText(MainGUI::programVersion()))));
  column->AddSpacer(30);
  if (auto* vell = picture(this, assetLoc, "VellLogo.png")) column->Add(vell, 0, wxALIGN_RIGHT);
  for (const char* line : kContactLines) column->Add(new wxStaticText(this, wxID_ANY, line));
  column->Add(new wxHyperlinkCtrl(this, wxID_ANY, kSupportMail, std::string("mailto:") + kSupportMail));
  column->Add(new wxHyperlinkCtrl(this, wxID_ANY, kWebSite, kWebSite));
  column->AddSpacer(10);
  column->Add(new wxStaticText(this, wxID_ANY, kNotice));
  row->Add(column, 1, wxEXPAND | wxTOP | wxRIGHT | wxBOTTOM, 10);
  // Fitting replaces the 400 by 360 size given above, so centring has to come after it.
  SetSizerAndFit(row);
  Centre();
  hideOnClose(this);
}

}  // namespace vellkit
