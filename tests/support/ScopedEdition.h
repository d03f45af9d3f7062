#pragma once
// Plays one edition of the program for the life of the object, then restores the
// edition that was set before.
#include "toolkit/app/Edition.h"

namespace testsupport {

class ScopedEdition {
 public:
  explicit ScopedEdition(vellkit::Edition edition) : old_(vellkit::programEdition()) {
    vellkit::setProgramEdition(edition);
  }
  ~ScopedEdition() { vellkit::setProgramEdition(old_); }
  ScopedEdition(const ScopedEdition&) = delete;
  ScopedEdition& operator=(const ScopedEdition&) = delete;

 private:
  vellkit::Edition old_;
};

}  // namespace testsupport
