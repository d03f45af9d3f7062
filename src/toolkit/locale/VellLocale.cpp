/*
 * Keeps the user's choice of language and turns English messages into that language. A stored
 * choice is read from a settings file, checked against a fixed language table and applied by
 * setting the process locale and loading a catalogue, whose lookup then serves translate. Choosing
 * another language only stores it and updates the language fields; Localize has to run before
 * locale and catalogue follow. Two stores, one in the toolkit's configuration format and one of
 * plain lines, stand behind the same interface. Translations recorded for turning back sit in one
 * process-wide map.
 */
#include "toolkit/locale/VellLocale.h"

#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <fmt/format.h>
#include <wx/fileconf.h>
#include <wx/mstream.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/translation.h>

#include "toolkit/locale/CalendarNames.h"
#include "toolkit/locale/ResourceRoot.h"
#include "toolkit/locale/TextWrap.h"
#include "toolkit/util/AsciiText.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"
#include "toolkit/util/Replaceable.h"

namespace vellkit {
namespace {

// Empty parts are kept: "a..b" split at '.' gives "a", "" and "b". An empty text gives one empty
// part, so Load may read parts[0] without a check.
std::vector<std::string> splitAt(std::string_view s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    parts.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Maps a translation to its English text for the whole process, so a text can still be turned back
// after the locale object that translated it was replaced. When two English texts share a
// translation, the one recorded last wins.
std::map<std::string, std::string>& reverseMap() {
  static std::map<std::string, std::string> map;
  return map;
}

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') throw FileError("the home folder is not known (HOME is not set)");
  return home;
}

void makeFolders(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The result of create_directories is no sign of failure, as it is also false when the folder
  // was there already; the error code and this look at the path decide.
  if (ec || !std::filesystem::is_directory(folder))
    throw FileError(fmt::format("cannot create the folder {}: {}", folder, ec.message()));
}

// Escapes of the fallback file's lines: one "key=value" a line.
std::string escapeCfg(std::string_view s) {
  // An equals sign is escaped so that the first bare one in a line parts key from value, and line
  // ends so that an entry stays on one line: key "a=b" with value "c" is written "a\=b=c".
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '=') out += "\\=";
    else out += c;
  }
  return out;
}

std::string unescapeCfg(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it stands.
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    const char n = s[++i];
    // Apart from n and r, an escaped character stands for itself, which covers the backslash and
    // the equals sign.
    out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
  }
  return out;
}

std::size_t unescapedEquals(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Steps over the escaped character as well: in "a\=b=c" the sign at index 2 is passed over and
    // 4 is returned.
    if (line[i] == '\\') ++i;
    else if (line[i] == '=') return i;
  }
  return std::string_view::npos;
}

std::unique_ptr<LocaleStore> defaultStore() {
  try {
    return std::make_unique<WxConfigStore>();
  } catch (const std::exception&) {
    printErr("WARNING:wx not imported using local config file");
    return std::make_unique<SimpleCfg>();
  }
}

// Relies on English being the first row of the table; Load falls back to it.
const LanguageRow& english() { return languageTable().front(); }

// A text that is no number, or a number that no row has, gives the toolkit's default language
// instead of an error.
int wxLanguageOfStoredId(std::string_view id) {
  const auto n = numtext::parseInt(id);
  if (n)
    for (const LanguageRow& row : languageTable())
      if (row.storedId == *n) return row.wxLanguage;
  return wxLANGUAGE_DEFAULT;
}

ReplaceableService<VellLocale>& instance() {
  // Built at first use, so code that runs during static initialisation can ask for the locale
  // whatever the order in which source files are initialised.
  static ReplaceableService<VellLocale> p([] { return std::make_unique<VellLocale>(); });
  return p;
}
Replaceable<bool>& initialised() {
  static Replaceable<bool> done(false);
  return done;
}

}  // namespace

// ---- language table -------------------------------------------------------------

const std::vector<LanguageRow>& languageTable() {
  // The order matters: the first row is the fallback, and VellLocale::Localize fills
  // languages_locale in the same order so that setLocale can pair the two by index. The numbers go
  // into the settings file and are compared at loading, so after changing one, choices stored with
  // the old number count as unknown.
  static const std::vector<LanguageRow> table{
      {"english", "en", 56, wxLANGUAGE_ENGLISH_US, "en_US.UTF-8"},
      {"catalan", "ca", 42, wxLANGUAGE_CATALAN, "ca_ES.UTF-8"},
      {"french", "fr", 78, wxLANGUAGE_FRENCH, "fr_FR.UTF-8"},
      {"german", "de", 87, wxLANGUAGE_GERMAN, "de_DE.UTF-8"},
      {"spanish", "es", 175, wxLANGUAGE_SPANISH, "es_ES.UTF-8"},
      {"turkish", "tr", 210, wxLANGUAGE_TURKISH, "tr_TR.UTF-8"},
      {"italian", "it", 108, wxLANGUAGE_ITALIAN, "it_IT.UTF-8"},
  };
  return table;
}

const LanguageRow* languageByName(std::string_view name) {
  // Names must match exactly, case included. The pointer stays valid for the life of the process,
  // since the table is constant.
  for (const LanguageRow& row : languageTable())
    if (row.name == name) return &row;
  return nullptr;
}

// Sets the three categories together or not at all: the first refusal stops the remaining calls,
// and the earlier names are put back.
bool setProcessLocale(const std::string& posixLocale) {
  static constexpr int kCategories[] = {LC_CTYPE, LC_TIME, LC_MESSAGES};
  std::string previous[3];
  for (int i = 0; i < 3; ++i) {
    // A null name only asks for the current locale. The answer is copied because a later setlocale
    // call may overwrite the storage it points to.
    const char* cur = std::setlocale(kCategories[i], nullptr);
    previous[i] = cur ? cur : "C";
  }
  bool ok = true;
  for (int category : kCategories) ok = ok && std::setlocale(category, posixLocale.c_str()) != nullptr;
  if (!ok)
    for (int i = 0; i < 3; ++i) std::setlocale(kCategories[i], previous[i].c_str());
  // Done on failure as well, so the C library reads and writes numbers with a decimal point
  // whatever the language.
  std::setlocale(LC_NUMERIC, "C");
  return ok;
}

// ---- stores ---------------------------------------------------------------------

WxConfigStore::WxConfigStore(std::string appName, std::string vendorName)
    : appName_(std::move(appName)), vendorName_(std::move(vendorName)) {
  std::string base;
  // Only an absolute path is taken; a relative one would make the settings depend on the working
  // directory. HOME is needed only when this variable does not serve.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/')
    base = xdg;
  else
    base = homeFolder() + "/.config";
  path_ = base + "/" + vendorName_ + "/" + appName_ + ".conf";
}

namespace {

// A stored choice is a line or two; a file far larger is not the program's.
constexpr std::size_t kMaxStoreBytes = 1u << 20;

/// The store file's bytes, or nothing when there is none. The file is read
/// without following a link or waiting on a pipe put in its place.
std::optional<std::string> readStoreFile(const std::string& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link to nothing counts as present and goes on to
  // readSmallFile instead of passing for a missing file.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::nullopt;
  return readSmallFile(path, kMaxStoreBytes);
}

/// The configuration held in bytes: the toolkit never opens the file itself.
std::unique_ptr<wxFileConfig> configOf(const std::string& bytes) {
  // The stream reads straight from the caller's bytes, and the configuration has parsed them all
  // when its constructor returns, so they need not outlive this call. Later changes stay in memory
  // until saveConfig writes them.
  wxMemoryInputStream in(bytes.data(), bytes.size());
  return std::make_unique<wxFileConfig>(in, wxConvUTF8);
}

void saveConfig(wxFileConfig& cfg, const std::string& path) {
  wxMemoryOutputStream out;
  if (!cfg.Save(out, wxConvUTF8)) throw FileError(fmt::format("cannot write the settings of {}", path));
  std::string bytes(out.GetLength(), '\0');
  out.CopyTo(bytes.data(), bytes.size());
  // Mode 0600 leaves the settings to their owner alone.
  writeFileAtomic(path, bytes, 0600);
}

}  // namespace

// Reads the file anew at each call, so a change made by another process is seen. A missing file
// and a missing key give the same empty result.
std::optional<std::string> WxConfigStore::Read(std::string_view key) {
  std::optional<std::string> bytes = readStoreFile(path_);
  if (!bytes) return std::nullopt;
  // Silences the toolkit's log for the rest of the scope, so a malformed line raises no message of
  // its own.
  wxLogNull quiet;
  auto cfg = configOf(*bytes);
  wxString value;
  if (!cfg->Read(wxString::FromUTF8(std::string(key)), &value)) return std::nullopt;
  return value.utf8_string();
}

void WxConfigStore::Write(std::string_view key, std::string_view value) {
  makeFolders(std::filesystem::path(path_).parent_path().string());
  wxLogNull quiet;
  // Starts from what the file holds, so the other settings survive the change; a missing file
  // counts as an empty configuration.
  auto cfg = configOf(readStoreFile(path_).value_or(""));
  if (!cfg->Write(wxString::FromUTF8(std::string(key)), wxString::FromUTF8(std::string(value))))
    throw FileError(fmt::format("cannot store the setting \"{}\" in {}", key, path_));
  saveConfig(*cfg, path_);
}

void WxConfigStore::Remove(std::string_view key) {
  std::optional<std::string> bytes = readStoreFile(path_);
  if (!bytes) return;
  wxLogNull quiet;
  auto cfg = configOf(*bytes);
  const wxString name = wxString::FromUTF8(std::string(key));
  // Without the entry the file is not written at all.
  if (!cfg->HasEntry(name)) return;
  // The false keeps the entry's group even when this was the last entry in it.
  if (!cfg->DeleteEntry(name, false))
    throw FileError(fmt::format("cannot remove the setting \"{}\" from {}", key, path_));
  saveConfig(*cfg, path_);
}

SimpleCfg::SimpleCfg(std::string folder, std::string file)
    : folder_(folder.empty() ? homeFolder() + "/.Quillmont" : std::move(folder)), file_(std::move(file)) {
  path_ = folder_ + "/" + file_;
  values_ = readFile();
}

std::map<std::string, std::string> SimpleCfg::readFile() const {
  std::map<std::string, std::string> values;
  const std::optional<std::string> bytes = readStoreFile(path_);
  if (!bytes) return values;
  for (const std::string& line : splitAt(*bytes, '\n')) {
    const std::size_t eq = unescapedEquals(line);
    // Skips lines without a bare equals sign, among them the empty part after the last line feed.
    // When a key occurs twice, the later line wins.
    if (eq == std::string::npos) continue;
    values[unescapeCfg(std::string_view(line).substr(0, eq))] = unescapeCfg(std::string_view(line).substr(eq + 1));
  }
  return values;
}

std::optional<std::string> SimpleCfg::Read(std::string_view key) {
  values_ = readFile();
  auto it = values_.find(std::string(key));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void SimpleCfg::Write(std::string_view key, std::string_view value) {
  values_[std::string(key)] = std::string(value);
  makeFolders(folder_);
  writeFile();
}

void SimpleCfg::writeFile() const {
  std::string bytes;
  // The file is rebuilt from the whole map, so it comes out in key order and holds nothing that
  // readFile skipped.
  for (const auto& [k, v] : values_) bytes += escapeCfg(k) + "=" + escapeCfg(v) + "\n";
  writeFileAtomic(path_, bytes);
}

void SimpleCfg::Remove(std::string_view key) {
  values_ = readFile();
  if (values_.erase(std::string(key)) == 0) return;
  writeFile();
}

// ---- text mapping ---------------------------------------------------------------

std::string LanguageMapping::Get(std::string_view term, bool save) const {
  // Stays empty when no transform is set or the transform finds nothing; the English term is then
  // the result.
  std::optional<std::string> looked;
  if (transform_) looked = transform_(term);
  std::string decoded = toValidUtf8(looked ? std::string_view(*looked) : term);
  // Records the repaired text before translate folds it into lines, so the key is the unfolded
  // form.
  if (save) reverseMap()[decoded] = std::string(term);
  return decoded;
}

std::string LanguageMapping::UnGet(std::string_view term) const {
  const std::map<std::string, std::string>& map = reverseMap();
  // The keys were repaired by toValidUtf8 when recorded, so the term must go through it too in
  // order to match. A text that is in the map in neither form comes back unchanged, which lets
  // English pass through.
  if (auto it = map.find(toValidUtf8(term)); it != map.end()) return it->second;
  if (auto it = map.find(std::string(term)); it != map.end()) return it->second;
  return std::string(term);
}

// ---- language object --------------------------------------------------------------

SimpleLocale::SimpleLocale(std::unique_ptr<LocaleStore> store, std::string searchDirectory)
    : search_directory(searchDirectory.empty() ? catalogueFolder() : std::move(searchDirectory)) {
  print("Initialize Locale");
  // A store passed in is owned from here on. No language is applied yet; that waits for Load or
  // Localize.
  store_ = store ? std::move(store) : defaultStore();
}

SimpleLocale::~SimpleLocale() = default;

std::string SimpleLocale::Save() {
  // Load splits this value at '.' and wants all three parts to agree with one row, so the
  // separator has to be that character: English is stored as "english.en.56".
  store_->Write("locale", language_string + seperator + language_code + seperator + wx_language);
  return language_string;
}

std::optional<std::string> SimpleLocale::storedChoice() { return store_->Read("locale"); }

// Counterpart of storedChoice: hand back what it gave earlier and the store is as it was, with an
// absent choice made absent again rather than stored as an empty text.
void SimpleLocale::restoreStoredChoice(const std::optional<std::string>& stored) {
  if (stored)
    store_->Write("locale", *stored);
  else
    store_->Remove("locale");
}

void SimpleLocale::Load() {
  // Stands unless a stored choice passes the check below, so the language fields get the values of
  // a table row in every case.
  const LanguageRow* row = &english();
  std::string stored;
  try {
    stored = store_->Read("locale").value_or("");
  } catch (const std::exception& e) {
    // An unreadable store counts as no stored choice.
    print(std::string("The stored language could not be read, English is used: ") + e.what());
  }
  if (!stored.empty()) {
    // Only a language of the table is taken, as a bare name or as its name, code
    // and id exactly: any other value would set a process locale and open a
    // catalogue folder that the program does not offer.
    const std::vector<std::string> parts = splitAt(stored, '.');
    const LanguageRow* found = languageByName(parts[0]);
    // "german" and "german.de.87" are taken; "German", "german.de" and "german.de.78" are not. The
    // size is tested before parts[1] and parts[2] are read.
    const bool isRow = found != nullptr && (parts.size() == 1 || (parts.size() == 3 && parts[1] == found->code &&
                                                                   parts[2] == std::to_string(found->storedId)));
    if (isRow)
      row = found;
    else
      print("The stored language \"" + stored + "\" is not one of the program's languages, English is used");
  }
  // The three fields must be set before Localize, which takes the language from them and not from
  // an argument.
  language_string = row->name;
  language_code = row->code;
  wx_language = std::to_string(row->storedId);
  Localize();
}

bool SimpleLocale::Localize() {
  print("SET LOCALE!!! " + language_string);
  print("My Code : " + language_code);
  // Month and AM/PM names come from our own tables, so they follow the language
  // even where the system lacks its locale.
  setCalendarLanguage(language_code);
  try {
    const LanguageRow* row = languageByName(language_string);
    if (row == nullptr) throw VellError(fmt::format("unsupported locale setting: {}", language_string));
    // Comes before the catalogue is looked for, so on a system without this locale no catalogue is
    // loaded.
    if (!setProcessLocale(row->posixLocale))
      throw VellError(fmt::format("unsupported locale setting: {} is not installed", row->posixLocale));
    const std::string path = search_directory + "/" + language_code + "/LC_MESSAGES/logvane.mo";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
      throw FileError(fmt::format("No translation file found for domain: 'logvane' ({})", path));
    auto catalogue = std::make_shared<const MoCatalogue>(MoCatalogue::load(path));
    print("successfully localized  " + language_string);
    LangInstance = catalogue;
    // The lambda holds its own share of the catalogue, so lookups stay valid for as long as the
    // transform is in place, even once LangInstance points to another.
    Localizer.setTransform([catalogue](std::string_view text) { return catalogue->find(text); });
    return true;
  } catch (const std::exception& e) {
    if (language_code == "en") return false;  // English needs no catalogue
    const std::string lines[] = {"ERROR! :there was a problem installing the language given",
                                 language_string + "  -  " + language_code, std::string("Exception : ") + e.what(),
                                 "Looking in  " + search_directory};
    for (const std::string& line : lines) printErr(line);
    for (const std::string& line : lines) print(line);
    return false;
  }
}

bool SimpleLocale::wxLocalize() {
  wxLogNull quiet;  // a missing system locale is reported by the result, not a dialog
  // The toolkit's locale keeps a pointer to the one it replaced and puts it back
  // when it goes: the earlier one must go first, or that pointer would dangle.
  wxLocale_.reset();
  auto locale = std::make_unique<wxLocale>();
  // The flag also loads the toolkit's own catalogue, for the texts of its standard buttons and
  // dialogs.
  const bool ok = locale->Init(wxLanguageOfStoredId(wx_language), wxLOCALE_LOAD_DEFAULT);
  // Kept as a member even when Init failed, because destroying the object would put the previous
  // toolkit locale back.
  wxLocale_ = std::move(locale);
  wxFileTranslationsLoader::AddCatalogLookupPathPrefix(wxINSTALL_PREFIX "/share/locale");
  // The toolkit sets every category; put ours back and keep numbers in the C locale.
  if (const LanguageRow* row = languageByName(language_string)) setProcessLocale(row->posixLocale);
  // Needed on its own for a language name outside the table, where setProcessLocale has not run.
  std::setlocale(LC_NUMERIC, "C");
  return ok;
}

std::string SimpleLocale::translate(std::string_view cmd, bool save, int width, bool dontWrap) {
  // In a gettext catalogue the empty message is the entry of the header, so looking it up could
  // show that header to the user.
  if (cmd.empty()) return {};
  std::string text = Localizer.Get(cmd, save);
  if (dontWrap) return text;
  return wrapText(text, width);
}

std::string SimpleLocale::untranslate(std::string_view cmd) const { return Localizer.UnGet(cmd); }

bool VellLocale::Localize() {
  const bool ok = SimpleLocale::Localize();
  // Rebuilt after the base step, so the names are translated with the catalogue just loaded. It
  // happens on failure too, which keeps one entry for each table row. Passing true lets a name
  // shown in a list be turned back into English.
  languages_locale.clear();
  for (const LanguageRow& row : languageTable()) languages_locale.push_back(translate(row.name, true));
  return ok;
}

bool VellLocale::isNewLocale(std::string_view language_select) {
  // Compares shown names, not codes: where the catalogue gives "deutsch" for "german", the
  // selection "Deutsch" is not new while German is the current language.
  const std::string current = translate(language_string);
  print(current + " != " + std::string(language_select) + " ?");
  return current != asciiLower(language_select);
}

// Accepts the translated name, the English name or the code, so "GERMAN" and "de" both pick the
// german row. The first matching row wins; without a match the result is empty and nothing is
// changed or stored.
std::optional<std::string> VellLocale::setLocale(std::string_view language_choice) {
  const std::string choice = asciiLower(language_choice);
  const std::vector<LanguageRow>& table = languageTable();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const LanguageRow& row = table[i];
    // The bound matters while the list is shorter than the table; such rows then match by English
    // name or code only.
    const bool translatedMatch = i < languages_locale.size() && languages_locale[i] == choice;
    if (!translatedMatch && row.name != choice && row.code != choice) continue;
    print(row.name + " == " + choice);
    const std::string oldName = language_string, oldCode = language_code, oldId = wx_language;
    // Set before Save, which builds the stored value from these fields.
    language_string = row.name;
    language_code = row.code;
    wx_language = std::to_string(row.storedId);
    try {
      return Save();
    } catch (...) {
      // Nothing changes when the choice cannot be stored.
      language_string = oldName;
      language_code = oldCode;
      wx_language = oldId;
      throw;
    }
  }
  return std::nullopt;
}

VellLocale& vellLocale() { return instance().get(); }

void initVellLocale() {
  // exchange hands back the former value, so the first call goes on and later ones leave the
  // present locale alone.
  if (initialised().exchange(true)) return;
  print("Loaded Velllocale");
  auto locale = std::make_unique<VellLocale>();
  locale->Load();
  // Published only after Load, so vellLocale() does not hand out this object before its language
  // is set.
  instance().set(std::move(locale));
}

void setVellLocaleForTest(std::unique_ptr<VellLocale> locale) {
  // Noted before the move, after which the pointer is null in either case.
  const bool none = !locale;
  instance().set(std::move(locale));
  // Lets a later initVellLocale do its full work again.
  initialised().set(false);
  // Localize sets the calendar language outside the locale object, so removing the object alone
  // would leave the last language's month names in use.
  if (none) setCalendarLanguage("en");
}

}  // namespace vellkit
