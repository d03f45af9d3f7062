#pragma once
// The translation function every shown text passes through.
#include <string>
#include <string_view>

/// Translates an English message into the chosen language and folds it into lines
/// of at most 90 columns. `save` records the reverse mapping so the translation can
/// be turned back into English (vellLocale().untranslate); `dontWrap` keeps the
/// message's own line breaks.
std::string _(std::string_view cmd, bool save = false, bool dontWrap = false);

/// The same function under a second name, for code that binds `_` to something else.
std::string VellTranslate(std::string_view cmd, bool save = false, bool dontWrap = false);
