#pragma once
// The one way the programs end at once, without the normal quit: nothing is
// closed or saved (an open record store stays as its last commit left it), but
// what was logged reaches the log and the run's private folder goes, with the
// decrypted working copy and every decoded or temporary file in it, so no plain
// copy of the records outlives the process.
namespace vellkit {

/// Flushes the printed output and the log, removes the run's private folder and
/// ends the process with `status`. Runs no destructors and no exit handlers.
[[noreturn]] void exitAtOnce(int status);

}  // namespace vellkit
