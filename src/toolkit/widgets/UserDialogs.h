#pragma once
// The account checks in front of the user: the password check before the program
// starts (three tries, then the workstation is locked and the program ends), and
// the dialog in which an administrator sorts the laboratory's accounts into users
// and administrators.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/panel.h>

#include "platform/Secret.h"
#include "toolkit/model/DBGenericSecure.h"  // UserRoleLists

class wxButton;
class wxImageList;
class wxTextCtrl;

namespace vellkit {

/// A one-column report list whose rows share one small picture; no column header
/// unless one is given. Keeps its texts in row order. In the accessibility tree its
/// header is named by the header's text, and its rows' part is a list of that name
/// whose description holds the rows, one a line.
class ImageListBox : public wxListCtrl {
 public:
  ImageListBox(wxWindow* parent, wxWindowID idx = wxID_ANY, const std::string& header = {},
               const wxSize& size = wxDefaultSize);
  ~ImageListBox() override;

  void AddString(const std::string& text);
  void AddStrings(const std::vector<std::string>& strings);
  void SetStrings(const std::vector<std::string>& strings);
  /// Removes a row and returns its text.
  std::string DeleteItem(long idx);
  std::vector<std::string> GetStrings() const;
  /// The selected rows in ascending order.
  std::vector<long> GetSelectedIndices() const;
  /// The rows' picture, scaled down to `size` when larger.
  void SetImage(const wxBitmap& bmp, int size = 16);
  void SetIcon(const wxIcon& ico, int size = 16);

 private:
  void exposeRows();
  wxImageList* images_ = nullptr;
  std::string header_;
};

/// A user list of 150 x 100 pixels with the users' picture and one column of 135 pixels.
class UserListBox : public ImageListBox {
 public:
  UserListBox(wxWindow* parent, wxWindowID idx = wxID_ANY, const std::string& header = "Select Users...");
  void RemoveUser(const std::string& username);
};

/// What moving the selected names of one list to the other does.
struct MoveResult {
  std::vector<std::string> source;  ///< what stays, in order
  std::vector<std::string> moved;   ///< appended to the other list, in their former order
  bool refusedSelf = false;         ///< the current user was among them and stayed
};
/// Moves the selected rows, except the current user's name.
MoveResult moveSelected(const std::vector<std::string>& source, const std::vector<long>& selected,
                        const std::string& currentUser);

/// Two user lists side by side with "->" and "<-" between them.
class UserListMover : public wxPanel {
 public:
  UserListMover(wxWindow* parent, wxWindowID idx, const std::vector<std::string>& data1,
                const std::vector<std::string>& data2, const std::string& header1 = "All Users...",
                const std::string& header2 = "Administrators...");
  std::pair<std::vector<std::string>, std::vector<std::string>> GetValue() const;

  UserListBox* left() const { return left_; }
  UserListBox* right() const { return right_; }
  wxButton* toRight() const { return toRight_; }
  wxButton* toLeft() const { return toLeft_; }
  /// The current account's name (replaceable by tests).
  std::function<std::string()> currentUser;

 private:
  void move(UserListBox* from, UserListBox* to);
  UserListBox* left_;
  UserListBox* right_;
  wxButton* toRight_;
  wxButton* toLeft_;
};

class UserManageDialog : public wxDialog {
 public:
  UserManageDialog(const std::vector<std::string>& users, const std::vector<std::string>& admins);
  UserRoleLists GetValue() const;
  UserListMover* mover() const { return mover_; }

 private:
  UserListMover* mover_;
};

/// "Verify Identity": a masked password field; Enter in it means OK.
class LoginDialog : public wxDialog {
 public:
  LoginDialog();
  /// (current user name, typed password).
  std::pair<std::string, Secret> GetValue() const;
  void SetValue(const std::string& pw_string);
  wxTextCtrl* passwordField() const { return password_; }

 private:
  wxTextCtrl* password_;
};

/// What the password check calls on; the defaults are the real ones.
struct IdentityCheck {
  /// Shows the dialog modally: wxID_OK or wxID_CANCEL.
  std::function<int(LoginDialog&)> showDialog;
  std::function<bool(const Secret& password)> verify;
  std::function<void(int tries)> warn;   ///< event-log warning
  std::function<void(int tries)> error;  ///< event-log error
  std::function<void(const std::string&, const std::string&)> showinfo;
  std::function<bool(const std::string&, const std::string&)> askyesno;
  /// Locks the workstation and ends the program.
  std::function<void()> forceLogoff;
};

/// True when the current user typed the password, false after Cancel; otherwise
/// the workstation is locked and the program ends.
bool reverifyIdentity(IdentityCheck check = {});

}  // namespace vellkit
