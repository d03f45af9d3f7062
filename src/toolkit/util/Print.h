#pragma once
// The one way the program prints. Each printed item is one write of its own, so
// that once the run's log owns the streams every item becomes one log line.
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

/// While it lives, what the thread that made it prints is kept, in order,
/// instead of going to the sink: work run aside keeps its lines for the thread
/// that waits for it, which prints them where the work stands in its own order.
class HeldPrints {
 public:
  HeldPrints();
  ~HeldPrints();
  HeldPrints(const HeldPrints&) = delete;
  HeldPrints& operator=(const HeldPrints&) = delete;
  /// What was printed so far, taken out.
  std::vector<std::pair<PrintStream, std::string>> take();
  /// Prints what `take` gave, on the calling thread.
  static void printAll(const std::vector<std::pair<PrintStream, std::string>>& items);

 private:
  std::vector<std::pair<PrintStream, std::string>> items_;
  std::vector<std::pair<PrintStream, std::string>>* outer_;
};

}  // namespace vellkit
