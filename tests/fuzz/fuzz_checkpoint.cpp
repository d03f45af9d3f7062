// The checkpoint reader: the line decoding, then the staging of the archive's
// files. The first byte chooses what the rest is: 0, a checkpoint file as it
// lies on disk (lines of digest and Base64); else an archive, which the harness
// first puts into the line encoding with the program's own encoder, so that the
// staging sees every archive the fuzzer makes. The staging checks the archive
// against the key file of an installation made for the run, kept apart from the
// data folder; what the fuzzer makes is not tagged under it, so the reading goes
// as far as the reader gets before it finds that. Either way a checkpoint is
// staged or refused with a VellError, never a crash or another exception, and
// the data folder is left as it was.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "FuzzFolder.h"
#include "model/Checkpoint.h"
#include "toolkit/security/Compliance.h"
#include "toolkit/security/VellCrypto.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"

namespace {

std::size_t entriesIn(const std::string& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The encoder reports each file it rewrites; a fuzzing run rewrites millions.
  vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::string dataDir = [] {
    const std::string d = fuzzsupport::fuzzFolder() + "/data";
    std::filesystem::create_directories(d);
    return d;
  }();
  static const std::string keyFile = [] {
    const std::string d = fuzzsupport::fuzzFolder() + "/installation";
    std::filesystem::create_directories(d);
    vellkit::SaveFirstSecretAt(d + "/dbindex.dat");
    return d + "/dbindex.dat";
  }();
  const std::string path = fuzzsupport::inputFile("archive.ovrp", data + 1, size - 1);
  try {
    if (data[0] != 0) vellkit::exportEncode(path);
    orvath::StagedRestore staged(path, keyFile, dataDir);
    (void)staged.names();
  } catch (const vellkit::VellError&) {
  }
  // Nothing staged is left behind once the staging is gone.
  if (entriesIn(dataDir) != 0) __builtin_trap();
  return 0;
}
