// A simulated water-activity meter on a pseudo-terminal, for trying the program by
// hand without an instrument: it prints the device path to connect to and answers
// until interrupted.
//   orvath-sim [number of records] [version text]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "support/MeterModel.h"

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }
}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 100;
  auto model = std::make_shared<sim::MeterModel>();
  if (argc > 2) model->version = argv[2];
  for (int i = 0; i < count; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "%d,%d,0.%03d,25.%02d,%d,USER,0", i + 1, 777000000 + i * 600,
                  300 + i % 600, i % 100, 300 + i % 40);
    model->records.push_back(line);
  }
  sim::SimInstrument instrument(model);
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::printf("%s\n", instrument.devicePath().c_str());
  std::fflush(stdout);
  while (!stopRequested) pause();
  return 0;
}
