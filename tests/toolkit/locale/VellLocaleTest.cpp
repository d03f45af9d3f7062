/*
 * Checks the program's language object over its whole life: reading the stored choice, setting the
 * process locale, opening the catalogue, translating, turning saved labels back, and storing a new
 * choice. Most tests build it over an in-memory store and fixture catalogues, while others use
 * real files below a test folder. Load has to run before the stored language takes effect. Process
 * locale, calendar names and the global language object are shared state, so the fixture resets
 * them after each test. The last two tests cover the catalogue reader and the search for the
 * resource folder on their own.
 */
#include "toolkit/locale/VellLocale.h"

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <wx/intl.h>
#include <wx/string.h>

#include "support/TestEnv.h"
#include "toolkit/locale/CalendarNames.h"
#include "toolkit/locale/LocaleFixture.h"
#include "toolkit/locale/MoCatalogue.h"
#include "toolkit/locale/ResourceRoot.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/NumText.h"

namespace fs = std::filesystem;
using namespace vellkit;
using testsupport::fixtureCatalogues;
using testsupport::MemoryStore;
using testsupport::StreamCapture;

namespace {

// Keeps the process locale of one test from leaking into the next.
class LocaleTest : public ::testing::Test {
 protected:
  // The name is copied, since the pointer from setlocale may be invalid after the next call that
  // changes the locale.
  void SetUp() override { saved_ = std::setlocale(LC_ALL, nullptr); }
  // LC_NUMERIC is set after LC_ALL because LC_ALL covers it too; in the other order the saved
  // locale could replace "C" again.
  void TearDown() override {
    std::setlocale(LC_ALL, saved_.c_str());
    std::setlocale(LC_NUMERIC, "C");
    setCalendarLanguage("en");
    setVellLocaleForTest(nullptr);
  }

  // A language object over an in-memory store holding `stored`, loaded.
  std::unique_ptr<VellLocale> loaded(std::optional<std::string> stored,
                                     std::string catalogues = fixtureCatalogues()) {
    // The plain pointer is taken before the move, because afterwards this unique_ptr is empty and
    // the language object owns the store.
    auto store = std::make_unique<MemoryStore>(std::move(stored));
    store_ = store.get();
    auto locale = std::make_unique<VellLocale>(std::move(store), std::move(catalogues));
    locale->Load();
    return locale;
  }
  // Does not own the store. It refers to the store of the object made by the last call of
  // loaded(), so it must not be used once that object is gone.
  MemoryStore* store_ = nullptr;

 private:
  std::string saved_;
};

}  // namespace

// A stored value is either a bare name or name, code and id joined by dots, and then all three
// must belong to the same row. "german.fr.87" is refused although each part is a known one. Names
// are compared exactly here, so "German" is refused too, unlike in setLocale.
TEST_F(LocaleTest, LoadTakesOnlyALanguageOfTheTableElseEnglish) {
  struct Case {
    std::optional<std::string> stored;
    std::string name, code, id;
    bool logged;  // a value that was there but not taken is named in the log
  };
  const std::vector<Case> cases{
      {"spanish", "spanish", "es", "175", false},
      {"german.de.87", "german", "de", "87", false},
      {"italian.it.108", "italian", "it", "108", false},
      {"catalan.ca.42", "catalan", "ca", "42", false},
      {"german.xx.3", "english", "en", "56", true},  // a row's name with another code and id
      {"german.fr.87", "english", "en", "56", true},
      {"german.de.88", "english", "en", "56", true},
      {"klingon.tlh.999", "english", "en", "56", true},
      {"../../etc.de.87", "english", "en", "56", true},
      {"a.b", "english", "en", "56", true},
      {"german.de.87.1", "english", "en", "56", true},
      {"klingon", "english", "en", "56", true},
      {"German", "english", "en", "56", true},
      {"german.de.eighty", "english", "en", "56", true},
      {"", "english", "en", "56", false},
      {std::nullopt, "english", "en", "56", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<missing>"));
    StreamCapture capture;
    auto locale = loaded(c.stored);
    EXPECT_EQ(locale->getLanguageString(), c.name);
    EXPECT_EQ(locale->getLanguageCode(), c.code);
    EXPECT_EQ(locale->wx_language, c.id);
    bool logged = false;
    // Looks through all lines, since Load prints others as well. An empty or missing value gives
    // English without this message.
    for (const std::string& line : capture.of(PrintStream::Out))
      logged = logged || line == "The stored language \"" + c.stored.value_or("") +
                                     "\" is not one of the program's languages, English is used";
    EXPECT_EQ(logged, c.logged);
    if (c.logged) {
      EXPECT_TRUE(capture.of(PrintStream::Err).empty()) << "English needs no catalogue";
    }
    // Load does not write its choice back: a missing value stays missing and a refused one stays
    // in the store.
    EXPECT_EQ(store_->values.count("locale"), c.stored ? 1u : 0u) << "the stored value is left as it was";
  }
}

// Walks through one successful German load: translation with and without the save flag, the way
// back from saved labels, the progress lines and the global functions. A text without an entry
// comes back unchanged.
TEST_F(LocaleTest, CatalogueTranslatesAndSavedLabelsTurnBack) {
  StreamCapture capture;
  auto locale = loaded("german.de.87");
  EXPECT_EQ(locale->translate("Ready"), "Bereit");
  EXPECT_EQ(locale->translate("Not in the catalogue"), "Not in the catalogue");
  EXPECT_EQ(locale->translate(""), "");
  EXPECT_EQ(locale->translate("Water Activity"), "Wasseraktivit\xC3\xA4t");

  // Only a translation made with the save flag is remembered for the way back. "Ready" was
  // translated without it above, so "Bereit" is an unknown label and is returned as it is.
  EXPECT_EQ(locale->untranslate("Bereit"), "Bereit") << "translated without the save flag";
  // The second argument is the save flag; it records the pair so that untranslate can find "Date
  // Time" from "Datum Uhrzeit".
  const std::string saved = locale->translate("Date Time", true);
  EXPECT_EQ(saved, "Datum Uhrzeit");
  EXPECT_EQ(locale->untranslate(saved), "Date Time");
  EXPECT_EQ(locale->untranslate("never saved"), "never saved");
  EXPECT_EQ(locale->untranslate(""), "");

  // The language names are translated with the save flag into languages_locale.
  ASSERT_EQ(locale->languages_locale.size(), 7u);
  // The position identifies the language whatever its translated name: index 3 is German and index
  // 1 is Catalan.
  EXPECT_EQ(locale->languages_locale[3], "deutsch");
  EXPECT_EQ(locale->languages_locale[1], "catalan");
  // Works with no explicit save in this test, because loading already saved the language names.
  EXPECT_EQ(locale->untranslate("deutsch"), "german");

  const auto out = capture.of(PrintStream::Out);
  EXPECT_EQ(out[0], "Initialize Locale");
  EXPECT_EQ(out[1], "SET LOCALE!!! german");
  EXPECT_EQ(out[2], "My Code : de");
  EXPECT_EQ(out[3], "successfully localized  german");
  EXPECT_TRUE(capture.of(PrintStream::Err).empty());
  // Loading also switches the calendar names. The month list counts from 0, so index 2 is March.
  EXPECT_EQ(currentCalendarNames().monthAbbrev[2], "M\xC3\xA4r");

  // The global function reaches the installed language object.
  setVellLocaleForTest(std::move(locale));
  // The object now belongs to the global slot and `locale` is empty, so the rest of the test has
  // to go through the global functions.
  EXPECT_EQ(_("Ready"), "Bereit");
  EXPECT_EQ(VellTranslate("Ready"), "Bereit");
  const std::string wrapped = _("Long message");
  EXPECT_NE(wrapped.find('\n'), std::string::npos);
  EXPECT_EQ(vellLocale().untranslate(_("Long message", true, true)), "Long message");
}

// A failed installation still keeps the chosen language: the code stays "de" while the texts come
// out untranslated.
TEST_F(LocaleTest, MissingCatalogueReportsFourLinesButKeepsTheLanguage) {
  const std::string empty = testsupport::makeTestFolder("no-catalogues");
  StreamCapture capture;
  auto locale = loaded("german.de.87", empty);
  EXPECT_EQ(locale->getLanguageCode(), "de");
  EXPECT_EQ(locale->translate("Ready"), "Ready");
  const auto err = capture.of(PrintStream::Err);
  ASSERT_EQ(err.size(), 4u);
  EXPECT_EQ(err[0], "ERROR! :there was a problem installing the language given");
  EXPECT_EQ(err[1], "german  -  de");
  // rfind with start position 0 is a test for the beginning of the line. The rest is left open
  // because the exception's wording is not fixed here.
  EXPECT_EQ(err[2].rfind("Exception : ", 0), 0u) << err[2];
  EXPECT_EQ(err[3], "Looking in  " + empty);
  const auto out = capture.of(PrintStream::Out);
  ASSERT_GE(out.size(), 4u);
  // The report goes to both streams. On the normal one progress lines come before it, so just the
  // last four are compared.
  EXPECT_EQ(std::vector<std::string>(out.end() - 4, out.end()), err);
  // A new attempt reports failure through its return value for as long as the catalogue is
  // missing.
  EXPECT_FALSE(locale->Localize());
}

// Both streams are searched, since a failed installation would write its report to each of them.
TEST_F(LocaleTest, EnglishWithoutCatalogueIsSilent) {
  StreamCapture capture;
  auto locale = loaded(std::nullopt);
  EXPECT_EQ(locale->translate("Ready"), "Ready");
  EXPECT_TRUE(capture.of(PrintStream::Err).empty());
  for (const std::string& line : capture.of(PrintStream::Out)) EXPECT_EQ(line.find("ERROR"), std::string::npos);
}

TEST_F(LocaleTest, ALanguageWithoutASystemLocaleFailsAsAMissingCatalogue) {
  // A machine without the German system locale: glibc looks for locales only in
  // LOCPATH, here an empty folder. The German catalogue is there, but it stays
  // unopened because the process locale is set first.
  const std::string noLocales = testsupport::makeTestFolder("no-system-locales");
  std::setlocale(LC_ALL, "C");  // so that setting German is a real change
  // From here glibc searches the empty folder, so the load below fails at setlocale.
  ASSERT_EQ(setenv("LOCPATH", noLocales.c_str(), 1), 0);
  StreamCapture capture;
  auto locale = loaded("german.de.87");
  // The variable is removed right after the load, so that Localize further down can find the
  // German system locale.
  unsetenv("LOCPATH");
  EXPECT_EQ(locale->getLanguageString(), "german");
  EXPECT_EQ(locale->getLanguageCode(), "de");
  EXPECT_EQ(locale->translate("Ready"), "Ready");
  const auto err = capture.of(PrintStream::Err);
  ASSERT_EQ(err.size(), 4u);
  EXPECT_EQ(err[1], "german  -  de");
  // The message names the system locale, which shows that the load stopped there and not at the
  // catalogue.
  EXPECT_NE(err[2].find("de_DE.UTF-8 is not installed"), std::string::npos) << err[2];
  EXPECT_TRUE(locale->Localize()) << "with the system locale back the same language loads";
  EXPECT_EQ(locale->translate("Ready"), "Bereit");
}

// The text is repaired before it is saved. The byte EA becomes C3 AA, and untranslate must be
// given that UTF-8 form to find "Ready".
TEST_F(LocaleTest, TranslationThatIsNotUtf8IsReadAsLatin1) {
  StreamCapture quiet;
  auto locale = loaded("french.fr.78");
  EXPECT_EQ(locale->translate("Ready", true), "Pr\xC3\xAAt");
  EXPECT_EQ(locale->untranslate("Pr\xC3\xAAt"), "Ready");
}

// German writes the decimal sign as a comma. If LC_NUMERIC followed the language, printf would
// give "0,5", and strtod would stop at the point in "0.5" and return 0. The numeric category
// therefore has to stay "C" for the C functions, the program's own number text and the toolkit
// alike.
TEST_F(LocaleTest, ProcessLocaleFollowsTheLanguageButNumbersStayC) {
  StreamCapture quiet;
  auto locale = loaded("german.de.87");
  EXPECT_STREQ(std::setlocale(LC_TIME, nullptr), "de_DE.UTF-8");
  EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "de_DE.UTF-8");
  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "de_DE.UTF-8");
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  // Putting the toolkit's own locale in force changes the process locale as well, so the
  // categories are checked again afterwards.
  EXPECT_TRUE(locale->wxLocalize());
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  EXPECT_STREQ(std::setlocale(LC_TIME, nullptr), "de_DE.UTF-8");
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", 0.5);
  EXPECT_STREQ(buf, "0.5");
  EXPECT_EQ(std::strtod("0.5", nullptr), 0.5);
  EXPECT_EQ(numtext::formatReal(0.5), "0.5");
  EXPECT_EQ(wxString::Format("%.1f", 0.5), "0.5");
  double parsed = 0;
  EXPECT_TRUE(wxString("0.5").ToDouble(&parsed));
  EXPECT_EQ(parsed, 0.5);
  EXPECT_EQ(locale->translate("Ready"), "Bereit") << "the toolkit's locale does not replace our catalogue";

  // Put in force again, then dropped: the toolkit is left with no locale rather
  // than one that no longer exists.
  EXPECT_TRUE(locale->wxLocalize());
  EXPECT_NE(wxGetLocale(), nullptr);
  // Destroying the object must also take its toolkit locale out of force; otherwise wxGetLocale
  // would return a pointer to a destroyed object.
  locale.reset();
  EXPECT_EQ(wxGetLocale(), nullptr);
}

// A language is matched by code or by name in any letter case, and the stored value is the full
// row, so "DE" stores "german.de.87". A text that matches nothing returns nullopt and leaves both
// the store and the current language as they were.
TEST_F(LocaleTest, SetLocaleStoresTheMatchedLanguage) {
  StreamCapture capture;
  auto locale = loaded(std::nullopt);
  EXPECT_EQ(locale->setLocale("DE"), "german");
  EXPECT_EQ(store_->values["locale"], "german.de.87");
  EXPECT_EQ(locale->getLanguageCode(), "de");
  EXPECT_EQ(locale->getLanguageString(), "german");
  EXPECT_EQ(capture.of(PrintStream::Out).back(), "german == de");
  EXPECT_EQ(locale->setLocale("Spanish"), "spanish");
  EXPECT_EQ(store_->values["locale"], "spanish.es.175");
  EXPECT_EQ(locale->setLocale("portuguese"), std::nullopt);
  EXPECT_EQ(store_->values["locale"], "spanish.es.175");
  EXPECT_EQ(locale->getLanguageCode(), "es");
  // After the refused "portuguese" the current language is still Spanish, and that is what Save
  // returns.
  EXPECT_EQ(locale->Save(), "spanish");

  // By the translated name of a language, as a language selector offers it.
  auto german = loaded("german");
  // Under German the names offered are German ones. "Deutsch" matches the translated name and
  // gives the row's own name, "german".
  EXPECT_EQ(german->setLocale("Deutsch"), "german");
  // The untranslated name of another language counts as a change too, while the current language
  // in any letter case does not.
  EXPECT_TRUE(german->isNewLocale("English"));
  EXPECT_FALSE(german->isNewLocale("DEUTSCH"));
}

TEST_F(LocaleTest, TurkishCaseRulesDoNotChangeTheMatching) {
  StreamCapture quiet;
  auto locale = loaded("turkish.tr.210");
  // Makes sure that the Turkish rules are really in force; without them the checks below would
  // prove nothing.
  ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "tr_TR.UTF-8");
  EXPECT_EQ(locale->setLocale("ITALIAN"), "italian");
  EXPECT_EQ(locale->setLocale("IT"), "italian");
}

TEST_F(LocaleTest, ChoiceIsKeptInTheToolkitConfigFile) {
  const std::string config = testsupport::makeTestFolder("xdg-config");
  testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
  StreamCapture quiet;
  {
    // A null store makes the object use the toolkit's config file, found through XDG_CONFIG_HOME.
    // The block ends its life before the file is looked at, so the next object can know the choice
    // only from disk.
    VellLocale locale(nullptr, fixtureCatalogues());
    locale.Load();
    EXPECT_EQ(locale.getLanguageCode(), "en");
    EXPECT_EQ(locale.setLocale("german"), "german");
  }
  const std::string file = config + "/Quillmont Devices, Inc/Program Data.conf";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_NE(readFileBytes(file).find("locale=german.de.87"), std::string::npos);
  VellLocale again(nullptr, fixtureCatalogues());
  again.Load();
  EXPECT_EQ(again.getLanguageCode(), "de");
  EXPECT_EQ(again.translate("Ready"), "Bereit");

  // A bare name, as an installer writes it, is accepted.
  WxConfigStore().Write("locale", "italian");
  // The bare name is completed from the table, which is where the id "108" comes from.
  VellLocale installed(nullptr, fixtureCatalogues());
  installed.Load();
  EXPECT_EQ(installed.wx_language, "108");
}

// A failed write leaves the running language alone: after the exception both code and id are still
// the English ones, so memory and store agree.
TEST_F(LocaleTest, RefusedWriteIsReportedAndChangesNothing) {
  const std::string config = testsupport::makeTestFolder("xdg-blocked");
  // The vendor folder's place is taken by a file, so the store cannot be written.
  writeFileAtomic(config + "/Quillmont Devices, Inc", "not a folder");
  testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
  StreamCapture quiet;
  VellLocale locale(nullptr, fixtureCatalogues());
  locale.Load();
  EXPECT_THROW(locale.setLocale("german"), FileError);
  EXPECT_EQ(locale.getLanguageCode(), "en");
  EXPECT_EQ(locale.wx_language, "56");
}

TEST_F(LocaleTest, FallbackFileStore) {
  const std::string home = testsupport::makeTestFolder("home");
  testsupport::ScopedEnv env("HOME", home.c_str());
  // Without an argument the path is built from HOME, so the variable has to be set before this
  // line.
  SimpleCfg cfg;
  EXPECT_EQ(cfg.path(), home + "/.Quillmont/.cfg");
  EXPECT_EQ(cfg.Read("locale"), std::nullopt);
  EXPECT_FALSE(fs::exists(home + "/.Quillmont")) << "reading creates nothing";
  cfg.Write("locale", "german.de.87");
  // An equals sign in the key and a line feed or backslash in the value would break a plain line
  // of the form key=value, so they have to survive the trip through the file.
  cfg.Write("odd=key", "line\nbreak \\ and = sign");
  // A second object over the same path, so its answers come from the file and not from the memory
  // of the first.
  SimpleCfg other;
  EXPECT_EQ(other.Read("locale"), "german.de.87");
  EXPECT_EQ(other.Read("odd=key"), "line\nbreak \\ and = sign");
  cfg.Write("locale", "spanish");  // rewrites from the values last read, keeping the rest
  // `other` was built before this change and still returns it, so Read goes back to the file
  // instead of using what the constructor saw.
  EXPECT_EQ(other.Read("locale"), "spanish");
  EXPECT_EQ(other.Read("odd=key"), "line\nbreak \\ and = sign");

  StreamCapture quiet;
  VellLocale locale(std::make_unique<SimpleCfg>(), fixtureCatalogues());
  locale.Load();
  // The bare "spanish" written above is enough to get the code "es".
  EXPECT_EQ(locale.getLanguageCode(), "es");

  // A file that exists but cannot be read is an error at once.
  fs::create_directories(home + "/bad/.cfg");
  // The argument is the folder that holds .cfg. Here .cfg is itself a folder, so it exists but
  // cannot be read, and the constructor throws instead of acting as if nothing were stored.
  EXPECT_THROW(SimpleCfg(home + "/bad"), FileError);
}

// The stored choice is read only from a regular file of its own: a link to
// another file, a pipe that would hold the start, or a huge file is refused.
TEST_F(LocaleTest, AStoredChoiceThatIsALinkAPipeOrHugeIsNotRead) {
  // Both stores are tested, the toolkit's config file and the fallback .cfg, with the same three
  // kinds of bad file in their place.
  const std::string config = testsupport::makeTestFolder("xdg-hostile");
  testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
  const std::string home = testsupport::makeTestFolder("home-hostile");
  // The target holds a valid German choice. If the link were followed, the language would become
  // "de", which makes the mistake visible.
  const std::string elsewhere = home + "/planted";
  writeFileAtomic(elsewhere, "locale=german.de.87\n");
  const std::string wxFile = WxConfigStore().path();
  const std::string cfgFile = home + "/.cfg";
  // The links, pipes and files are made directly at this path, so its folder must exist
  // beforehand.
  fs::create_directories(fs::path(wxFile).parent_path());
  struct Kind {
    const char* what;
    // Puts one kind of file at the given path. The huge one starts with a valid German line and
    // then has 2 << 20 = 2,097,152 filler characters, so reading only its beginning would also
    // show up as "de".
    std::function<void(const std::string&)> make;
  } kinds[] = {
      {"link", [&](const std::string& p) { fs::create_symlink(elsewhere, p); }},
      {"pipe", [&](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"huge", [&](const std::string& p) { writeFileAtomic(p, "locale=german.de.87\n" + std::string(2 << 20, '#')); }},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.what);
    // The entry from the round before must go first, because create_symlink and mkfifo both fail
    // on a path that exists.
    fs::remove(wxFile);
    fs::remove(cfgFile);
    k.make(wxFile);
    k.make(cfgFile);
    // The pipe has no writer, so an ordinary blocking open for reading would hang here. The
    // exception has to come without waiting.
    EXPECT_THROW(WxConfigStore().Read("locale"), FileError);
    EXPECT_THROW(WxConfigStore().Write("locale", "spanish"), FileError);
    EXPECT_THROW(SimpleCfg{home}, FileError);
    // The language falls back to English, and the program starts.
    StreamCapture quiet;
    // The error that the store throws must not leave Load; the object carries on with English.
    VellLocale locale(nullptr, fixtureCatalogues());
    locale.Load();
    EXPECT_EQ(locale.getLanguageCode(), "en");
  }
  EXPECT_EQ(readFileBytes(elsewhere), "locale=german.de.87\n") << "the link's target is left alone";
  // A regular file of its own is read and written as before, private to its owner.
  fs::remove(wxFile);
  WxConfigStore().Write("locale", "spanish");
  EXPECT_EQ(WxConfigStore().Read("locale"), "spanish");
  // The mask keeps just the permission bits. Read and write for the owner and nothing for group or
  // others is mode 0600.
  EXPECT_EQ(fs::status(wxFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// The second call must change nothing. The address stays the same, so references taken earlier
// remain valid, and the start message appears once.
TEST_F(LocaleTest, GlobalObjectIsMadeOnceAtStart) {
  StreamCapture capture;
  initVellLocale();
  VellLocale* first = &vellLocale();
  initVellLocale();
  EXPECT_EQ(&vellLocale(), first);
  EXPECT_EQ(capture.of(PrintStream::Out).front(), "Loaded Velllocale");
  // Counts pairs of stream and text, so the same words on the error stream would not be counted.
  EXPECT_EQ(std::count(capture.lines.begin(), capture.lines.end(),
                       std::make_pair(PrintStream::Out, std::string("Loaded Velllocale"))),
            1);
}

// Damaged content gives FormatError and a file that is not there gives FileError, so a caller can
// tell the two apart.
TEST(MoCatalogue, RefusesBrokenFiles) {
  const std::string dir = testsupport::makeTestFolder("mo");
  const std::string good = fixtureCatalogues() + "/de/LC_MESSAGES/logvane.mo";
  const std::string bytes = readFileBytes(good);
  EXPECT_EQ(MoCatalogue::load(good).find("Ready"), "Bereit");
  // A .mo file keeps its header as the translation of the empty string. The lookup hides it;
  // otherwise translating an empty label would show the header text.
  EXPECT_EQ(MoCatalogue::load(good).find(""), std::nullopt) << "the header is no translation";
  struct Case {
    const char* name;
    std::string content;
  };
  // Bytes 12 to 15 of a .mo header hold the offset of the table of original strings. In a
  // little-endian file, setting the two low bytes to FF makes that offset at least 65535, while
  // the magic number stays valid.
  std::string badOffset = bytes;
  badOffset[12] = '\xff';
  badOffset[13] = '\xff';
  const std::vector<Case> cases{{"empty", ""},
                                {"magic", "not a catalogue at all, just text"},
                                {"cut", bytes.substr(0, bytes.size() / 2)},
                                {"offset", badOffset}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFileAtomic(dir + "/" + c.name + ".mo", c.content);
    EXPECT_THROW(MoCatalogue::load(dir + "/" + c.name + ".mo"), FormatError);
  }
  EXPECT_THROW(MoCatalogue::load(dir + "/missing.mo"), FileError);
}

// The order is override, then install folder, then executable folder. The override is taken as
// given, although its "dev" folder was never created, and an empty override counts as none.
TEST(ResourceRoot, OverrideThenInstallFolderThenExecutableFolderNeverWorkingDirectory) {
  const std::string tree = testsupport::makeTestFolder("roots");
  fs::create_directories(tree + "/installed/resources/LANGUAGES");
  fs::create_directories(tree + "/bare");
  EXPECT_EQ(resolveResourceRoot((tree + "/dev").c_str(), tree + "/installed", "/exe"), tree + "/dev");
  EXPECT_EQ(resolveResourceRoot("", tree + "/installed", "/exe"), tree + "/installed");
  EXPECT_EQ(resolveResourceRoot(nullptr, tree + "/installed", "/exe"), tree + "/installed");
  // An install folder counts only if it holds resources/LANGUAGES. "bare" does not, so the
  // executable's folder is used.
  EXPECT_EQ(resolveResourceRoot(nullptr, tree + "/bare", "/exe"), "/exe");

  // A catalogue planted in the working directory is never picked up.
  fs::create_directories(tree + "/cwd/resources/LANGUAGES");
  const fs::path old = fs::current_path();
  fs::current_path(tree + "/cwd");
  testsupport::ScopedEnv noOverride("ORVATH_RESOURCE_ROOT", nullptr);
  // The root is computed while the planted folder is current. The old folder is put back before
  // the checks, so that a failing check cannot leave the process in the wrong place.
  const std::string root = resourceRoot();
  fs::current_path(old);
  EXPECT_NE(root, tree + "/cwd");
  EXPECT_NE(root, ".");
  // A relative result would depend on the working directory at the time of use, which is what this
  // test rules out.
  EXPECT_TRUE(fs::path(root).is_absolute()) << root;
  {
    // The inner scope replaces the empty setting for one check: the catalogue folder is the root
    // with resources/LANGUAGES added.
    testsupport::ScopedEnv dev("ORVATH_RESOURCE_ROOT", (tree + "/dev").c_str());
    EXPECT_EQ(catalogueFolder(), tree + "/dev/resources/LANGUAGES");
  }
}
