/*
 * Runs testLocales with real child commands and real store and preferences files, then compares
 * the state on disk and in the installed language object with what was there before.
 * LocaleRunFixture supplies the store and the installed object, and RefusingCfg makes a chosen
 * round fail. The preferences file has one fixed path, so the tests that use it write or remove it
 * before the run. The second test uses cat as the command, which turns the files as they stood in
 * a round into captured output. The last test checks key removal in the two store classes alone.
 */
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sensorlib/DefaultTypes.h"
#include "support/TestEnv.h"
#include "toolkit/locale/LocaleFixture.h"
#include "toolkit/devaids/TestLocales.h"
#include "toolkit/locale/VellLocale.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"
#include "toolkit/app/Preferences.h"

namespace fs = std::filesystem;
using namespace vellkit;

namespace {

/// The fallback file store, refusing to store one language so that a run can fail
/// half-way through.
class RefusingCfg : public SimpleCfg {
 public:
  RefusingCfg(std::string folder, std::string refused) : SimpleCfg(std::move(folder)), refused_(std::move(refused)) {}
  // Stored values start with the language name, as in name.code.id, so a prefix match is enough to
  // pick one language. The throw comes before the base call, so a refused value never reaches the
  // file; an empty refused_ lets everything through.
  void Write(std::string_view key, std::string_view value) override {
    if (!refused_.empty() && value.substr(0, refused_.size()) == refused_)
      throw FileError("the store refuses " + refused_);
    SimpleCfg::Write(key, value);
  }

 private:
  std::string refused_;
};

std::string storedText(const std::string& name) {
  // The row is used unchecked, so the name must be one the language table knows.
  const LanguageRow* row = languageByName(name);
  return row->name + "." + row->code + "." + std::to_string(row->storedId);
}

std::optional<std::string> fileBytes(const std::string& path) {
  if (!fs::exists(path)) return std::nullopt;
  return readFileBytes(path);
}

/// A language object over a real store file of its own, installed for one test,
/// with the store's path and what it held at the start.
struct LocaleRunFixture {
  explicit LocaleRunFixture(std::optional<std::string> stored, std::string refused = {})
      : folder(testsupport::makeTestFolder("locale-store")), cfgPath(folder + "/.cfg") {
    // The file has to exist before Load() below reads it. Without a stored value no file is
    // written, which stands for a user who never chose.
    if (stored) writeFileAtomic(cfgPath, "locale=" + *stored + "\n");
    auto locale = std::make_unique<VellLocale>(std::make_unique<RefusingCfg>(folder, refused),
                                               testsupport::fixtureCatalogues());
    setVellLocaleForTest(std::move(locale));
    vellLocale().Load();
  }
  ~LocaleRunFixture() { setVellLocaleForTest(nullptr); }
  // cfgPath is built from folder, so folder must stay declared first.
  std::string folder, cfgPath;
};

}  // namespace

TEST(TestLocales, PutsBackTheStoredLanguageAndThePreferencesHoweverTheRunEnds) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;  // the store file's locale line, if any
    std::optional<std::string> prefs;   // the preferences file's bytes, if any
    std::vector<std::string> command;
    std::string refused;  // a language the store will not take
    bool fails;
  };
  // German is not among the languages of the run, so a choice left over from a round cannot pass
  // for the restored one.
  const std::string german = storedText("german");
  const std::vector<Case> cases = {
      {"nothing kept, run completes", std::nullopt, std::nullopt, {"true"}, "", false},
      {"nothing kept, command cannot start", std::nullopt, std::nullopt, {"/nonexistent/run-tests"}, "", true},
      {"choice and file kept, run completes", german, "{ \"upper\":7,\n \"note\": \"mine\" }", {"true"}, "", false},
      {"corrupted file kept, command cannot start", german, "not json at all", {"/nonexistent/run-tests"}, "",
       true},
      {"store refuses the second language", german, "{\"upper\": 7}", {"true"}, "spanish", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LocaleRunFixture fx(c.stored, c.refused);
    const std::string prefsPath = getPrefsFile("Logvane");
    // The path is the same for each case, so what the previous case left must go first.
    fs::remove(prefsPath);
    if (c.prefs) writeFileAtomic(prefsPath, *c.prefs);
    const std::string nameBefore = vellLocale().getLanguageString();
    const std::string codeBefore = vellLocale().getLanguageCode();
    const std::optional<std::string> cfgBefore = fileBytes(fx.cfgPath);
    testsupport::StreamCapture quiet;

    if (c.fails)
      EXPECT_THROW(testLocales({"english", "spanish", "french", "portuguese"}, c.command), VellError);
    else
      EXPECT_NO_THROW(testLocales({"english", "spanish", "french", "portuguese"}, c.command));

    EXPECT_EQ(vellLocale().storedChoice(), c.stored);
    // A store file that is missing and one that is empty count as equal here; the preferences
    // check below is strict and wants an absent file to be absent again.
    EXPECT_EQ(fileBytes(fx.cfgPath).value_or(""), cfgBefore.value_or(""));
    EXPECT_EQ(fileBytes(prefsPath), c.prefs);
    EXPECT_EQ(vellLocale().getLanguageString(), nameBefore);
    EXPECT_EQ(vellLocale().getLanguageCode(), codeBefore);
  }
}

TEST(TestLocales, EachRoundStoresItsLanguageAndPreferencesBeforeTheCommandRuns) {
  LocaleRunFixture fx(std::nullopt);
  const std::string prefsPath = getPrefsFile("Logvane");
  writeFileAtomic(prefsPath, "{\"upper\": 7}");
  const Prefs defaultsBefore = sensorlib::default_types();
  testsupport::StreamCapture capture;

  // The command shows what it would see: the stored choice, then the preferences.
  testLocales({"english", "spanish", "french", "portuguese"}, {"cat", fx.cfgPath, prefsPath});

  const std::vector<std::string> err = capture.of(PrintStream::Err);
  ASSERT_GE(err.size(), 2u);
  EXPECT_EQ(err[0], "CWD:");
  EXPECT_EQ(err[1], fs::current_path().string());
  std::vector<std::string> outs;
  // The entry after each "PROC:" mark is that round's command output. The bound is written as i +
  // 2 < size so that it cannot wrap around for a short list.
  for (std::size_t i = 0; i + 2 < err.size(); ++i)
    if (err[i] == "PROC:") outs.push_back(err[i + 1]);
  struct Round {
    std::string locale;  // stored choice; "portuguese" is no language and stores nothing
    std::string select;
  };
  // Choices are put back after the last round, not between rounds, so the fourth still finds the
  // French one from the third.
  const std::vector<Round> rounds = {{storedText("english"), "english"},
                                     {storedText("spanish"), "spanish"},
                                     {storedText("french"), "french"},
                                     {storedText("french"), "portuguese"}};
  ASSERT_EQ(outs.size(), rounds.size());
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    SCOPED_TRACE(rounds[i].select);
    const std::string& out = outs[i];
    // cat joins the two files, and the locale line holds no brace, so the first one marks where
    // the preferences start.
    const std::size_t brace = out.find('{');
    ASSERT_NE(brace, std::string::npos);
    EXPECT_EQ(out.substr(0, brace), "locale=" + rounds[i].locale + "\n");
    const Prefs prefs = Prefs::parse(out.substr(brace));
    EXPECT_EQ(prefs.at("localeSelect"), rounds[i].select);
    EXPECT_EQ(prefs.at("upper"), 7);  // the stored preference is kept over the default
    EXPECT_EQ(prefs.at("syncClock"), true);  // defaults fill in what the file lacks
    EXPECT_EQ(prefs.at("Temperature"), "°C (Celsius)");
  }
  // Setting localeSelect for a round must work on a copy: the shared defaults have to come out
  // unchanged.
  EXPECT_EQ(sensorlib::default_types(), defaultsBefore);
  EXPECT_EQ(sensorlib::default_types().at("localeSelect"), "english");
  EXPECT_EQ(fileBytes(prefsPath), "{\"upper\": 7}");
  EXPECT_EQ(vellLocale().storedChoice(), std::nullopt);
}

TEST(TestLocales, ASingleNameInsteadOfAListChangesNothing) {
  LocaleRunFixture fx(std::nullopt);
  const std::string prefsPath = getPrefsFile("Logvane");
  fs::remove(prefsPath);
  testsupport::StreamCapture capture;
  try {
    testLocales("english", {"true"});
    ADD_FAILURE() << "no error";
  } catch (const VellError& e) {
    EXPECT_STREQ(e.what(), "Please Provide an iterable item for languages to test");
  }
  EXPECT_EQ(capture.of(PrintStream::Out).back(), "Nothing!");
  // The error comes before a round begins, so neither the preferences nor the store is written.
  EXPECT_FALSE(fs::exists(prefsPath));
  EXPECT_EQ(vellLocale().storedChoice(), std::nullopt);
}

TEST(LocaleStores, RemoveDropsOnlyThatKey) {
  const std::string folder = testsupport::makeTestFolder("remove");
  SimpleCfg cfg(folder);
  cfg.Write("locale", "french.fr.79");
  cfg.Write("other", "x");
  cfg.Remove("locale");
  cfg.Remove("absent");
  // Reading through new objects shows that the removal reached the disk and not just the first
  // object's memory.
  EXPECT_EQ(SimpleCfg(folder).Read("locale"), std::nullopt);
  EXPECT_EQ(SimpleCfg(folder).Read("other"), "x");

  WxConfigStore wx("Remove Test", "Test Vendor");
  wx.Remove("locale");  // no file yet: nothing to do
  EXPECT_FALSE(fs::exists(wx.path()));
  wx.Write("locale", "german.de.88");
  wx.Write("other", "y");
  wx.Remove("locale");
  EXPECT_EQ(WxConfigStore("Remove Test", "Test Vendor").Read("locale"), std::nullopt);
  EXPECT_EQ(WxConfigStore("Remove Test", "Test Vendor").Read("other"), "y");
}
