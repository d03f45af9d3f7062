#include "toolkit/app/VellLogging.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/PrintCapture.h"
#include "support/TestEnv.h"
#include "toolkit/locale/CalendarNames.h"
#include "toolkit/util/Clock.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"

using namespace vellkit;
using testsupport::PrintCapture;
namespace fs = std::filesystem;

namespace {

std::int64_t utc(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<std::int64_t>(::timegm(&tm));
}

const std::int64_t kJuly15 = utc(2011, 7, 15, 9, 36, 59);
const std::string kStamp = "[09:36:59AM, 15 Jul 2011]";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> fileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::string text = readFile(path);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// Each test starts with the log as the program finds it at start, a fixed clock,
// UTC and English names; its folders are its own.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    setCalendarLanguage("en");
    setClockForTest([] { return kJuly15; });
    resetLogging();
    dir = testsupport::makeTestFolder("log");
    user = dir + "/user";
    all = dir + "/all";
    userEnv = std::make_unique<testsupport::ScopedEnv>("XDG_DATA_HOME", user.c_str());
    allEnv = std::make_unique<testsupport::ScopedEnv>("ORVATH_ALLUSERS_DATA_DIR", all.c_str());
  }
  void TearDown() override {
    resetLogging();
    setClockForTest({});
  }
  std::string dir, user, all;
  std::unique_ptr<testsupport::ScopedEnv> userEnv, allEnv;
};


}  // namespace

TEST_F(LogTest, TimeFieldUsesTheTwelveHourClockAndOurOwnNames) {
  struct Case {
    std::int64_t t;
    const char* text;
  };
  const Case cases[] = {
      {kJuly15, "[09:36:59AM, 15 Jul 2011]"},
      {utc(2011, 7, 15, 12, 0, 0), "[12:00:00PM, 15 Jul 2011]"},
      {utc(2011, 7, 15, 0, 0, 5), "[12:00:05AM, 15 Jul 2011]"},
      {utc(2026, 12, 31, 23, 59, 59), "[11:59:59PM, 31 Dec 2026]"},
      {utc(2000, 1, 1, 13, 5, 9), "[01:05:09PM, 01 Jan 2000]"},
  };
  for (const Case& c : cases) EXPECT_EQ(timeField(c.t), c.text);
  EXPECT_EQ(getTime(), kStamp) << "the time comes from the one clock";

  // The local wall clock, whatever the zone: 09:36:59 UTC is 15:06:59 in Kolkata.
  testsupport::ScopedEnv tz("TZ", "Asia/Kolkata");
  ::tzset();
  EXPECT_EQ(timeField(kJuly15), "[03:06:59PM, 15 Jul 2011]");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

TEST_F(LogTest, EveryLanguageGivesAnUnambiguousStamp) {
  for (const char* code : {"en", "ca", "fr", "de", "es", "tr", "it"}) {
    setCalendarLanguage(code);
    std::string morning = timeField(utc(2011, 3, 5, 9, 0, 0));
    std::string evening = timeField(utc(2011, 3, 5, 21, 0, 0));
    EXPECT_EQ(morning.substr(0, 9), "[09:00:00") << code;
    EXPECT_EQ(evening.substr(0, 9), "[09:00:00") << code;
    EXPECT_NE(morning, evening) << code << ": the AM/PM marker must tell them apart";
    EXPECT_NE(morning.find(calendarNames(code).monthAbbrev[2]), std::string::npos) << code;
  }
  setCalendarLanguage("en");
}

TEST_F(LogTest, CleanUnicodeKeepsOnlyAscii) {
  EXPECT_EQ(cleanUnicode("25 \u00b0C"), "25 C");
  EXPECT_EQ(cleanUnicode("Gr\u00fc\u00dfe \u2014 ok"), "Gre  ok");
  EXPECT_EQ(cleanUnicode(std::string("a\xff\x80z")), "az");
  EXPECT_EQ(cleanUnicode(""), "");
}

TEST(LogEscape, OutsideTextsCannotBreakOrForgeALine) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"CR LF and a fake line", "12\r\n[09:36:59AM, 15 Jul 2011]::0::Admin signed all records",
       "12\\r\\n[09:36:59AM, 15 Jul 2011]::0::Admin signed all records"},
      {"bare line feed, bare return, tab", "a\nb\rc\td", "a\\nb\\rc\\td"},
      {"terminal sequences", "\x1b[2J\x1b]0;owned\x07", "\\x1B[2J\\x1B]0;owned\\x07"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7F"},
      {"backslash stays unambiguous", "C:\\new \\r", "C:\\\\new \\\\r"},
      {"valid UTF-8 stays readable", "25 \u00b0C, Wasseraktivit\u00e4t, \u6c34\u5206 \U0001F600",
       "25 \u00b0C, Wasseraktivit\u00e4t, \u6c34\u5206 \U0001F600"},
      {"C1 control (CSI)", "\xc2\x9b" "2J \xc2\xa0", "\\xC2\\x9B2J \xc2\xa0"},
      {"stray and cut-off bytes", "\xff\xfe ok \x80 \xc3", "\\xFF\\xFE ok \\x80 \\xC3"},
      {"overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
      {"surrogate half", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeForLog(c.in), c.out) << c.what;
}

TEST(LogEscape, AddressesLoseUserInfoQueryAndFragment) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"https://user:secret@example.com/path/file.txt?token=abc&sn=42#part", "https://example.com/path/file.txt"},
      {"https://user@example.com:8443/api", "https://example.com:8443/api"},
      {"http://a@b:c@proxy:1", "http://proxy:1"},  // the last "@" ends the user info
      {"http://u:p@[2001:db8::1]:8080/x?y=1", "http://[2001:db8::1]:8080/x"},
      {"http://[::1]/", "http://[::1]/"},
      {"https://example.com", "https://example.com"},
      {"https://example.com?q=1", "https://example.com"},
      {"https://example.com#frag", "https://example.com"},
      {"http://proxy:3128/p@th", "http://proxy:3128/p@th"},  // an "@" in the path is no user info
      {"user:secret@proxy:3128", "proxy:3128"},               // a proxy without scheme
      {"proxy:3128", "proxy:3128"},
      {"proxy/pac?next=http://x:y@z", "proxy/pac"},
      {"http://host/a\r\n[09:36:59AM, 15 Jul 2011]::0::x", "http://host/a\\r\\n[09:36:59AM, 15 Jul 2011]::0::x"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(addressForLog(c.in), c.out) << c.in;
}

TEST_F(LogTest, TheLogObjectWritesEachTextAsItCame) {
  std::string path = dir + "/object.log";
  std::shared_ptr<LogFileObject> log = getLogFile("::", 0, path);
  struct Case {
    std::string text;
    std::vector<std::string> lines;  // what follows in the file
  };
  const std::string p = kStamp + "::0::";
  const Case cases[] = {
      {"\n", {}},
      {" ", {}},
      {"", {p}},
      {"  abc  ", {p + "  abc  "}},
      {"done\n", {p + "done", ""}},
      {"\n\nRunning in release mode...", {p, "", "Running in release mode..."}},
      {"25 \u00b0C", {p + "25 C"}},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    log->write(c.text);
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(fileLines(path), expected) << "after \"" << c.text << '"';
  }
  // A higher level than the global one keeps the object silent; the level is read at each write.
  std::shared_ptr<LogFileObject> five = getLogFile("::", 5, path);
  five->write("hidden");
  EXPECT_EQ(fileLines(path), expected);
  setLogLevel(5);
  five->write("shown");
  EXPECT_EQ(fileLines(path).back(), kStamp + "::5::shown");
}

TEST_F(LogTest, EachPrintedItemBecomesOneLine) {
  std::string path = dir + "/printed.log";
  installPrintedOutput(getLogFile("::", 0, path));
  printItems({"This is a test", "1230", "[]", "{}"});
  print("This is a test 1230 [] {}");
  printErr("on the error stream");
  std::cout << "from cout " << 42 << std::endl;
  std::cerr << "from cerr\n";
  std::cout << "\n";  // a printed line feed alone leaves no line
  const std::string p = kStamp + "::0::";
  EXPECT_EQ(fileLines(path),
            (std::vector<std::string>{p + "This is a test", p + "1230", p + "[]", p + "{}",
                                      p + "This is a test 1230 [] {}", p + "on the error stream",
                                      p + "from cout 42", p + "from cerr"}));
  restorePrintedOutput();
  print("after restore");
  EXPECT_EQ(fileLines(path).size(), 8u);
}

TEST_F(LogTest, LineWritersTrimTheirFieldsAndHonourTheLevel) {
  std::string path = dir + "/lines.log";
  LogLine logLine = getLogLine("::", 0, path);
  EXPECT_TRUE(logLine({1, 2, 3}));
  EXPECT_TRUE(logLine("Initialization"));
  EXPECT_TRUE(logLine("  abc  "));
  EXPECT_TRUE(logLine({"  a ", 2.5, "25 \u00b0C"}));
  EXPECT_FALSE(getLogLine("::", 5, path)("kept out"));
  EXPECT_EQ(fileLines(path), (std::vector<std::string>{kStamp + "::0::1::2::3", kStamp + "::0::Initialization",
                                                       kStamp + "::0::abc", kStamp + "::0::a::2.5::25 C"}));
  EXPECT_TRUE(getLogLine("|", 0, path)({"x"}));
  EXPECT_EQ(fileLines(path).back(), kStamp + "|0|x");
  EXPECT_THROW(getLogLine("::", 0, dir + "/no/such/folder/x.log"), FileError);
}

TEST_F(LogTest, WritersHoldTheSinkOfTheirMakingAndGlobalWrappersLookItUp) {
  LogLine early = getLogLine();
  LogDecorator decorate = getLogDecorator();
  auto noted = decorate("noted", [] { return 7; });
  std::string path = dir + "/general.log";
  setDefaultLocation(path);
  EXPECT_EQ(logLocation(), path);
  EXPECT_TRUE(early("dropped"));
  EXPECT_EQ(noted(), 7);
  EXPECT_TRUE(getLogLine()("kept"));
  EXPECT_EQ(fileLines(path), (std::vector<std::string>{kStamp + "::0::noted", kStamp + "::0::kept"}));
}

TEST_F(LogTest, SetLogLevelRefusesNegativeLevels) {
  EXPECT_TRUE(setLogLevel(0));
  EXPECT_TRUE(setLogLevel(5));
  try {
    setLogLevel(-1);
    FAIL();
  } catch (const VellError& e) {
    EXPECT_STREQ(e.what(), "Value Must Be An Integer Greater Than or Equal to Zero(0)");
  }
  EXPECT_EQ(logLevel(), 5) << "a refused level changes nothing";
}

TEST_F(LogTest, ALocationThatCannotBeOpenedFallsBackToTheUsersDefaultLogAndSaysSo) {
  PrintCapture printed;
  setDefaultLocation(dir + "/missing/folder/run.log");
  std::string fallback = user + "/quillmont_logvane_default.log";
  EXPECT_EQ(logLocation(), fallback);
  EXPECT_TRUE(getLogLine()("after the fallback"));
  std::vector<std::string> lines = fileLines(fallback);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("missing/folder/run.log"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(fallback), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], kStamp + "::0::after the fallback");
  ASSERT_EQ(printed.lines.size(), 1u);
  EXPECT_NE(printed.lines[0].find("instead"), std::string::npos);

  // When the fallback cannot be opened either, the caller hears of it.
  fs::remove(fallback);
  fs::create_directories(fallback);
  EXPECT_THROW(setDefaultLocation(dir + "/missing/again.log"), FileError);
}

TEST_F(LogTest, DeveloperModeSendsTheGeneralSinkToStandardError) {
  setLogReleaseMode(false);
  setDefaultLocation(dir + "/unused.log");
  EXPECT_EQ(generalSink()->path(), "<stderr>");
  EXPECT_FALSE(fs::exists(dir + "/unused.log"));
}

TEST_F(LogTest, TrimLogMovesALogOfAMillionBytesAside) {
  std::string folder = getDataDir("Orvath4Part11");
  fs::create_directories(folder);
  struct Case {
    const char* name;
    std::size_t size;
    bool moved;
  };
  const Case cases[] = {{"small.log", 999999, false}, {"full.log", 1000000, true}, {"big.log", 1000001, true}};
  for (const Case& c : cases) {
    std::string path = folder + "/" + c.name;
    std::ofstream(path + ".backup") << "older backup";
    std::ofstream(path, std::ios::binary) << std::string(c.size, 'x');
    trimLog("Orvath4Part11", c.name);
    EXPECT_EQ(fs::exists(path), !c.moved) << c.name;
    EXPECT_EQ(fs::file_size(path + ".backup"), c.moved ? c.size : 12u) << c.name;
  }
  EXPECT_NO_THROW(trimLog("Orvath4Part11", "missing.log"));
  EXPECT_FALSE(fs::exists(folder + "/missing.log.backup"));
}

namespace {
struct Meter {
  int factor = 2;
  int read(int channel) const { return channel * factor; }
};
}  // namespace

TEST_F(LogTest, WrappersWriteEntryAndFailureBlocksInOrderAndPassTheErrorOn) {
  std::string path = dir + "/wrapped.log";
  setDefaultLocation(path);
  LogDecorator global = getLogDecorator("::", true, false, 0);
  LogDecorator local = getLogDecorator("::", true, true, 0, path);
  auto inner = local("ThrowAnError", []() -> int { throw std::runtime_error("This is a test"); });
  auto ThrowAnError = global("ThrowAnError", inner);
  int caught = 0;
  try {
    ThrowAnError();
  } catch (const std::runtime_error& e) {
    ++caught;
    EXPECT_STREQ(e.what(), "This is a test");
  }
  EXPECT_EQ(caught, 1);

  std::vector<std::string> lines = fileLines(path);
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], kStamp + "::0::ThrowAnError");
  EXPECT_EQ(lines[1], kStamp + "::0::ThrowAnError::0::0");
  const std::string failure = kStamp + "::ERROR::ThrowAnError::std::runtime_error::This is a test";
  EXPECT_EQ(lines[2], failure);
  EXPECT_EQ(lines[3], "*****Begin Stack Trace*****");
  std::size_t end = 4;
  while (end < lines.size() && lines[end] != "***** End Stack Trace *****") ++end;
  ASSERT_LT(end, lines.size());
  EXPECT_GT(end, 4u) << "the trace holds frames";
  ASSERT_GT(lines.size(), end + 2);
  EXPECT_EQ(lines[end + 1], failure) << "the global block follows the local one";
  EXPECT_EQ(lines[end + 2], "*****Begin Stack Trace*****");
  EXPECT_EQ(lines.back(), "***** End Stack Trace *****");
}

TEST_F(LogTest, WrapperCountsLevelsAndTheUnloggedForm) {
  std::string path = dir + "/counts.log";
  setDefaultLocation(path);
  Meter meter;
  auto read = getLogDecorator("::", true, true, 0, path)("read", [](const Meter& m, int channel) { return m.read(channel); });
  EXPECT_EQ(read(meter, 21), 42);
  EXPECT_EQ(fileLines(path).back(), kStamp + "::0::read::2::0") << "the object counts as an argument";

  // Above the global level no entry line, but a failure block all the same.
  auto quiet = getLogDecorator("::", true, false, 5)("quiet", [](int) -> int { throw FormatError("bad"); });
  std::size_t before = fileLines(path).size();
  EXPECT_THROW(quiet(1), FormatError);
  std::vector<std::string> lines = fileLines(path);
  ASSERT_GT(lines.size(), before);
  EXPECT_EQ(lines[before], kStamp + "::ERROR::quiet::vellkit::FormatError::bad");

  // Logging off: the call goes straight through and nothing is written.
  auto plain = getLogDecorator("::", false)("plain", [](int x) -> int {
    if (x < 0) throw std::runtime_error("neg");
    return x + 1;
  });
  before = fileLines(path).size();
  EXPECT_EQ(plain(1), 2);
  EXPECT_THROW(plain(-1), std::runtime_error);
  EXPECT_EQ(fileLines(path).size(), before);
  EXPECT_THROW(getLogDecorator("::", true, true, 0, dir + "/no/folder.log")("f", [] {}), FileError);
}

TEST_F(LogTest, TwoThreadsPrintingAtOnceLeaveOnlyWholeLines) {
  std::string path = dir + "/threads.log";
  installPrintedOutput(getLogFile("::", 0, path));
  constexpr int kLines = 10000;
  auto worker = [](int t) {
    // Pieces of one line arrive one by one, as code writing to a stream sends them.
    for (int i = 0; i < kLines; ++i) std::cout << "thread " << t << " line " << i << '\n';
  };
  std::thread a(worker, 1), b(worker, 2);
  a.join();
  b.join();
  restorePrintedOutput();

  const std::regex form(R"(^\[\d\d:\d\d:\d\d(AM|PM), \d\d [A-Z][a-z]{2} \d{4}\]::0::thread ([12]) line (\d+)$)");
  int next[3] = {0, 0, 0};
  int count = 0;
  for (const std::string& line : fileLines(path)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    int t = std::stoi(m[2]);
    EXPECT_EQ(std::stoi(m[3]), next[t]++) << "each thread's lines keep their order";
    ++count;
  }
  EXPECT_EQ(count, 2 * kLines);
}

TEST_F(LogTest, StartLoggingMakesThePrivateFolderAndSendsPrintedOutputToTheRunLog) {
  std::string folder = getDataDir("Orvath4Part11");
  std::vector<std::string> before;
  {
    PrintCapture printed;
    startLogging("Orvath4Part11", "run.log");
    before = printed.lines;
  }
  // PrintCapture's restore put the original sink back; the log owns the streams again.
  installPrintedOutput(getLogFile("::", 0, folder + "/run.log"));
  EXPECT_EQ(before, (std::vector<std::string>{"START LOGGING!!", "Make Dirs!!!!"}));
  ASSERT_TRUE(fs::is_directory(folder));
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0007, 0u) << "never open to other accounts";
  print("printed after the start");
  std::vector<std::string> lines = fileLines(folder + "/run.log");
  const std::string p = kStamp + "::0::";
  EXPECT_EQ(lines, (std::vector<std::string>{p, "", "Running in release mode...", p + "printed after the start"}));
  ASSERT_EQ(::stat((folder + "/run.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0007, 0u);

  // A second start finds the folder and makes none.
  PrintCapture again;
  startLogging("Orvath4Part11", "run.log");
  restorePrintedOutput();
  EXPECT_EQ(again.lines, (std::vector<std::string>{"START LOGGING!!"}));
}

TEST_F(LogTest, ARunLogThatCannotBeOpenedFallsBackToTheUsersDefaultLog) {
  std::string folder = getDataDir("Orvath4Part11");
  fs::create_directories(folder + "/run.log");  // a folder where the log should be
  {
    PrintCapture printed;
    startLogging("Orvath4Part11", "run.log");
  }
  std::string fallback = user + "/quillmont_logvane_default.log";
  std::vector<std::string> lines = fileLines(fallback);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_NE(lines[0].find(folder + "/run.log"), std::string::npos) << lines[0];
  EXPECT_EQ(lines.back(), "Running in release mode...");
}

TEST_F(LogTest, DeveloperModeLeavesPrintedOutputOnTheStreams) {
  setLogReleaseMode(false);
  PrintCapture printed;
  startLogging("KSR Downloader", "run.log");
  print("still mine");
  EXPECT_EQ(printed.lines,
            (std::vector<std::string>{"START LOGGING!!", "Make Dirs!!!!", "\n\nRunning in developer mode", "still mine"}));
  EXPECT_TRUE(fs::is_directory(user + "/Quillmont/KSR Downloader"));
  EXPECT_FALSE(fs::exists(user + "/Quillmont/KSR Downloader/run.log"));
}

TEST_F(LogTest, StartLoggingAtRedirectsAtOnce) {
  std::string path = dir + "/at.log";
  startLoggingAt(path);
  print("one");
  restorePrintedOutput();
  EXPECT_EQ(fileLines(path), (std::vector<std::string>{kStamp + "::0::one"}));
}
