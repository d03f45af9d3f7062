#pragma once
// Helpers of the translation and time-base tests: an in-memory store for the
// language choice, a language object installed for one test, and capture of
// printed lines.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/locale/CalendarNames.h"
#include "toolkit/locale/VellLocale.h"
#include "toolkit/util/Print.h"

namespace testsupport {

class MemoryStore : public vellkit::LocaleStore {
 public:
  explicit MemoryStore(std::optional<std::string> locale = std::nullopt) {
    if (locale) values["locale"] = *locale;
  }
  std::optional<std::string> Read(std::string_view key) override {
    auto it = values.find(std::string(key));
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  void Write(std::string_view key, std::string_view value) override { values[std::string(key)] = value; }
  void Remove(std::string_view key) override { values.erase(std::string(key)); }
  std::map<std::string, std::string> values;
};

/// Catalogue folder of the test catalogues (German, and French in Latin-1 bytes).
inline std::string fixtureCatalogues() { return std::string(ORVATH_TEST_CATALOGUE_ROOT) + "/resources/LANGUAGES"; }

/// Installs a language object of the given language code (not loaded: no catalogue,
/// the process locale untouched) for the life of the object.
class ScopedLanguage {
 public:
  explicit ScopedLanguage(const std::string& code) {
    auto locale = std::make_unique<vellkit::VellLocale>(std::make_unique<MemoryStore>(), fixtureCatalogues());
    for (const vellkit::LanguageRow& row : vellkit::languageTable())
      if (row.code == code) locale->language_string = row.name;
    locale->language_code = code;
    vellkit::setCalendarLanguage(code);
    vellkit::setVellLocaleForTest(std::move(locale));
  }
  ~ScopedLanguage() { vellkit::setVellLocaleForTest(nullptr); }
  ScopedLanguage(const ScopedLanguage&) = delete;
  ScopedLanguage& operator=(const ScopedLanguage&) = delete;
};

/// Records every printed item with its stream while it lives.
class StreamCapture {
 public:
  StreamCapture() {
    old_ = vellkit::setPrintSink([this](vellkit::PrintStream s, std::string_view item) {
      lines.emplace_back(s, std::string(item));
    });
  }
  ~StreamCapture() { vellkit::setPrintSink(old_); }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;
  std::vector<std::string> of(vellkit::PrintStream s) const {
    std::vector<std::string> out;
    for (const auto& [stream, text] : lines)
      if (stream == s) out.push_back(text);
    return out;
  }
  std::vector<std::pair<vellkit::PrintStream, std::string>> lines;

 private:
  vellkit::PrintSink old_;
};

}  // namespace testsupport
