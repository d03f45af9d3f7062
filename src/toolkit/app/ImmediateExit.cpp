/*
 * Flushes the C++ streams, the log and stdio and removes the run's private folder, then calls
 * _exit, which skips all of that.
 */
#include "toolkit/app/ImmediateExit.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "toolkit/app/VellLogging.h"
#include "toolkit/util/RunTemp.h"

namespace vellkit {

void exitAtOnce(int status) {
  try {
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    generalSink()->flush();
  } catch (...) {
  }
  std::fflush(nullptr);
  removeRunTempDir();
  ::_exit(status);
}

}  // namespace vellkit
