#pragma once
// The one way the program prints. Each printed item is one write of its own, so
// that once the run's log owns the streams every item becomes one log line.
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vellkit {

enum class PrintStream { Out, Err };

/// Receives every printed item. The default sink writes the item and a line feed
/// to the process's standard output or error.
using PrintSink = std::function<void(PrintStream, std::string_view)>;

/// Prints each item as a write of its own on standard output.
void printItems(std::initializer_list<std::string_view> items);
/// Prints one item on standard output.
void print(std::string_view item);
/// Prints one item on standard error.
void printErr(std::string_view item);

/// Replaces the sink (the log installs its own); an empty sink restores the default.
/// Returns the sink that was in force.
PrintSink setPrintSink(PrintSink sink);

}  // namespace vellkit
