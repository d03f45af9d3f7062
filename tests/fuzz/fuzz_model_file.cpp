// The model-file reader: any bytes give models or a FormatError, never a crash,
// a hang or another exception; what it reads stays within its bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/ModelFile.h"
#include "toolkit/util/Errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const orvath::MdlxContents contents =
        orvath::parseMdlxText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (contents.models.size() + contents.invalidModels.size() > orvath::kMaxMdlxModels) __builtin_trap();
  } catch (const vellkit::FormatError&) {
  }
  return 0;
}
