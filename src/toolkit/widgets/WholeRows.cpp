#include "toolkit/widgets/WholeRows.h"

#include <algorithm>
#include <memory>
#include <optional>

#include <wx/choicdlg.h>
#include <wx/listbox.h>
#include <wx/sizer.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace vellkit {
namespace {

/// The list's height for `rows` rows as GTK has laid them out (its frame
/// included); nothing while the rows are not laid out yet.
std::optional<int> wholeRowsHeight(wxListBox* list, int rows) {
  if (!list->IsShownOnScreen() || list->GetSize().y <= 0) return std::nullopt;
  const ShownRows shown = shownRows(list);
  if (shown.rowHeight <= 0) return std::nullopt;
  const int frame = list->GetSize().y - (shown.whole * shown.rowHeight + shown.cutPixels);
  return rows * shown.rowHeight + frame;
}

wxListBox* firstList(wxWindow* parent) {
  for (wxWindow* child : parent->GetChildren()) {
    if (auto* list = dynamic_cast<wxListBox*>(child)) return list;
    if (wxListBox* inner = firstList(child)) return inner;
  }
  return nullptr;
}

}  // namespace

ShownRows shownRows(wxListBox* list) {
#ifdef __WXGTK__
  GtkTreeView* view = list ? list->m_treeview : nullptr;
  if (!view || !gtk_widget_get_realized(GTK_WIDGET(view))) return {};
  GtkTreePath* first = gtk_tree_path_new_first();
  GdkRectangle row{};
  gtk_tree_view_get_background_area(view, first, nullptr, &row);
  gtk_tree_path_free(first);
  GdkRectangle shown{};
  gtk_tree_view_get_visible_rect(view, &shown);
  if (row.height <= 0 || shown.height <= 0) return {};
  return {shown.height / row.height, shown.height % row.height, row.height};
#else
  (void)list;
  return {0, 0, 0};
#endif
}

void showWholeRows(wxListBox* list, int rows) {
  if (!list) return;
  rows = std::max(rows, 1);
  // Room for more than the rows at first, so that the list shows without a scroll
  // bar it would lose again when it takes its height (GTK complains about a scroll
  // bar allocated less than its size then).
  list->SetMinSize(wxSize(list->GetMinSize().x, rows * 2 * list->GetCharHeight() + 8));
  if (wxWindow* top = wxGetTopLevelParent(list); top && top->GetSizer()) top->GetSizer()->SetSizeHints(top);
  // Measured once, in the first idle time after GTK has laid the rows out (GTK
  // shows a new height only after it has allocated it again, so a second
  // measurement right after the change would read the old one).
  auto done = std::make_shared<bool>(false);
  list->Bind(wxEVT_IDLE, [list, rows, done](wxIdleEvent& e) {
    e.Skip();
    if (*done) return;
    const std::optional<int> height = wholeRowsHeight(list, rows);
    if (!height) {
      e.RequestMore();
      return;
    }
    *done = true;
    if (*height == list->GetSize().y) return;
    list->SetMinSize(wxSize(list->GetMinSize().x, *height));
    if (wxWindow* top = wxGetTopLevelParent(list); top && top->GetSizer())
      top->GetSizer()->SetSizeHints(top);  // the window takes the list's new height
  });
}

void showWholeRows(wxAnyChoiceDialog& dialog, std::size_t items) {
  const int rows = static_cast<int>(std::min<std::size_t>(items, kMaxWholeRows));
  showWholeRows(firstList(&dialog), rows);
}

}  // namespace vellkit
