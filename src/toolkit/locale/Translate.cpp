#include "toolkit/locale/Translate.h"

#include "platform/SerialPort.h"
#include "toolkit/locale/VellLocale.h"

std::string _(std::string_view cmd, bool save, bool dontWrap) {
  return vellkit::vellLocale().translate(cmd, save, 90, dontWrap);
}

std::string VellTranslate(std::string_view cmd, bool save, bool dontWrap) { return _(cmd, save, dontWrap); }

namespace {

// The serial port's messages for the user pass through the same translation.
const bool serialMessagesTranslated = [] {
  vellkit::setSerialMessageTranslator([](std::string_view english) { return _(english); });
  return true;
}();

}  // namespace
