#pragma once
// Which edition the running program is. The program's start sets it once, before
// anything else runs; the toolkit reads it wherever the editions differ (where the
// data lies, whether the debug console exists), never the program's name.

namespace vellkit {

/// The compliance edition keeps its data in the all-users base, shared by every
/// account of the laboratory, and has no debug console; the base edition (and the
/// sorption-analyser program) keeps its data per user.
enum class Edition { Base, Compliance };

/// The running program's edition; the base edition until the start sets it.
Edition programEdition();
/// Sets the running program's edition (tests set it for the edition they play).
void setProgramEdition(Edition edition);

}  // namespace vellkit
