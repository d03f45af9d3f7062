/*
 * Captures the calling thread's stack as symbol strings and rewrites the mangled C++ name inside a
 * frame, falling back to the raw text when the name cannot be demangled.
 */
#include "toolkit/util/StackTrace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

namespace vellkit {

std::string demangledTypeName(const char* mangled) {
  int status = 0;
  // The demangler returns malloc'd memory, hence free as the deleter.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

namespace {
// "binary(mangled+0x12) [0xaddr]" -> "binary(demangled+0x12) [0xaddr]"
std::string readableFrame(const char* symbol) {
  std::string text(symbol);
  std::size_t open = text.find('(');
  std::size_t plus = text.find('+', open == std::string::npos ? 0 : open);
  // In "app(_Z3foov+0x12)" open is 3 and plus is 11, which leaves the 7 characters "_Z3foov"; a
  // frame without a symbol, "app(+0x12)", has nothing between them and stays as it is.
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return text;
  std::string mangled = text.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                              std::free);
  if (status != 0 || !name) return text;
  return text.substr(0, open + 1) + name.get() + text.substr(plus);
}
}  // namespace

std::vector<std::string> stackTrace(int skip) {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  std::vector<std::string> lines;
  std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, n), std::free);
  int first = 1 + (skip > 0 ? skip : 0);  // frame 0 is this function
  // With skip 2 the first line is frame 3, numbered #0. Stacks deeper than 64 frames are cut.
  for (int i = first; i < n; ++i)
    lines.push_back(fmt::format("  #{} {}", i - first, symbols ? readableFrame(symbols.get()[i]) : "?"));
  return lines;
}

}  // namespace vellkit
