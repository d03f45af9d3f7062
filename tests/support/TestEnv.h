#pragma once
// Every test program runs with its data, configuration and temporary folders moved
// into a fresh folder of its own, so no test ever touches the real user's files.
#include <string>

namespace testsupport {

/// The folder all of this test program's moved folders live in.
const std::string& testRoot();

/// From now on a failed wxWidgets check in this process fails the running test
/// (in any thread) instead of opening the toolkit's box; every test main calls it.
void failTestsOnWxAssert();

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

/// Sets the process's file-creation mask for the life of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(unsigned mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  unsigned old_;
};

/// A group other than this process's own (primary) group that it may still hand
/// its files to: any other group when it runs as root, else one of its
/// supplementary groups; empty when there is none.
std::string otherOwnGroup();

/// The permission bits of a file or folder (set-group-id included), 0 when missing.
unsigned modeOf(const std::string& path);
/// The group id of a file or folder (not following a link); -1 when missing.
long groupOf(const std::string& path);

/// A descriptor on /dev/null without close-on-exec, numbered 200 or more: a
/// stand-in for a port, file or socket of the program that no child may inherit.
/// -1 when it cannot be made.
int openInheritableDescriptor();

}  // namespace testsupport
