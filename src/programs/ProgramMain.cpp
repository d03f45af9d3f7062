#include "programs/ProgramMain.h"

#include <exception>
#include <memory>

#include <fmt/format.h>

#include "toolkit/util/DataFolders.h"
#include "toolkit/util/OSTools.h"
#include "toolkit/util/Print.h"

namespace orvath {

int runProgram(vellkit::AppModule entry, int /*argc*/, char** /*argv*/) {
  try {
    using namespace vellkit;
    // Each module, in load order, fills or takes the shared identity; the analyser
    // module runs the first-instance test when it loads.
    ModuleValues own;
    std::unique_ptr<FirstInstanceLock> instance;
    for (AppModule module : moduleLoadOrder(entry)) {
      ModuleValues values = fillConfig(config(), module, module == entry, builtVersion);
      if (module == entry) own = values;
      if (module == AppModule::KSRDownloader) instance = std::make_unique<FirstInstanceLock>(values.port);
    }
    print(fmt::format("{} {} on {}; data folder {}; key file {}; temporary folder {}; first instance: {}",
                      own.appname, own.versionStr, OSFingerPrint(), getDataDir(own.appname),
                      getDataIndex(own.appname), getTempDir(), instance && instance->isFirst() ? "yes" : "no"));
    return 0;
  } catch (const std::exception& e) {
    vellkit::printErr(e.what());
    return 1;
  }
}

}  // namespace orvath
