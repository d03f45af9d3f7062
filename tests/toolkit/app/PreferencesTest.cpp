// Settings and preferences files: the strict settings reader, hostile values,
// interrupted saves, and preferences read over their defaults.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/AccessRights.h"
#include "support/PrintCapture.h"
#include "support/ScopedEdition.h"
#include "support/TestEnv.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/app/Preferences.h"
#include "toolkit/app/UserNotice.h"

namespace fs = std::filesystem;
using vellkit::Settings;
using namespace std::string_literals;

namespace {

// Cuts text at each '\n' and drops it; a '\r' stays in its line. "a\nb\n" and "a\nb" both give two
// lines, and an empty text gives none, so a test that cares about the last line end has to look at
// the text itself.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the bytes
// can be read back at once. It makes no folder: the one in path must exist already.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

/// A title of its own for each test, so tests never share a file.
std::string uniqueTitle(const std::string& base) {
  // Call it from within a running test, since current_test_info() is null outside one. In
  // SaveLoadAndDelete, "myapp" becomes "myapp SaveLoadAndDelete"; cases looped over in one test
  // still share a file unless they add something of their own.
  return base + " " + testing::UnitTest::GetInstance()->current_test_info()->name();
}

/// Counts the error notices shown while it lives.
struct NoticeRecorder {
  // Title and message of each notice, in the order shown.
  std::vector<std::pair<std::string, std::string>> seen;
  vellkit::ErrorNoticeHandler old;
  NoticeRecorder() {
    // The handler holds this object's address, so a recorder must stay where it was made, and
    // nested ones must end in reverse order for the right handler to come back.
    old = vellkit::setErrorNoticeHandler(
        [this](const std::string& t, const std::string& m) { seen.emplace_back(t, m); });
  }
  ~NoticeRecorder() { vellkit::setErrorNoticeHandler(old); }
};

/// Loads a damaged preferences file: the defaults stay as passed, the message is
/// shown once, and the file is left as it was.
void expectRevertedToDefaults(const std::string& title, const std::string& bytes) {
  writeFile(vellkit::getPrefsFile(title), bytes);
  NoticeRecorder notices;
  vellkit::Prefs defaults = {{"Application", {{"detailed_log", true}}}};
  // loadPrefs writes into the object it is given, so the comparison needs a copy taken beforehand.
  // It also shows that the "localeSelect" entry, which a normal load adds, is not added here.
  const vellkit::Prefs passed = defaults;
  vellkit::loadPrefs(title, defaults);
  EXPECT_EQ(defaults, passed);
  // An assertion, because the next lines index seen[0]. It leaves this helper only; the caller's
  // loop goes on with its next text.
  ASSERT_EQ(notices.seen.size(), 1u);
  EXPECT_EQ(notices.seen[0].first, "Corrupted Preferences");
  EXPECT_EQ(notices.seen[0].second, "Preference file was corrupted.  Reverting to default preferences!");
  // Compared inside EXPECT_TRUE so that a failure does not print the bytes, which run to megabytes
  // for some callers.
  EXPECT_TRUE(vellkit::readFileBytes(vellkit::getPrefsFile(title)) == bytes);
}

}  // namespace

TEST(SettingsParser, AcceptsTheWrittenFormAndNothingElse) {
  struct Case {
    const char* name;
    std::string text;
    // An empty optional and an empty Settings are different outcomes: an empty file must throw,
    // while "settings = {\n}\n" must parse to no entries.
    std::optional<Settings> expected;  // nothing: a FormatError
  };
  const Settings port{{"defaultPort", std::string("COM3")}, {"posx", std::int64_t{100}}};
  // The two number limits belong together: 9223372036854775808 is one more than a 64-bit signed
  // integer holds, but the same digits after a minus sign are exactly INT64_MIN and must be read.
  // A reader that converts the digits first and negates afterwards would refuse the second. In the
  // "escapes" case the file holds backslash sequences, which come back as six characters: A,
  // backslash, quote, LF, CR and tab.
  const Case cases[] = {
      {"empty file", "", std::nullopt},
      {"blanks only", " \n\n", std::nullopt},
      {"no header", "{\"posx\":100,}\n", std::nullopt},
      {"other header", "config = {\n}\n", std::nullopt},
      {"empty dictionary", "settings = {\n}\n", Settings{}},
      {"written form", "settings = {\n\"defaultPort\":\"COM3\",\n\"posx\":100,\n}\n", port},
      {"CR LF line ends", "settings = {\r\n\"defaultPort\":\"COM3\",\r\n\"posx\":100,\r\n}\r\n", port},
      {"lone CR", "settings = {\r\"posx\":100,\r}\r", std::nullopt},
      {"missing last comma", "settings = {\n\"defaultPort\":\"COM3\",\n\"posx\":100\n}", port},
      {"no blanks at all", "settings={\"defaultPort\":\"COM3\",\"posx\":100}", port},
      {"blanks between parts", "  settings  =\t{ \"defaultPort\" : \"COM3\" ,\n \"posx\" :100 , }  \n", port},
      {"repeated key keeps the later", "settings = {\n\"posx\":1,\n\"posx\":2,\n}\n", Settings{{"posx", std::int64_t{2}}}},
      {"negative position", "settings = {\n\"posy\":-8,\n}\n", Settings{{"posy", std::int64_t{-8}}}},
      {"unterminated quote", "settings = {\n\"defaultPort\":\"COM3,\n}\n", std::nullopt},
      {"unterminated key", "settings = {\n\"defaultPort:\"COM3\",\n}\n", std::nullopt},
      {"no closing brace", "settings = {\n\"posx\":1,\n", std::nullopt},
      {"comma only", "settings = {\n,\n}\n", std::nullopt},
      {"double comma", "settings = {\n\"a\":1,,\n}\n", std::nullopt},
      {"entries without comma", "settings = {\n\"a\":1\n\"b\":2\n}\n", std::nullopt},
      {"text after the brace", "settings = {\n}\nimport os\n", std::nullopt},
      {"second dictionary", "settings = {\n}\nsettings = {\n}\n", std::nullopt},
      {"expression as value", "settings = {\n\"a\":__import__('os').system('true'),\n}\n", std::nullopt},
      {"sum as value", "settings = {\n\"a\":1+1,\n}\n", std::nullopt},
      {"fraction", "settings = {\n\"a\":1.5,\n}\n", std::nullopt},
      {"truth value", "settings = {\n\"a\":True,\n}\n", std::nullopt},
      {"plus sign", "settings = {\n\"a\":+3,\n}\n", std::nullopt},
      {"minus alone", "settings = {\n\"a\":-,\n}\n", std::nullopt},
      {"number too large", "settings = {\n\"a\":9223372036854775808,\n}\n", std::nullopt},
      {"largest number", "settings = {\n\"a\":-9223372036854775808,\n}\n",
       Settings{{"a", std::int64_t{INT64_MIN}}}},
      {"key without quotes", "settings = {\nposx:1,\n}\n", std::nullopt},
      {"single quotes", "settings = {\n'posx':1,\n}\n", std::nullopt},
      {"line break inside a text", "settings = {\n\"a\":\"x\ny\",\n}\n", std::nullopt},
      {"raw non-ASCII inside a text", "settings = {\n\"a\":\"\xc3\xbc\",\n}\n", std::nullopt},
      {"unknown escape", "settings = {\n\"a\":\"\\q\",\n}\n", std::nullopt},
      {"short hex escape", "settings = {\n\"a\":\"\\x4\",\n}\n", std::nullopt},
      {"escapes", "settings = {\n\"a\":\"\\x41\\\\\\\"\\n\\r\\t\",\n}\n", Settings{{"a", std::string("A\\\"\n\r\t")}}},
      {"empty text", "settings = {\n\"\":\"\",\n}\n", Settings{{"", std::string()}}},
  };
  // An error thrown for a text that should be accepted leaves the loop and ends the test, so the
  // cases after it do not run; the trace tells which one it was.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.expected) {
      EXPECT_EQ(vellkit::parseSettings(c.text), *c.expected);
    } else {
      EXPECT_THROW(vellkit::parseSettings(c.text), vellkit::FormatError);
    }
  }
}

TEST(SettingsParser, ErrorNamesTheLineOfTheFault) {
  try {
    vellkit::parseSettings("settings = {\n\"a\":1,\n\"b\":oops,\n}\n");
    FAIL() << "no error";
  } catch (const vellkit::FormatError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("line 3:")) << e.what();
  }
}

TEST(SettingsText, WrittenFormLineByLine) {
  Settings settings{{"posx", std::int64_t{100}},
                    {"posy", std::int64_t{-8}},
                    {"sizex", std::int64_t{1024}},
                    {"sizey", std::int64_t{600}},
                    {"defaultPort", std::string("COM3")}};
  std::string text = vellkit::settingsText(settings);
  std::vector<std::string> lines = splitLines(text);
  // Five entries plus the header and the closing brace make seven. The count is asserted because
  // front(), back() and the iterator range below need those two outer lines to exist.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines.front(), "settings = {");
  EXPECT_EQ(lines.back(), "}");
  // splitLines gives the same lines with or without a last '\n', so the final line end is checked
  // on the text.
  EXPECT_TRUE(text.ends_with("}\n"));
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // A set, so the order in which the entries are written does not matter. Each entry, the last one
  // included, must end in a comma.
  std::set<std::string> entries(lines.begin() + 1, lines.end() - 1);
  EXPECT_EQ(entries, (std::set<std::string>{"\"posx\":100,", "\"posy\":-8,", "\"sizex\":1024,", "\"sizey\":600,",
                                            "\"defaultPort\":\"COM3\","}));
  EXPECT_EQ(vellkit::parseSettings(text), settings);

  EXPECT_EQ(vellkit::settingsText({}), "settings = {\n}\n");
  EXPECT_EQ(vellkit::parseSettings(vellkit::settingsText({})), Settings{});
}

TEST(SettingsText, HostileValuesComeBackUnchangedAndAddNoKeys) {
  // The s suffix on the text with the nul byte makes a std::string of its full length; as a plain
  // literal it would stop at "nul" and the bytes after it would go untested.
  const std::string hostile[] = {
      "say \"hi\"",
      "C:\\dev\\ttyUSB0\\",
      "two\nlines\r\nand a tab\t",
      "\",\n\"posx\":-1,\n\"x\":\"",  // an attempt to add a key
      "}\nsettings = {",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xa7",  // UTF-8: é, €, a drop
      "nul\0byte \x01\x7f\xff"s,                    // bytes that are no text at all
      "\\x41 stays as typed",
      "",
  };
  Settings settings;
  // Numbered keys, "defaultserial0" to "defaultserial8", keep all nine values in one dictionary,
  // so a value that breaks out of its quotes would disturb its neighbours.
  for (std::size_t i = 0; i < std::size(hostile); ++i) settings["defaultserial" + std::to_string(i)] = hostile[i];
  settings["key with \"quote\" and \\"] = std::string("v");
  std::string text = vellkit::settingsText(settings);
  // Read as unsigned char, so a byte such as 0xc3 counts as 195 and fails the upper limit instead
  // of turning negative. Control and non-ASCII bytes have to be escaped in the file, and the only
  // raw line break is the one that ends a line.
  for (unsigned char c : text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << int(c);
  // Nine values and the quoted key make ten entries, so twelve lines with header and brace. A line
  // break let through from a value would raise the count.
  EXPECT_EQ(splitLines(text).size(), settings.size() + 2);
  EXPECT_EQ(vellkit::parseSettings(text), settings);
}

TEST(SettingsFile, SaveAndLoadThroughTheDataFolder) {
  // Kept in an optional so that the edition can be changed halfway: emplace ends the first
  // ScopedEdition before it makes the next, and the two do not overlap.
  std::optional<testsupport::ScopedEdition> edition(std::in_place, vellkit::Edition::Compliance);
  const std::string title = uniqueTitle("Orvath4Part11");
  std::string path = vellkit::getSettingsFile(title);
  // The expected folder is built from the environment variable, which the test environment must
  // have set: getenv gives null otherwise, and a path cannot be made from that.
  EXPECT_EQ(fs::path(path).parent_path(),
            fs::path(std::getenv("ORVATH_ALLUSERS_DATA_DIR")) / "Quillmont" / title);
  EXPECT_EQ(fs::path(path).filename(), title + " settings.dat");
  EXPECT_TRUE(fs::is_directory(fs::path(path).parent_path()));

  EXPECT_EQ(vellkit::loadSettings(title), Settings{});  // no file yet
  Settings settings{{"defaultPort", std::string("/dev/serial/by-id/usb-Calvane_4TE-if00")},
                    {"defaultserial", std::string("Lab \"A\", bench 2")},
                    {"posx", std::int64_t{12}}};
  testsupport::PrintCapture printed;
  vellkit::saveSettings(title, settings);
  EXPECT_EQ(vellkit::loadSettings(title), settings);
  EXPECT_NE(std::find(printed.lines.begin(), printed.lines.end(), "OK SETTINGS CREATED!"), printed.lines.end());
  EXPECT_NE(std::find(printed.lines.begin(), printed.lines.end(), "Loaded settings!"), printed.lines.end());

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the bits for others are tested here, because the group's bits depend on whether a shared
  // group is in use. The per-user file further down is held to exactly 0600.
  EXPECT_EQ(st.st_mode & 0007, 0u) << "other accounts get no access";

  // The base edition's title lies in the per-user data folder, owner-only.
  edition.emplace(vellkit::Edition::Base);
  // The same settings under the base edition, to show that the edition moves the folder from the
  // all-users root to XDG_DATA_HOME.
  const std::string userTitle = uniqueTitle("KSR Downloader");
  vellkit::saveSettings(userTitle, settings);
  std::string userPath = vellkit::getSettingsFile(userTitle);
  EXPECT_EQ(fs::path(userPath).parent_path(), fs::path(std::getenv("XDG_DATA_HOME")) / "Quillmont" / userTitle);
  ASSERT_EQ(::stat(userPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SettingsFile, AFirstStartWithoutASettingsFileIsNoError) {
  const std::string title = uniqueTitle("Orvath4Part11");
  testsupport::PrintCapture printed;
  EXPECT_EQ(vellkit::loadSettings(title), Settings{});
  vellkit::saveSettings(title, {{"posx", std::int64_t{3}}});
  // The lines are joined so that one search covers everything printed by both the load without a
  // file and the save after it.
  std::string all;
  for (const std::string& line : printed.lines) all += line + "\n";
  EXPECT_EQ(all.find("ERROR WITH FILE"), std::string::npos) << all;
  EXPECT_EQ(all.find("Called From"), std::string::npos) << all;
  EXPECT_EQ(vellkit::loadSettings(title), (Settings{{"posx", std::int64_t{3}}}));
}

TEST(SettingsFile, OnlyTheComplianceEditionsSettingsGoToTheSharedGroup) {
  const std::string group = testsupport::otherOwnGroup();
  if (group.empty()) GTEST_SKIP() << "no second group to hand files to";
  // The group name is shared by the whole test program. Putting it back in a destructor makes sure
  // later tests do not inherit it, even when this one leaves early.
  struct GroupReset {
    ~GroupReset() { vellkit::setSharedGroupName(""); }
  } reset;
  vellkit::setSharedGroupName(group);
  // getgrnam gives null for an unknown name, so this relies on otherOwnGroup naming a group that
  // exists. Both ids are widened to long to compare with what groupOf returns.
  const long sharedGid = static_cast<long>(::getgrnam(group.c_str())->gr_gid);
  const long ownGid = static_cast<long>(::getegid());
  // The edition decides, whatever the title says.
  const struct {
    const char* title;
    vellkit::Edition edition;
    bool shared;
  } cases[] = {{"Orvath4", vellkit::Edition::Base, false},
               {"KSR Downloader", vellkit::Edition::Base, false},
               {"Orvath4Part11", vellkit::Edition::Compliance, true},
               {"Orvath4Part11", vellkit::Edition::Base, false},
               {"Orvath4", vellkit::Edition::Compliance, true}};
  // Two titles come up under both editions. Their files do not meet, because the compliance
  // edition saves below the all-users folder and the base edition below the user's own.
  for (const auto& c : cases) {
    testsupport::ScopedEdition playing(c.edition);
    const std::string title = uniqueTitle(c.title);
    // Saved twice (the second replaces the first) and looked up again, as a run does.
    vellkit::saveSettings(title, {{"posx", std::int64_t{1}}});
    vellkit::saveSettings(title, {{"posx", std::int64_t{2}}});
    const std::string path = vellkit::getSettingsFile(title);
    EXPECT_EQ(vellkit::loadSettings(title), (Settings{{"posx", std::int64_t{2}}}));
    const std::string folder = fs::path(path).parent_path().string();
    EXPECT_EQ(testsupport::groupOf(path), c.shared ? sharedGid : ownGid) << c.title;
    EXPECT_EQ(testsupport::modeOf(path), c.shared ? 0660u : 0600u) << c.title;
    EXPECT_EQ(testsupport::groupOf(folder), c.shared ? sharedGid : ownGid) << c.title;
    // In 02770 the leading 2 is the set-group-ID bit: files made in the folder take the folder's
    // group and not that of the account that made them. The private folder is 0700, closed to the
    // group as well.
    EXPECT_EQ(testsupport::modeOf(folder), c.shared ? 02770u : 0700u) << c.title;
  }
}

TEST(SettingsFile, FileThatDoesNotParseGivesNoSettingsAndSaysWhy) {
  const std::string title = uniqueTitle("Orvath4Part11");
  // One text for each way to fail: nothing at all, a quote left open, no "settings =" header, and
  // an expression where a value belongs.
  const std::string broken[] = {"", "settings = {\n\"posx\":100,\n\"defaultPort\":\"COM3\n}\n",
                                "{\"posx\": 100}", "settings = {\n\"posx\":eval('1'),\n}\n"};
  for (const std::string& text : broken) {
    writeFile(vellkit::getSettingsFile(title), text);
    // Made anew in each pass, so that a message printed for an earlier text cannot count for this
    // one.
    testsupport::PrintCapture printed;
    EXPECT_EQ(vellkit::loadSettings(title), Settings{}) << text;
    bool said = false;
    for (const auto& line : printed.lines) said |= line.starts_with("Failed to load settings file:");
    EXPECT_TRUE(said) << text;
    EXPECT_EQ(vellkit::readFileBytes(vellkit::getSettingsFile(title)), text) << "the file is left as it was";
  }
}

// The data folder's files are read only as regular files of their own, within
// their size: a link (to a file, or to a device that never ends), a pipe that would hold the start
// for ever, or a huge file is refused and the defaults apply.
TEST(DataFolderFiles, LinksPipesAndHugeFilesAreNeverRead) {
  const std::string elsewhere = testsupport::makeTestFolder("planted");
  // make plants the file at the given path, and good is content that would load normally, so a
  // refusal can come only from the kind or size of the file. The pipe has no writer, so a plain
  // open for reading would wait for ever. The huge one is good content followed by 2,097,152
  // blanks.
  struct Kind {
    const char* what;
    std::function<void(const std::string& path, const std::string& good)> make;
  } kinds[] = {
      {"link to a good file",
       [&](const std::string& p, const std::string& good) {
         const std::string target = elsewhere + "/" + fs::path(p).filename().string();
         writeFile(target, good);
         fs::create_symlink(target, p);
       }},
      {"pipe", [](const std::string& p, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"huge", [](const std::string& p, const std::string& good) { writeFile(p, good + std::string(2 << 20, ' ')); }},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.what);
    // The kind is added to the title, so each one starts with names not used before; a link or a
    // pipe cannot be made where a file already lies.
    const std::string title = uniqueTitle("Orvath4Part11") + " " + k.what;
    testsupport::PrintCapture printed;
    {
      k.make(vellkit::getPrefsFile(title), "{\"k\": 1}");
      NoticeRecorder notices;
      vellkit::Prefs defaults = {{"Application", {{"detailed_log", true}}}};
      const vellkit::Prefs passed = defaults;
      vellkit::loadPrefs(title, defaults);
      EXPECT_EQ(defaults, passed);
      EXPECT_EQ(notices.seen.size(), 1u);
    }
    {
      // Clears the name for the next planting. Removing a file that is not there is no error, so
      // this works whether or not one exists.
      fs::remove(vellkit::getSettingsFile(title));
      k.make(vellkit::getSettingsFile(title), vellkit::settingsText({{"posx", std::int64_t{100}}}));
      EXPECT_EQ(vellkit::loadSettings(title), Settings{});
      bool said = false;
      for (const auto& line : printed.lines) said |= line.starts_with("Failed to load settings file:");
      EXPECT_TRUE(said);
    }
  }
}

TEST(SettingsFile, InterruptedSaveLeavesTheLastSavedFile) {
  const std::string title = uniqueTitle("Orvath4Part11");
  Settings saved{{"defaultPort", std::string("/dev/ttyUSB0")}, {"sizex", std::int64_t{800}}};
  vellkit::saveSettings(title, saved);
  // The bytes are kept as well as the parsed settings, so that a rewrite with the same meaning but
  // another form would also be noticed.
  const std::string before = vellkit::readFileBytes(vellkit::getSettingsFile(title));

  // The disk fills after the first 20 bytes of the new file.
  vellkit::setAtomicWriteFaultForTest([](const std::string&, std::size_t written) { return written < 20; });
  // The 200-character port makes the new text far longer than the 20 bytes let through, so the
  // fault is sure to strike before the save is complete.
  Settings next{{"defaultPort", std::string(200, 'x')}, {"sizex", std::int64_t{1200}}};
  EXPECT_THROW(vellkit::saveSettings(title, next), vellkit::FileError);
  // The fault applies to the whole program until an empty function replaces it; left in place, it
  // would make later saves fail too.
  vellkit::setAtomicWriteFaultForTest({});

  EXPECT_EQ(vellkit::readFileBytes(vellkit::getSettingsFile(title)), before);
  EXPECT_EQ(vellkit::loadSettings(title), saved);
  // One name is expected, so the unspecified order of directory_iterator does not matter. A
  // leftover temporary file would show up as a second one.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(fs::path(vellkit::getSettingsFile(title)).parent_path()))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{title + " settings.dat"}) << "no half-written file is left";
}

TEST(SettingsKeys, WindowGeometryLimits) {
  struct Case {
    Settings settings;
    vellkit::WindowGeometry expected;
  };
  using I = std::int64_t;
  // A missing key takes its default, 0, 0, 1024 or 600, and so does a key that holds text, even
  // "2000". A number is raised to its minimum instead: -8 becomes 0, 639 becomes 640 and 479
  // becomes 480. So a size of 0 gives 640 and not the default 1024. Large values such as 3840 by
  // 2160 pass unchanged.
  const Case cases[] = {
      {{}, {0, 0, 1024, 600}},
      {{{"posx", I{100}}, {"posy", I{-8}}, {"sizex", I{1024}}, {"sizey", I{600}}}, {100, 0, 1024, 600}},
      {{{"posx", I{-1}}, {"sizex", I{639}}, {"sizey", I{479}}}, {0, 0, 640, 480}},
      {{{"sizex", I{640}}, {"sizey", I{480}}}, {0, 0, 640, 480}},
      {{{"sizex", I{-5000}}, {"sizey", I{0}}}, {0, 0, 640, 480}},
      {{{"posx", std::string("100")}, {"sizex", std::string("2000")}}, {0, 0, 1024, 600}},
      {{{"posx", I{3000}}, {"posy", I{2000}}, {"sizex", I{3840}}, {"sizey", I{2160}}}, {3000, 2000, 3840, 2160}},
  };
  for (const Case& c : cases) {
    vellkit::WindowGeometry g = vellkit::windowGeometry(c.settings);
    EXPECT_EQ((std::vector<I>{g.posx, g.posy, g.sizex, g.sizey}),
              (std::vector<I>{c.expected.posx, c.expected.posy, c.expected.sizex, c.expected.sizey}));
  }
}

TEST(SettingsKeys, DefaultSerialPrefill) {
  struct Case {
    Settings settings;
    std::string reply, expected;
  };
  // A stored text wins over the reply; a stored number is passed over. Without a text, the first
  // word of the reply is used with " Device" after it, leading blanks skipped. In the case with
  // the accented letter, 32 characters are cut to 30: that letter and 29 b's, which take 31 bytes,
  // so a cut by bytes would lose one b.
  const Case cases[] = {
      {{}, "Series4TE 4.2 12345", "Series4TE Device"},
      {{}, "  Pawkit v1", "Pawkit Device"},
      {{{"defaultserial", std::string("Bench 2")}}, "Series4TE 4.2", "Bench 2"},
      {{{"defaultserial", std::string(40, 'a')}}, "x", std::string(30, 'a')},
      // 30 characters, not bytes, and never half a character
      {{{"defaultserial", std::string("\xc3\xa9") + std::string(31, 'b')}}, "x", "\xc3\xa9" + std::string(29, 'b')},
      {{{"defaultserial", std::int64_t{42}}}, "Series4TE", "Series4TE Device"},
  };
  for (const Case& c : cases) EXPECT_EQ(vellkit::defaultSerialText(c.settings, c.reply), c.expected);
}

TEST(PreferencesFile, DefaultsWhenThereIsNoFile) {
  const std::string title = uniqueTitle("Orvath4 Part11");
  vellkit::Prefs defaults = {{"Application", {{"detailed_log", true}, {"check_updates", false}}}};
  vellkit::Prefs& result = vellkit::loadPrefs(title, defaults);
  // The result is the caller's own object, filled in place, and not a copy.
  EXPECT_EQ(&result, &defaults);
  EXPECT_EQ(defaults["Application"], (vellkit::Prefs{{"detailed_log", true}, {"check_updates", false}}));
  EXPECT_EQ(defaults["localeSelect"], "english");
  // The folder is looked for before getPrefsFile is first called here, so that call cannot be what
  // made it.
  EXPECT_FALSE(fs::exists(vellkit::getDataDir(title))) << "reading made a folder";
  EXPECT_FALSE(fs::exists(vellkit::getPrefsFile(title)));
  EXPECT_EQ(fs::path(vellkit::getPrefsFile(title)).filename(), title + " preferences.stow");
}

TEST(PreferencesFile, StoredKeysReplaceDefaultsWhole) {
  const std::string title = uniqueTitle("Orvath4 Part11");
  writeFile(vellkit::getPrefsFile(title),
            R"({"Application": {"check_updates": true}, "units": "\u00b0C", "localeSelect": "klingon"})");
  vellkit::Prefs defaults = {{"Application", {{"detailed_log", true}, {"check_updates", false}}}, {"retries", 3}};
  vellkit::loadPrefs(title, defaults);
  EXPECT_EQ(defaults["Application"], (vellkit::Prefs{{"check_updates", true}}));  // detailed_log is gone
  EXPECT_EQ(defaults["retries"], 3);
  // The literal is split because C is a hex digit and would otherwise be read as part of the \xb0
  // escape.
  EXPECT_EQ(defaults["units"], "\xc2\xb0" "C");
  EXPECT_EQ(defaults["localeSelect"], "english");
}

TEST(PreferencesFile, CorruptFileShowsTheMessageOnceAndKeepsDefaultsAsPassed) {
  const std::string title = uniqueTitle("Orvath4 Part11");
  // The list and the bare text are well-formed JSON, but preferences must be an object at the top,
  // so they count as corrupt like the broken ones.
  const std::string corrupt[] = {
      "",
      "{\"Application\": {\"check_updates\": tru",
      "[1, 2, 3]",
      "\"just text\"",
      "(dp0\nS'Application'\np1\n(dp2\n.",  // a serialised object of another kind
      "{\"a\": \"\xff\xfe\"}",               // not UTF-8
      "{\"a\": 1} trailing",
  };
  for (const std::string& bytes : corrupt) {
    SCOPED_TRACE(bytes);
    expectRevertedToDefaults(title, bytes);
  }
}

TEST(PreferencesFile, HugeOrDeeplyNestedFilesAreRefusedWithoutParsing) {
  const std::string title = uniqueTitle("Orvath4 Part11");
  // 33 objects inside each other, one level more than is read. It is small and well formed, so
  // only its depth can be the reason to refuse it.
  std::string deepObject;
  for (int i = 0; i < 33; ++i) deepObject += "{\"a\": ";
  deepObject += "1" + std::string(33, '}');
  const std::string refused[] = {
      std::string(400 * 1024, '['),                                             // a crash before
      "{\"a\": " + std::string(200000, '[') + std::string(200000, ']') + "}",  // well formed
      deepObject,
      "{\"a\": \"" + std::string(2 << 20, 'x') + "\"}",                         // too large
  };
  for (const std::string& bytes : refused) {
    SCOPED_TRACE(bytes.substr(0, 40));
    testsupport::PrintCapture printed;
    expectRevertedToDefaults(title, bytes);
  }
  // Brackets inside strings are text, and 32 levels are still read.
  std::string deepest;
  // The object holding "k" is the first level and these 31 make 32, the deepest still read. The
  // eight brackets in the innermost text would bring the count to 40 if they were taken for
  // structure.
  for (int i = 0; i < 31; ++i) deepest += "{\"a\": ";
  deepest += "\"[[[[{{{{\"" + std::string(31, '}');
  writeFile(vellkit::getPrefsFile(title), "{\"k\": " + deepest + "}");
  NoticeRecorder notices;
  vellkit::Prefs defaults = vellkit::Prefs::object();
  vellkit::loadPrefs(title, defaults);
  EXPECT_TRUE(notices.seen.empty());
  EXPECT_TRUE(defaults.contains("k"));
}

TEST(PreferencesFile, TheLogNamesTheKeysButNeverTheValues) {
  const std::string title = uniqueTitle("Orvath4 Part11");
  writeFile(vellkit::getPrefsFile(title), R"({"proxy": {"password": "s3cr3t-value"}, "units": "C"})");
  testsupport::PrintCapture printed;
  vellkit::Prefs defaults = {{"retries", 3}};
  vellkit::loadPrefs(title, defaults);
  // Saved as well as loaded, because both may print. By now the object holds the password taken
  // from the file, so the save has it in hand too.
  vellkit::savePrefs(defaults, title);
  std::string all;
  for (const std::string& line : printed.lines) all += line + "\n";
  EXPECT_EQ(all.find("s3cr3t-value"), std::string::npos) << all;
  EXPECT_NE(all.find("proxy"), std::string::npos) << all;
}

TEST(PreferencesFile, SaveLoadAndDelete) {
  const std::string title = uniqueTitle("myapp");
  vellkit::Prefs prefs = {{"test", 7}, {"name", "Lab \"A\" \xc3\xa9\n"}, {"nested", {{"on", true}, {"x", 0.5}}}};
  vellkit::savePrefs(prefs, title);
  vellkit::Prefs loaded = vellkit::Prefs::object();
  vellkit::loadPrefs(title, loaded);
  // loadPrefs adds this key to what it reads, so it has to go before the result can equal what was
  // saved.
  loaded.erase("localeSelect");
  EXPECT_EQ(loaded, prefs);

  // An interrupted save keeps the last preferences.
  vellkit::setAtomicWriteFaultForTest([](const std::string&, std::size_t) { return false; });
  // The fault refuses from the start, so none of the new text is written. The object is emptied
  // before the next load so that the 7 can come only from the file.
  EXPECT_THROW(vellkit::savePrefs({{"test", 8}}, title), vellkit::FileError);
  vellkit::setAtomicWriteFaultForTest({});
  loaded = vellkit::Prefs::object();
  vellkit::loadPrefs(title, loaded);
  EXPECT_EQ(loaded["test"], 7);

  vellkit::deletePrefs(title);
  EXPECT_FALSE(fs::exists(vellkit::getPrefsFile(title)));
  // Deleting preferences that are already gone must pass quietly.
  EXPECT_NO_THROW(vellkit::deletePrefs(title));
}

TEST(Labels, EnglishLabelsTurnIntoShownOnesAndBack) {
  struct Case {
    std::string text, encoded, decoded;
  };
  const Case cases[] = {
      {"Temperature", "Temperature", "Tempurature"},
      {"Tempurature", "Temperature", "Tempurature"},
      {"60 Hz Power", "60 Hz Power", "60 Hz Power"},
      {"\xc2\xb0" "C (Celsius)", "\xc2\xb0" "C (Celsius)", "\xc2\xb0" "C (Celsius)"},
      {"\xc2\xb0" "F (Fahrenheit)", "\xc2\xb0" "F (Fahrenheit)", "\xc2\xb0" "F (Fahrenheit)"},
      {"m\\u00b3 (Cubic Meters)", "m\\u00b3 (Cubic Meters)", "m\\u00b3 (Cubic Meters)"},
      {"Not a label", "Not a label", "Not a label"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vellkit::encodeString(c.text), c.encoded) << c.text;
    EXPECT_EQ(vellkit::decodeString(c.text), c.decoded) << c.text;
  }
  // 63 labels, two of them twice.
  EXPECT_EQ(vellkit::localeMapping().size(), 61u);
  EXPECT_EQ(vellkit::localeMapping().front().second, "Use Windows Regional & Language Options");
}
