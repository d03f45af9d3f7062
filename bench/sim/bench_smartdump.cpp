// Download of 10,000 records through getSmartDump from the simulated meter on a
// pseudo-terminal, beside the time the same bytes need on a real line at 115200
// baud (10 bits per byte). The pty moves bytes at memory speed, so the measured
// time is what the link itself adds; "link_share" is that time over the wire time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "support/MeterModel.h"
#include "support/SimInstrument.h"
#include "toolkit/comm/SerialComm.h"
#include "toolkit/util/Print.h"

namespace {

void BM_SmartDump10000(benchmark::State& state) {
  vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  auto model = std::make_shared<sim::MeterModel>();
  for (int i = 0; i < 10000; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "%d,%d,0.%03d,25.%02d,%d,USER,0", i + 1, 777000000 + i * 600,
                  300 + i % 600, i % 100, 300 + i % 40);
    model->records.push_back(line);
  }
  sim::SimInstrument instrument(model);
  vellkit::SerialCommOptions o;
  o.timeout = 1.0;
  o.timing.openSettleSeconds = 0;
  auto link = vellkit::SerialComm::create<vellkit::SerialComm>(instrument.devicePath(), o);

  double wireSeconds = 0, linkSeconds = 0;
  std::size_t lines = 0;
  for (auto _ : state) {
    std::size_t before = instrument.sentBytes() + instrument.received().size();
    auto start = std::chrono::steady_clock::now();
    vellkit::DumpResult r = link->getSmartDump();
    linkSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    lines = r.lines.size();
    std::size_t bytes = instrument.sentBytes() + instrument.received().size() - before;
    wireSeconds += static_cast<double>(bytes) * 10.0 / 115200.0;
  }
  if (lines != 10000) state.SkipWithError("records lost");
  state.counters["wire_s"] = benchmark::Counter(wireSeconds, benchmark::Counter::kAvgIterations);
  state.counters["link_s"] = benchmark::Counter(linkSeconds, benchmark::Counter::kAvgIterations);
  state.counters["link_share"] = linkSeconds / wireSeconds;
  vellkit::setPrintSink({});
}
BENCHMARK(BM_SmartDump10000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
