// The filter-file reader: any bytes give filters or a FormatError, never a crash,
// a hang or another exception; filters it reads write back to a text that reads
// back as the same filters.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/Filters.h"
#include "toolkit/util/Errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<orvath::FilterRow> filters;
  try {
    filters = orvath::filters::filtersFromFileText(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const vellkit::FormatError&) {
    return 0;
  }
  const std::string again = orvath::filters::filtersToFileText(filters);
  if (orvath::filters::filtersToFileText(orvath::filters::filtersFromFileText(again)) != again) __builtin_trap();
  return 0;
}
