// The table import's comma-separated reader: any bytes are imported or refused
// with ImportRefused, never a crash, a hang or another exception.
#include <cstddef>
#include <cstdint>

#include "FuzzFolder.h"
#include "model/Importer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzzsupport::inputFile("table.csv", data, size);
  try {
    const orvath::ImportedTable table = orvath::OVimporter::importCSV(path);
    // Every record holds its time as a whole number of seconds, as the store takes it.
    for (const auto& row : table.rows)
      if (row.contains("Date Time") && !vellkit::isInteger(row.at("Date Time"))) __builtin_trap();
  } catch (const orvath::ImportRefused&) {
  }
  return 0;
}
