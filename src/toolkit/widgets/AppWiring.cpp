/*
 * Installs the GUI layer's start-up pieces and then applies the optional text settings for
 * download hosts, key part and service code. All three go through textSetting, which yields null
 * for an absent key or a value of another type, so the call that would replace the default is
 * skipped.
 */
#include "toolkit/widgets/AppWiring.h"

#include "platform/Secret.h"
#include "toolkit/comm/SerialCommCalvane.h"
#include "toolkit/widgets/GuiHooks.h"
#include "toolkit/widgets/ImageUtil.h"
#include "toolkit/widgets/SimpleMessage.h"
#include "toolkit/locale/VellLocale.h"
#include "toolkit/net/GenVersion.h"
#include "toolkit/security/VellCrypto.h"
#include "toolkit/util/Print.h"

namespace vellkit {
namespace {

// A text setting; nothing when it is absent or (reported) not a text.
const std::string* textSetting(const Settings& settings, const char* key) {
  auto it = settings.find(key);
  if (it == settings.end()) return nullptr;
  // The returned pointer aims into the settings entry itself, so it is valid only while that entry
  // exists unchanged.
  const auto* text = std::get_if<std::string>(&it->second);
  if (!text) printErr(std::string("The setting ") + key + " is not a text; the default is kept");
  return text;
}

// A text setting taken into a secret; the settings copy stays the caller's.
bool secretSetting(const Settings& settings, const char* key, Secret& out) {
  const std::string* text = textSetting(settings, key);
  if (!text) return false;
  out = Secret(*text);
  return true;
}

}  // namespace

void wireApplication(const Settings& settings) {
  installGuiHooks();
  ensureImageHandlers();
  installMessageBoxes();
  if (!vellLocale().wxLocalize()) print("The GUI toolkit refused the language; its own texts stay in English");
  initVersionFinder();
  // A present but empty text still counts as set and goes to the parser.
  if (const std::string* hosts = textSetting(settings, kDownloadHostsSetting))
    setDownloadHosts(parseDownloadHosts(*hosts));
  Secret keyPart;
  if (secretSetting(settings, kKeyPartSetting, keyPart)) {
    // A key part that is refused costs only that setting: the exception stops here, and wiring
    // goes on to the service code.
    try {
      setApplicationKeyPart(keyPart);
    } catch (const std::exception& e) {
      printErr(std::string("The setting ") + kKeyPartSetting + " is not usable (" + e.what() +
               "); the default is kept");
    }
  }
  Secret code;
  if (secretSetting(settings, kServiceCodeSetting, code)) setDefaultServiceAccessCode(code);
}

}  // namespace vellkit
