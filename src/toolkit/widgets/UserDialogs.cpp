/*
 * Provides the dialogs that sort users into two groups and that ask for the login password again.
 * A move reads names and selection from one list box, lets moveSelected work out the result on
 * plain vectors, and writes it back to both boxes; the dialog stores nothing, and its caller
 * fetches the final lists. The password check shows one dialog for up to three attempts and
 * reaches the outside through replaceable functions, with the real ones filled in where none is
 * given.
 */
#include "toolkit/widgets/UserDialogs.h"

#include <algorithm>

#include <fmt/format.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/imaglist.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/security/Users.h"
#include "toolkit/util/Print.h"

namespace vellkit {
namespace {

// The pictures of the users' lists and of the password dialog, from the desktop's
// icon theme, or the toolkit's own when the theme has none.
wxBitmap themePicture(const char* themeName, const wxArtID& fallback) {
  // The theme's icon name is passed as an art id, and an invalid bitmap means that no provider
  // knows it. The fallback may be invalid as well, which SetImage tolerates by keeping what it
  // has.
  wxBitmap bmp = wxArtProvider::GetBitmap(themeName, wxART_LIST, wxSize(16, 16));
  return bmp.IsOk() ? bmp : wxArtProvider::GetBitmap(fallback, wxART_LIST, wxSize(16, 16));
}

}  // namespace

// An empty header text hides the header line altogether. The accessible names are set last,
// because they need header_.
ImageListBox::ImageListBox(wxWindow* parent, wxWindowID idx, const std::string& header, const wxSize& size)
    : wxListCtrl(parent, idx, wxDefaultPosition, size, wxLC_REPORT | (header.empty() ? wxLC_NO_HEADER : 0)) {
  InsertColumn(0, toWx(header));
  SetImage(themePicture("text-x-generic", wxART_NORMAL_FILE));
  header_ = header;
  exposeRows();
}

// The description is a snapshot of the rows, so each change of the rows must be followed by a
// call. Two rows "a" and "b" give "a", a line break and "b", with no break at the end.
void ImageListBox::exposeRows() {
#ifdef __WXGTK__
  // The list is drawn by wxWidgets itself, so neither its header nor its rows are
  // in the accessibility tree: the header gets the header's text as its accessible
  // name, and the rows' part becomes a list of that name whose description is the
  // rows' texts, one a line, so screen readers (and tools that read the tree) can
  // read and find both lists.
  std::string rows;
  for (const std::string& s : GetStrings()) rows += (rows.empty() ? "" : "\n") + s;
  for (wxWindow* child : GetChildren()) {
    AtkObject* acc = gtk_widget_get_accessible(child->GetHandle());
    if (!acc) continue;
    if (static_cast<void*>(child) == static_cast<void*>(m_headerWin)) {
      atk_object_set_role(acc, ATK_ROLE_TABLE_COLUMN_HEADER);
      atk_object_set_name(acc, header_.c_str());
    } else if (static_cast<void*>(child) == static_cast<void*>(m_mainWin)) {
      atk_object_set_role(acc, ATK_ROLE_LIST);
      atk_object_set_name(acc, header_.c_str());
      atk_object_set_description(acc, rows.c_str());
    }
  }
#endif
}

// SetImageList leaves ownership with the caller, so the picture list is deleted here.
ImageListBox::~ImageListBox() { delete images_; }

// New rows go to the end. They use picture 0, or -1 for none while no picture is loaded.
void ImageListBox::AddString(const std::string& text) {
  print("ADD STRING To User Manager Dialog: " + text);
  InsertItem(GetItemCount(), toWx(text), images_ && images_->GetImageCount() ? 0 : -1);
  exposeRows();
}

void ImageListBox::AddStrings(const std::vector<std::string>& strings) {
  for (const std::string& s : strings) AddString(s);
}

// AddStrings does nothing for an empty list, so the last call is what clears the accessible
// description then.
void ImageListBox::SetStrings(const std::vector<std::string>& strings) {
  DeleteAllItems();
  AddStrings(strings);
  exposeRows();
}

// This hides the base class's method of the same name, hence the qualified call. The text is read
// first because it is gone after the deletion, and later rows move up by one.
std::string ImageListBox::DeleteItem(long idx) {
  std::string text = fromWx(GetItemText(idx));
  wxListCtrl::DeleteItem(idx);
  exposeRows();
  return text;
}

std::vector<std::string> ImageListBox::GetStrings() const {
  std::vector<std::string> out;
  for (long i = 0; i < GetItemCount(); ++i) out.push_back(fromWx(GetItemText(i)));
  return out;
}

// The search begins before the first row and ends at -1, so the indexes come out ascending and
// without repeats.
std::vector<long> ImageListBox::GetSelectedIndices() const {
  std::vector<long> out;
  for (long i = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i != -1;
       i = GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    out.push_back(i);
  return out;
}

// An invalid bitmap changes nothing. A larger one is squeezed to a square without keeping its
// proportions: 32 by 16 becomes 16 by 16 for size 16.
void ImageListBox::SetImage(const wxBitmap& bmp, int size) {
  if (!bmp.IsOk()) return;
  wxBitmap scaled = bmp;
  if (bmp.GetWidth() > size || bmp.GetHeight() > size)
    scaled = wxBitmap(bmp.ConvertToImage().Scale(size, size, wxIMAGE_QUALITY_HIGH));
  auto* list = new wxImageList(size, size, true, 1);
  list->Add(scaled);
  // The control gets the new list before the old one is deleted, so it does not point at freed
  // memory in between.
  SetImageList(list, wxIMAGE_LIST_SMALL);
  delete images_;
  images_ = list;
  // Rows added while there was no picture carry -1 and would stay without one.
  for (long i = 0; i < GetItemCount(); ++i) SetItemImage(i, 0);
}

void ImageListBox::SetIcon(const wxIcon& ico, int size) {
  wxBitmap bmp;
  bmp.CopyFromIcon(ico);
  SetImage(bmp, size);
}

UserListBox::UserListBox(wxWindow* parent, wxWindowID idx, const std::string& header)
    : ImageListBox(parent, idx, header, wxSize(150, 100)) {
  SetColumnWidth(0, 135);
  SetImage(themePicture("system-users", wxART_HELP_SETTINGS));
}

// Only the first matching row goes, and the loop ends there since the deletion shifts the indexes.
// An unknown name changes nothing.
void UserListBox::RemoveUser(const std::string& username) {
  for (long i = 0; i < GetItemCount(); ++i)
    if (fromWx(GetItemText(i)) == username) {
      DeleteItem(i);
      return;
    }
}

// Works on copies, apart from any window. From a, b, c, d with rows 1 and 3 selected, d is taken
// first, then b, and the final reversal gives b, d in list order, leaving a, c. The indexes must
// be distinct: a repeated one would take the row that slid into the gap.
MoveResult moveSelected(const std::vector<std::string>& source, const std::vector<long>& selected,
                        const std::string& currentUser) {
  MoveResult r;
  r.source = source;
  std::vector<long> order = selected;
  // Going from the highest index down, an erased row shifts only rows that were already handled.
  std::sort(order.rbegin(), order.rend());
  for (long i : order) {
    if (i < 0 || static_cast<std::size_t>(i) >= r.source.size()) continue;
    // The current user's own row stays and is reported, while the other selected rows still move.
    if (r.source[i] == currentUser) {
      r.refusedSelf = true;
      continue;
    }
    r.moved.push_back(r.source[i]);
    r.source.erase(r.source.begin() + i);
  }
  std::reverse(r.moved.begin(), r.moved.end());
  return r;
}

UserListMover::UserListMover(wxWindow* parent, wxWindowID idx, const std::vector<std::string>& data1,
                             const std::vector<std::string>& data2, const std::string& header1,
                             const std::string& header2)
    : wxPanel(parent, idx) {
  // A function rather than a stored name: the user is looked up at each move, and another function
  // can be put in its place.
  currentUser = [] { return users::GetUserName(); };
  left_ = new UserListBox(this, wxID_ANY, header1);
  right_ = new UserListBox(this, wxID_ANY, header2);
  left_->SetStrings(data1);
  right_->SetStrings(data2);
  toRight_ = new wxButton(this, wxID_ANY, "->");
  toLeft_ = new wxButton(this, wxID_ANY, "<-");
  auto* buttons = new wxBoxSizer(wxVERTICAL);
  buttons->Add(toRight_);
  buttons->AddSpacer(10);
  buttons->Add(toLeft_);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(left_, 0, wxALL, 10);
  row->Add(buttons, 0, wxALIGN_CENTER_VERTICAL | wxALL, 10);
  row->Add(right_, 0, wxALL, 10);
  SetSizerAndFit(row);
  toRight_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { move(left_, right_); });
  toLeft_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { move(right_, left_); });
}

// The source list is rebuilt whole, which also drops its selection; moved names go to the end of
// the other list. The refusal is shown last, when the permitted moves are already visible.
void UserListMover::move(UserListBox* from, UserListBox* to) {
  MoveResult r = moveSelected(from->GetStrings(), from->GetSelectedIndices(), currentUser());
  from->SetStrings(r.source);
  to->AddStrings(r.moved);
  if (r.refusedSelf) showinfo(_("Manage Users"), _("You Cannot Change Your Own User Permissions!"), this);
}

std::pair<std::vector<std::string>, std::vector<std::string>> UserListMover::GetValue() const {
  return {left_->GetStrings(), right_->GetStrings()};
}

UserManageDialog::UserManageDialog(const std::vector<std::string>& users, const std::vector<std::string>& admins)
    : wxDialog(nullptr, wxID_ANY, toWx(_("Manage Users"))) {
  wxIcon icon;
  icon.CopyFromBitmap(themePicture("system-users", wxART_HELP_SETTINGS));
  wxDialog::SetIcon(icon);
  // Users stand on the left and administrators on the right. GetValue relies on this order when it
  // names the two lists.
  mover_ = new UserListMover(this, wxID_ANY, users, admins);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(mover_, 0, wxALL, 25);
  sizer->Add(new wxStaticLine(this), 0, wxEXPAND | wxALL, 10);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(new wxButton(this, wxID_OK, toWx(_("OK"))));
  buttons->AddSpacer(10);
  buttons->Add(new wxButton(this, wxID_CANCEL, toWx(_("Cancel"))));
  sizer->Add(buttons, 0, wxALIGN_CENTER | wxBOTTOM, 10);
  SetSizerAndFit(sizer);
  Centre();
}

UserRoleLists UserManageDialog::GetValue() const {
  auto [users, admins] = mover_->GetValue();
  return {users, admins};
}

LoginDialog::LoginDialog() : wxDialog(nullptr, wxID_ANY, toWx(_("Verify Identity"))) {
  wxIcon icon;
  icon.CopyFromBitmap(themePicture("dialog-password", wxART_QUESTION));
  wxDialog::SetIcon(icon);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(this, wxID_ANY,
                              toWx(_("To verify your identity before continuing\nplease enter your login password "
                                     "below to continue",
                                     false, true))),
             0, wxALL, 15);
  // Without wxTE_PROCESS_ENTER the field would not send the text-enter event bound below.
  password_ = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(100, -1),
                             wxTE_PASSWORD | wxTE_PROCESS_ENTER);
  sizer->Add(password_, 0, wxALIGN_CENTER | wxBOTTOM, 10);
  sizer->Add(new wxStaticLine(this), 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(new wxButton(this, wxID_OK, toWx(_("OK"))));
  buttons->AddSpacer(10);
  buttons->Add(new wxButton(this, wxID_CANCEL, toWx(_("Cancel"))));
  sizer->Add(buttons, 0, wxALIGN_CENTER | wxALL, 10);
  SetSizerAndFit(sizer);
  Centre();
  // Enter and the keypad's Enter both close the dialog as OK.
  password_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { EndModal(wxID_OK); });
  password_->SetFocus();
}

// The dialog has no field for a name; the first part is looked up when the value is read.
std::pair<std::string, Secret> LoginDialog::GetValue() const {
  std::string typed = fromWx(password_->GetValue());
  return {users::GetUserName(), Secret::takeFrom(typed)};
}

// ChangeValue sets the text without sending a text event, as SetValue of the control would.
void LoginDialog::SetValue(const std::string& pw_string) { password_->ChangeValue(toWx(pw_string)); }

// True comes only from a verified password. Cancelling gives false with no further effect, while
// declining another try or failing a third time also forces the logoff. Three wrong passwords run
// as warn(1) with 2 tries left, warn(2) with 1 left, then error(3).
bool reverifyIdentity(IdentityCheck check) {
  // `check` is the function's own copy, so filling in defaults does not alter the caller's object.
  if (!check.showDialog) check.showDialog = [](LoginDialog& d) { return d.ShowModal(); };
  if (!check.verify) check.verify = [](const Secret& pw) { return users::VerifyPassword(pw); };
  if (!check.warn) check.warn = users::LogBadPassWarn;
  if (!check.error) check.error = users::LogBadPassError;
  if (!check.showinfo) check.showinfo = [](const std::string& t, const std::string& m) { showinfo(t, m); };
  if (!check.askyesno) check.askyesno = [](const std::string& t, const std::string& m) { return askyesno(t, m); };
  if (!check.forceLogoff) check.forceLogoff = [] { users::ForceLogoff(); };

  // One dialog serves all attempts, which is why its field is emptied before each showing.
  LoginDialog dialog;
  int triesLeft = 3;
  while (triesLeft > 0) {
    dialog.SetValue("");
    if (check.showDialog(dialog) != wxID_OK) return false;
    Secret password = std::move(dialog.GetValue().second);
    dialog.SetValue("");  // the field holds the password no longer than the check
    bool ok = check.verify(password);
    // Cleared before any message opens, since those wait for the user for an unknown time.
    password.clear();
    // Counted down before the messages, so that triesLeft is the number still open and 3 -
    // triesLeft the number used.
    --triesLeft;
    if (ok) {
      check.showinfo(_("Thank You"),
                     _("Thank You Your Credentials Have Been Verified.\nPress OK To complete requested operation"));
      return true;
    }
    if (triesLeft > 0) {
      check.warn(3 - triesLeft);
      // The translated text is known only at run time, hence fmt::runtime. A translation must keep
      // the {} for the number, and malformed braces would throw here.
      std::string question = fmt::format(
          fmt::runtime(_("It appears you have supplied invalid credentials\nYou have {} Attempts Remaining\nWould "
                         "You Like To try again?(if you select NO you will be logged out of windows)")),
          triesLeft);
      if (!check.askyesno(_("Login Failure"), question)) {
        check.forceLogoff();
        return false;
      }
    } else {
      // After the third failure no question is asked; the logoff follows once the message has been
      // closed.
      check.error(3);
      check.showinfo(_("Login Failure"),
                     _("You have made too many attempts to login with invalid credentials\nIf you believe this is "
                       "incorrect please see your IT Department\nPressing OK, make sure to save any unsaved work "
                       "before continuing."));
      check.forceLogoff();
      return false;
    }
  }
  return false;
}

}  // namespace vellkit
