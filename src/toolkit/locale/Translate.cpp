#include "toolkit/locale/Translate.h"

// Until the language object exists, texts pass through unchanged.
std::string _(std::string_view cmd, bool /*save*/, bool /*dontWrap*/) { return std::string(cmd); }
