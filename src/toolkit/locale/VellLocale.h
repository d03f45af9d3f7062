#pragma once
// The program's language: the stored choice, the process locale, the message
// catalogue and the translation of every shown text. One language object serves
// the process (vellLocale()); tests make and install their own.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/locale/MoCatalogue.h"

class wxLocale;

namespace vellkit {

/// One language the program offers. `storedId` is the number written into the
/// stored choice; `posixLocale` the UTF-8 locale set for messages, times and
/// character type.
struct LanguageRow {
  std::string name;
  std::string code;
  int storedId;
  int wxLanguage;
  std::string posixLocale;
};

/// The seven languages in the order they are listed and searched.
const std::vector<LanguageRow>& languageTable();
/// The row of a language name (lower case), or nothing.
const LanguageRow* languageByName(std::string_view name);

/// Where the stored choice lives.
class LocaleStore {
 public:
  virtual ~LocaleStore() = default;
  /// The value, or nothing when the key is absent.
  virtual std::optional<std::string> Read(std::string_view key) = 0;
  /// Stores the value; throws FileError when it cannot be stored.
  virtual void Write(std::string_view key, std::string_view value) = 0;
  /// Removes the key when it is there; throws FileError when it cannot be removed.
  virtual void Remove(std::string_view key) = 0;
};

/// The GUI toolkit's configuration file of an application and vendor, in the
/// user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
class WxConfigStore : public LocaleStore {
 public:
  /// Throws FileError when no configuration folder can be found.
  WxConfigStore(std::string appName = "Program Data", std::string vendorName = "Quillmont Devices, Inc");
  std::optional<std::string> Read(std::string_view key) override;
  void Write(std::string_view key, std::string_view value) override;
  void Remove(std::string_view key) override;
  const std::string& path() const { return path_; }

 private:
  std::string appName_, vendorName_, path_;
};

/// Fallback store: a file of key and value lines (".cfg" in "~/.Quillmont").
class SimpleCfg : public LocaleStore {
 public:
  /// Empty folder means ".Quillmont" in the home folder. Reads the file at once;
  /// throws FileError when it exists but cannot be read.
  explicit SimpleCfg(std::string folder = {}, std::string file = ".cfg");
  /// Reads the whole file again and gives the key's value.
  std::optional<std::string> Read(std::string_view key) override;
  /// Sets the key in the values last read and rewrites the file (atomically),
  /// making the folder first when it is missing.
  void Write(std::string_view key, std::string_view value = "") override;
  /// Drops the key and rewrites the file (when the file exists).
  void Remove(std::string_view key) override;
  const std::string& path() const { return path_; }

 private:
  std::map<std::string, std::string> readFile() const;
  void writeFile() const;
  std::string folder_, file_, path_;
  std::map<std::string, std::string> values_;
};

/// The text lookup of a language object and the process-wide reverse map from a
/// translation back to its English text.
class LanguageMapping {
 public:
  using Lookup = std::function<std::optional<std::string>(std::string_view)>;
  static std::string SimpleGet(std::string_view x) { return std::string(x); }
  LanguageMapping() = default;
  /// The translation (decoded; not wrapped). `save` records the reverse entry.
  std::string Get(std::string_view term, bool save = false) const;
  /// The English text that gave `term` in a translation made with `save`, else `term`.
  std::string UnGet(std::string_view term) const;
  /// Makes lookups ask `lookup`; an empty one restores the identity.
  void setTransform(Lookup lookup) { transform_ = std::move(lookup); }

 private:
  Lookup transform_;
};

/// The language object in general: stored choice, process locale and catalogue.
class SimpleLocale {
 public:
  /// Prints "Initialize Locale". Without a store it makes the GUI toolkit's store,
  /// or the fallback file store when that cannot be made. Without a catalogue
  /// folder it takes the one beneath the resource root.
  explicit SimpleLocale(std::unique_ptr<LocaleStore> store = nullptr, std::string searchDirectory = {});
  virtual ~SimpleLocale();
  SimpleLocale(const SimpleLocale&) = delete;
  SimpleLocale& operator=(const SimpleLocale&) = delete;

  /// Writes name, code and id joined by "." as the stored "locale"; gives the name.
  /// Throws FileError when the store refuses it.
  std::string Save();
  /// The stored "locale" value as it stands, or nothing when none is stored.
  std::optional<std::string> storedChoice();
  /// Puts back a value given by storedChoice (nothing removes the stored value).
  /// Throws FileError when the store refuses it.
  void restoreStoredChoice(const std::optional<std::string>& stored);
  /// Reads the stored choice and takes its language when it is a row of the table,
  /// as a bare name or as name, code and id exactly; anything else gives English
  /// (with a log line unless nothing is stored). Then runs Localize.
  void Load();
  /// Sets the process locale and opens the catalogue of the current language.
  /// False when either fails (reported for every language but English).
  virtual bool Localize();
  /// Puts the GUI toolkit's locale for the current language in force (numbers stay
  /// in the C locale). False when the toolkit refuses it.
  bool wxLocalize();
  /// The translation of an English text, folded to `width` columns unless `dontWrap`.
  std::string translate(std::string_view cmd, bool save = false, int width = 90, bool dontWrap = false);
  std::string untranslate(std::string_view cmd) const;

  std::string language_string = "english";
  std::string language_code = "en";
  std::string wx_language = "56";
  std::string search_directory;
  const std::string seperator = ".";

 protected:
  LocaleStore& store() { return *store_; }

 private:
  std::unique_ptr<LocaleStore> store_;
  LanguageMapping Localizer;
  std::shared_ptr<const MoCatalogue> LangInstance;
  std::unique_ptr<wxLocale> wxLocale_;
};

/// The program's language object with its table of seven languages.
class VellLocale : public SimpleLocale {
 public:
  using SimpleLocale::SimpleLocale;
  /// As SimpleLocale's, then translates the seven language names (with the save
  /// flag) into languages_locale.
  bool Localize() override;
  /// Whether the translated current name differs from the selection in lower case.
  bool isNewLocale(std::string_view language_select);
  /// Stores the language that the choice names (by translated name, name or code,
  /// any letter case) and gives its name; nothing when no language matches. The
  /// catalogue and process locale change at the next start.
  std::optional<std::string> setLocale(std::string_view language_choice);
  const std::string& getLanguageString() const { return language_string; }
  const std::string& getLanguageCode() const { return language_code; }

  std::vector<std::string> languages_locale;
};

/// The process's language object; made (English, not loaded) on first use when
/// initVellLocale has not run.
VellLocale& vellLocale();
/// Start-up: prints "Loaded Velllocale", makes the language object and loads the
/// stored choice. A second call changes nothing.
void initVellLocale();
/// Installs a language object for tests (nullptr drops it; the next use makes a new one).
void setVellLocaleForTest(std::unique_ptr<VellLocale> locale);

/// Sets LC_CTYPE, LC_TIME and LC_MESSAGES to a locale and LC_NUMERIC to "C";
/// false (and nothing changed) when the system lacks the locale.
bool setProcessLocale(const std::string& posixLocale);

}  // namespace vellkit
