#pragma once
// Every test program runs with its data, configuration and temporary folders moved
// into a fresh folder of its own, so no test ever touches the real user's files.
#include <string>

namespace testsupport {

/// The folder all of this test program's moved folders live in.
const std::string& testRoot();

/// A new empty folder below testRoot() for one test.
std::string makeTestFolder(const std::string& name);

/// Sets (or with nullptr unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool hadOld_ = false;
};

}  // namespace testsupport
