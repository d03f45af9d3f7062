/*
 * Sends each printed item through emit, which chooses its destination: the calling thread's
 * innermost HeldPrints if one lives, else the installed sink, else standard output or error. The
 * holder pointer is per thread, while the sink is shared by all threads.
 */
#include "toolkit/util/Print.h"
#include "toolkit/util/Replaceable.h"

#include <cstdio>
#include <utility>

namespace vellkit {
namespace {

Replaceable<PrintSink>& currentSink() {
  static Replaceable<PrintSink> sink;
  return sink;
}

void defaultSink(PrintStream stream, std::string_view item) {
  std::FILE* f = stream == PrintStream::Out ? stdout : stderr;
  std::fwrite(item.data(), 1, item.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

// The prints of this thread go here while one lives.
thread_local std::vector<std::pair<PrintStream, std::string>>* heldHere = nullptr;

void emit(PrintStream stream, std::string_view item) {
  if (heldHere) {
    heldHere->emplace_back(stream, std::string(item));
    return;
  }
  // A copy is called, outside the slot's lock, so a sink may itself print or replace the sink.
  PrintSink sink = currentSink().get();
  if (sink)
    sink(stream, item);
  else
    defaultSink(stream, item);
}

}  // namespace

void printItems(std::initializer_list<std::string_view> items) {
  for (std::string_view item : items) emit(PrintStream::Out, item);
}

void print(std::string_view item) { emit(PrintStream::Out, item); }

void printErr(std::string_view item) { emit(PrintStream::Err, item); }

PrintSink setPrintSink(PrintSink sink) { return currentSink().exchange(std::move(sink)); }

HeldPrints::HeldPrints() : outer_(heldHere) { heldHere = &items_; }

// Holders on a thread must end in reverse order of creation; items not taken by then are lost.
HeldPrints::~HeldPrints() { heldHere = outer_; }

std::vector<std::pair<PrintStream, std::string>> HeldPrints::take() { return std::exchange(items_, {}); }

void HeldPrints::printAll(const std::vector<std::pair<PrintStream, std::string>>& items) {
  // If the calling thread has a holder of its own, the items land there.
  for (const auto& [stream, item] : items) emit(stream, item);
}

}  // namespace vellkit
