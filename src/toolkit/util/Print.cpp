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

void emit(PrintStream stream, std::string_view item) {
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

}  // namespace vellkit
