#include "programs/ProgramMain.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "toolkit/locale/VellLocale.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/model/DBGenericSecure.h"
#include "toolkit/util/OSTools.h"
#include "toolkit/util/Print.h"
#include "toolkit/app/VellLogging.h"
#include "toolkit/locale/VellSecond.h"
#include "sensorlib/SensorLib.h"

namespace orvath {
namespace {

// The run's log, named after the start time: default-15Jul2011-09h36m59s.log.
std::string runLogName() {
  using namespace vellkit::vellsecond;
  auto [date, time] = vellToAsciiVell(getVellSec(), "%Hh%Mm%Ss", "%d%b%Y");
  return "default-" + date + "-" + time + ".log";
}

// The analyser module's log start, under the program's name.
void startRunLog(const std::string& appname) {
  using namespace vellkit;
  const char* developer = std::getenv("ORVATH_DEVELOPER_MODE");
  setLogReleaseMode(!(developer && std::string(developer) == "1"));
  std::string name = runLogName();
  trimLog(appname, name);
  startLogging(appname, name);
  setDefaultLocation((std::filesystem::path(getDataDir(appname)) / name).string());
  setLogLevel(5);
}

}  // namespace

int runProgram(vellkit::AppModule entry, int /*argc*/, char** /*argv*/) {
  try {
    using namespace vellkit;
    // The end of the session (SIGTERM, SIGHUP) closes the record stores normally.
    DBGenericSecure::closeOnSessionEnd();
    // The language comes first: the time base's regional formats and every shown
    // text depend on it.
    initVellLocale();
    vellsecond::loadWinDateTimeFmt();
    // Each module, in load order, fills or takes the shared identity; the analyser
    // module runs the first-instance test and starts the log when it loads.
    ModuleValues own;
    std::unique_ptr<FirstInstanceLock> instance;
    for (AppModule module : moduleLoadOrder(entry)) {
      ModuleValues values = fillConfig(config(), module, module == entry, builtVersion);
      if (module == entry) own = values;
      if (module == AppModule::KSRDownloader) {
        instance = std::make_unique<FirstInstanceLock>(values.port);
        startRunLog(values.appname);
      }
    }
    // The chart's sensor picker loads the sensor library: its kind order is part
    // of the stored data format, and a changed order stops the start here.
    sensorlib::loadSensorLibrary();
    print(fmt::format("{} {} on {}; data folder {}; key file {}; temporary folder {}; log {}; first instance: {}; language {} ({})",
                      own.appname, own.versionStr, OSFingerPrint(), getDataDir(own.appname),
                      getDataIndex(own.appname), getTempDir(), logLocation(),
                      instance && instance->isFirst() ? "yes" : "no", vellLocale().getLanguageString(),
                      vellLocale().getLanguageCode()));
    return 0;
  } catch (const std::exception& e) {
    vellkit::printErr(e.what());
    return 1;
  }
}

}  // namespace orvath
