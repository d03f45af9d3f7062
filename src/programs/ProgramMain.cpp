#include "programs/ProgramMain.h"

#include <fmt/format.h>

#include "toolkit/util/Print.h"

namespace orvath {

int runProgram(const std::string& appname, int /*argc*/, char** /*argv*/) {
  vellkit::print(fmt::format("{} started", appname));
  return 0;
}

}  // namespace orvath
