#include "toolkit/locale/Translate.h"

#include "toolkit/locale/VellLocale.h"

std::string _(std::string_view cmd, bool save, bool dontWrap) {
  return vellkit::vellLocale().translate(cmd, save, 90, dontWrap);
}

std::string VellTranslate(std::string_view cmd, bool save, bool dontWrap) { return _(cmd, save, dontWrap); }
