#include "toolkit/devaids/TestLocales.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <nlohmann/json.hpp>

#include "sensorlib/DefaultTypes.h"
#include "toolkit/locale/VellLocale.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"
#include "toolkit/app/Preferences.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/RunCommand.h"

namespace vellkit {

namespace {

constexpr std::string_view kLoggerTitle = "Logvane";

/// Keeps the stored language choice, the language object's current language and
/// the logger's preferences file (its bytes, or that there is none) while it
/// lives, and puts all three back when it ends, however the run ends.
class LocaleRunRestore {
 public:
  LocaleRunRestore()
      : locale_(vellLocale()),
        stored_(locale_.storedChoice()),
        name_(locale_.language_string),
        code_(locale_.language_code),
        id_(locale_.wx_language),
        prefsPath_(getPrefsFile(kLoggerTitle)) {
    std::error_code ec;
    if (std::filesystem::exists(prefsPath_, ec)) prefsBytes_ = readFileBytes(prefsPath_);
  }
  ~LocaleRunRestore() {
    locale_.language_string = name_;
    locale_.language_code = code_;
    locale_.wx_language = id_;
    // Each is put back on its own, so one failure does not keep the other.
    try {
      locale_.restoreStoredChoice(stored_);
    } catch (const std::exception& e) {
      printErr(std::string("Cannot restore the stored language: ") + e.what());
    }
    try {
      if (prefsBytes_)
        writeFileAtomic(prefsPath_, *prefsBytes_, 0600);
      else
        deletePrefs(kLoggerTitle);
    } catch (const std::exception& e) {
      printErr(std::string("Cannot restore the preferences: ") + e.what());
    }
  }
  LocaleRunRestore(const LocaleRunRestore&) = delete;
  LocaleRunRestore& operator=(const LocaleRunRestore&) = delete;

 private:
  VellLocale& locale_;
  std::optional<std::string> stored_;
  std::string name_, code_, id_;
  std::string prefsPath_;
  std::optional<std::string> prefsBytes_;
};

/// Prints the working folder and reads the logger's preferences over its defaults.
Prefs firstRead() {
  printErr("CWD:");
  printErr(std::filesystem::current_path().string());
  Prefs defaults = sensorlib::default_types();
  return loadPrefs(kLoggerTitle, defaults);
}

}  // namespace

std::vector<std::string> systemTestCommand() { return {"ctest", "--output-on-failure"}; }

void testLocales(const std::vector<std::string>& language, const std::vector<std::string>& command) {
  LocaleRunRestore restore;
  const Prefs first = firstRead();
  for (const std::string& name : language) {
    vellLocale().setLocale(name);
    Prefs prefs = first;
    prefs["localeSelect"] = name;
    savePrefs(prefs, kLoggerTitle);
    Prefs defaults = sensorlib::default_types();
    loadPrefs(kLoggerTitle, defaults);
    const CommandResult proc = runCommand(command);
    printErr("PROC:");
    printErr(proc.out);
    printErr(proc.err);
  }
}

void testLocales(const char* /*language*/, const std::vector<std::string>& /*command*/) {
  firstRead();
  print("Nothing!");
  throw VellError("Please Provide an iterable item for languages to test");
}

}  // namespace vellkit
