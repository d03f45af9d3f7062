// Template helpers of ModalAnswers.h.
#include <wx/window.h>

namespace testsupport {

template <typename T>
std::vector<T*> findChildren(wxWindow* parent) {
  std::vector<T*> out;
  if (!parent) return out;
  for (wxWindow* child : parent->GetChildren()) {
    if (auto* typed = dynamic_cast<T*>(child)) out.push_back(typed);
    std::vector<T*> below = findChildren<T>(child);
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

template <typename T>
T* findChild(wxWindow* parent) {
  std::vector<T*> all = findChildren<T>(parent);
  return all.empty() ? nullptr : all.front();
}

}  // namespace testsupport
