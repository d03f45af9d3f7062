#pragma once
// The call stack of the current thread as text, for the failure blocks of the log
// and the traces printed with access failures. Function names are resolved from
// the program's dynamic symbol table (the programs are linked with -rdynamic).
#include <string>
#include <vector>

namespace vellkit {

/// One line per frame, innermost first, starting with the caller of this
/// function; `skip` drops that many more frames.
std::vector<std::string> stackTrace(int skip = 0);

/// The readable name of a C++ type (from typeid(...).name()).
std::string demangledTypeName(const char* mangled);

}  // namespace vellkit
