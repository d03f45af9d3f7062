// Converting one year of 15-minute records (35,040 samples) for every catalogue
// sensor, against a floor of the same work that only slices the raw words. The
// two run alternately; the ratio is the median of the repetitions.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "sensorlib/SensorLib.h"
#include "toolkit/util/Print.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kSamples = 35040;
constexpr int kRepetitions = 7;

std::vector<sensorlib::Sample> yearOfSamples(std::uint64_t seed) {
  std::vector<sensorlib::Sample> data(kSamples);
  std::uint64_t x = seed;
  for (std::size_t i = 0; i < kSamples; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    data[i] = {static_cast<std::int64_t>(i) * 900, static_cast<std::int64_t>(x >> 32)};
  }
  return data;
}

// The floor: every slice of every raw word, into arrays as the conversion keeps them.
std::size_t sliceOnly(const sensorlib::Sensor& sensor, const std::vector<sensorlib::Sample>& data) {
  std::vector<std::int64_t> raw(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) raw[i] = data[i].raw;
  std::size_t checksum = 0;
  for (const auto& bits : sensor.spec().bits) {
    const std::vector<std::int64_t> slice = sensorlib::keepBits(raw, bits.first, bits.last);
    checksum += static_cast<std::size_t>(slice.back());
  }
  return checksum;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
  vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  sensorlib::loadSensorLibrary();
  const auto data = yearOfSamples(20260101);
  const sensorlib::AllCoefs coefs = {{sensorlib::VOLWATER, std::string("mineral")}};

  std::size_t rowsPerPass = 0;
  std::vector<double> floorTimes, ourTimes, ratios;
  std::size_t sink = 0;
  for (int rep = 0; rep < kRepetitions; ++rep) {
    auto t0 = Clock::now();
    for (const auto& sensor : sensorlib::sensors()) sink += sliceOnly(sensor, data);
    auto t1 = Clock::now();
    std::size_t rows = 0;
    for (auto& sensor : sensorlib::sensors()) {
      // Sensors whose coefficients name a set they do not have get none.
      const bool hasMineral = sensor.spec().defaultCoefs.contains(sensorlib::VOLWATER);
      rows += sensor.cook(0, data, hasMineral ? coefs : sensorlib::AllCoefs{}).size();
    }
    auto t2 = Clock::now();
    rowsPerPass = rows;
    floorTimes.push_back(seconds(t1 - t0));
    ourTimes.push_back(seconds(t2 - t1));
    ratios.push_back(seconds(t2 - t1) / seconds(t1 - t0));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double ours = median(ourTimes);
  std::printf("sensors: %zu, samples each: %zu, rows per pass: %zu\n", sensorlib::sensors().size(), kSamples,
              rowsPerPass);
  std::printf("floor (slicing only): %.4f s  conversion: %.4f s  (medians of %d, alternating)\n",
              median(floorTimes), ours, kRepetitions);
  std::printf("ratio conversion/floor: %.2f  rows per second: %.3g  (checksum %zu)\n", median(ratios),
              static_cast<double>(rowsPerPass) / ours, sink % 10);
  return 0;
}
