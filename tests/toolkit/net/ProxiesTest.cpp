/*
 * Checks how the toolkit finds its proxies: parsing of proxy texts, reading of the proxies file,
 * environment and desktop settings, and evaluation of proxy scripts. The discovery tests build a
 * ProxyIsolation first, shape one or more sources through it, and then call getProxyAddresses,
 * which looks at the file, then the normal settings, then the script. A successful result is kept,
 * even an empty one, so a test that changes a source after a success must call
 * resetProxyCacheForTest, while a thrown error leaves nothing behind. The script tests use PacFile
 * and evaluatePac directly, and some of them read /proc to see which processes run the script and
 * what they hold.
 */
#include "toolkit/net/Proxies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/SystemProxy.h"
#include "support/LoopbackHttpServer.h"
#include "support/ProxyIsolation.h"
#include "support/ScopedEdition.h"
#include "support/WaitFor.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Clock.h"
#include "toolkit/net/PacFile.h"
#include "toolkit/util/Print.h"
#include "toolkit/app/RegistryTools.h"

using namespace vellkit;
using testsupport::LoopbackHttpServer;
using testsupport::ProxyIsolation;
using testsupport::ScopedEnv;

namespace {

// Collects what is printed, for checking the log lines.
class PrintCapture {
 public:
  PrintCapture() {
    // The sink captures this, so it may only stay installed while the object lives. The sink that
    // was active before is kept in old_ and put back by the destructor, which lets captures nest
    // if they end in reverse order.
    old_ = setPrintSink([this](PrintStream, std::string_view item) { text += std::string(item) + "\n"; });
  }
  ~PrintCapture() { setPrintSink(old_); }
  std::string text;

 private:
  PrintSink old_;
};

// The last answer is irregular on purpose of the checks below: two spaces after PROXY, a space
// before the semicolon and a second proxy. Reading it must still give plain.proxy:3128 alone.
const char* kPacScript = R"(
function FindProxyForURL(url, host) {
  if (host == "direct.example") return "DIRECT";
  if (shExpMatch(url, "https:*")) return "PROXY secure.proxy:8443; DIRECT";
  if (dnsDomainIs(host, ".socks.example")) return "SOCKS s.proxy:1080";
  return "PROXY  plain.proxy:3128 ;PROXY other:1";
}
)";

// The processes whose parent is one of `parents`, zombies included.
std::set<int> childrenOf(const std::set<int>& parents) {
  // The parent is found in /proc/<pid>/stat, whose fields are the pid, the command name in
  // parentheses, the state and the parent's pid. A process stays listed there until its parent has
  // waited for it, which is why an unreaped child shows up too.
  std::set<int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    // Entries of /proc that are not pure numbers are no processes, and std::stoi further down
    // relies on this filter.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may itself hold spaces and closing parentheses, so the search goes from the
    // end. For "12 (a) b) S 7" the text after the last ")" and one space is "S 7", giving state S
    // and parent 7.
    auto close = stat.rfind(')');
    // A process can end between the listing and the read. Its text is then empty, no parenthesis
    // is found, and it is skipped.
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (parents.count(ppid)) out.insert(std::stoi(name));
  }
  return out;
}

std::set<int> childrenOfThisProcess() { return childrenOf({::getpid()}); }

}  // namespace

// A text without any equals sign is one address for "all". Otherwise it is a list of
// scheme=address entries, where a later duplicate wins and "http" also supplies "all" unless "all"
// is given. So "http=A;http=B" ends with both at B, while "all=X;http=A" keeps X. The key " http"
// with its space is not "http" and supplies nothing.
TEST(ProxyServerText, ParsesTheManualProxyForms) {
  struct Case {
    const char* text;
    ProxyMap expected;
  };
  const Case cases[] = {
      {"A:80", {{"all", "A:80"}}},
      {"http=A;https=B", {{"http", "A"}, {"https", "B"}, {"all", "A"}}},
      {"https=B;ftp=C", {{"https", "B"}, {"ftp", "C"}}},
      {"http=A", {{"http", "A"}, {"all", "A"}}},
      {"", {{"all", ""}}},
      {"http=A;http=B", {{"http", "B"}, {"all", "B"}}},
      {"all=X;http=A", {{"all", "X"}, {"http", "A"}}},
      {" http=A", {{" http", "A"}}},  // entries are not trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(parseProxyServer(c.text), c.expected) << c.text;
  // Once one entry has an equals sign, each entry needs exactly one. "http=A;" fails because the
  // semicolon opens a second, empty entry, and "a=b=c" because it has two signs.
  for (const char* bad : {"http=A;B", "http=a=b;x=y", "http=A;", "a=b=c"})
    EXPECT_THROW(parseProxyServer(bad), FormatError) << bad;
}

// An empty file text is an error and not the same as "{}", which is a valid file naming no
// proxies. A number as a value and text after the closing brace are refused as well.
TEST(ProxyServerText, ProxiesFileMustBeAnObjectOfTexts) {
  EXPECT_EQ(parseProxiesFile(R"({"http": "http://p:1"})"), (ProxyMap{{"http", "http://p:1"}}));
  EXPECT_TRUE(parseProxiesFile("{}").empty());
  for (const char* bad : {"", "{", "[\"http\"]", R"({"http": 8080})", "{} trailing"})
    EXPECT_THROW(parseProxiesFile(bad), FormatError) << bad;
}

TEST(ProxyServerText, UserInfoIsKeptOutOfLoggedAddresses) {
  EXPECT_EQ(describeProxyMap({{"http", "u:pw@p:1"}, {"https", "https://u:pw@p:2/pac?key=1"}, {"no_proxy", "a,b"}}),
            "{'http': 'p:1', 'https': 'https://p:2/pac', 'no_proxy': 'a,b'}");
}

TEST(SystemProxy, GVariantTextForms) {
  using platform::parseGVariantText;
  // The parser takes the quotes off strings, resolves escapes, drops type prefixes such as
  // "uint32" and "@as", and joins an array with commas, the form used for no_proxy. An empty array
  // gives an empty text, which differs from the nullopt of a malformed value.
  EXPECT_EQ(parseGVariantText("'manual'\n"), "manual");
  EXPECT_EQ(parseGVariantText("\"it's\"\n"), "it's");
  EXPECT_EQ(parseGVariantText("'a\\'b'"), "a'b");
  EXPECT_EQ(parseGVariantText("8080\n"), "8080");
  EXPECT_EQ(parseGVariantText("uint32 3\n"), "3");
  EXPECT_EQ(parseGVariantText("['localhost', '127.0.0.0/8', '::1']\n"), "localhost,127.0.0.0/8,::1");
  EXPECT_EQ(parseGVariantText("@as []\n"), "");
  EXPECT_EQ(parseGVariantText("'unterminated"), std::nullopt);
}

TEST(SystemProxy, EnvironmentAndDesktopSettings) {
  ProxyIsolation iso;
  // Nothing set, no desktop: no proxy.
  EXPECT_FALSE(hasInternetProxy());
  EXPECT_EQ(getPACFileURL(), "");
  EXPECT_THROW(get_internet_key("ProxyServer"), RegistryError);
  {
    // The scoped variables end with their block, so the next block starts from a clean environment
    // again. Without the braces, http_proxy would still be set when all_proxy is tried.
    ScopedEnv a("http_proxy", "http://h:1");
    ScopedEnv b("https_proxy", "http://s:2");
    EXPECT_TRUE(hasInternetProxy());
    // The variables are rendered in the scheme=address form that parseProxyServer reads, so both
    // kinds of source can share one parser.
    EXPECT_EQ(std::get<std::string>(get_internet_key("ProxyServer")), "http=http://h:1;https=http://s:2");
  }
  {
    ScopedEnv a("all_proxy", "socks5h://s:9");
    // A general proxy alone comes back as a bare address with no scheme name, the form that
    // parseProxyServer files under "all".
    EXPECT_EQ(std::get<std::string>(get_internet_key("ProxyServer")), "socks5h://s:9");
  }
  {
    // Upper-case HTTP_PROXY may come from a request header in a CGI environment.
    ScopedEnv a("HTTP_PROXY", "http://evil:1");
    EXPECT_FALSE(hasInternetProxy());
  }
  // GNOME's settings count only where the schema is installed.
  iso.gsettings = {{"org.gnome.system.proxy mode", "'manual'"},
                   {"org.gnome.system.proxy.http host", "'gp'"},
                   {"org.gnome.system.proxy.http port", "3128"},
                   {"org.gnome.system.proxy.https host", "''"},
                   {"org.gnome.system.proxy.https port", "0"},
                   {"org.gnome.system.proxy ignore-hosts", "['localhost', '10.0.0.0/8']"}};
  iso.schemas = {"org.gnome.other"};
  EXPECT_FALSE(hasInternetProxy());
  iso.schemas = {"org.gnome.system.proxy"};
  EXPECT_TRUE(hasInternetProxy());
  // The https entry has an empty host and port 0, so it is left out instead of appearing as
  // "https=:0".
  EXPECT_EQ(std::get<std::string>(get_internet_key("ProxyServer")), "http=gp:3128");
  // The ignore-hosts list set above differs from this value, so the check would fail if the
  // desktop's list replaced or extended the one from the environment.
  EXPECT_EQ(platform::readSystemProxySettings().noProxy, "127.0.0.1,localhost") << "the environment wins";
  // The manual host and port are still in the map. With the mode at 'auto' they must no longer
  // count, and only the script address is reported.
  iso.gsettings["org.gnome.system.proxy mode"] = "'auto'";
  iso.gsettings["org.gnome.system.proxy autoconfig-url"] = "'http://wpad.example/wpad.dat'";
  EXPECT_FALSE(hasInternetProxy());
  EXPECT_EQ(getPACFileURL(), "http://wpad.example/wpad.dat");
}

TEST(ProxyDiscovery, NothingConfiguredGivesDirectAndIsKept) {
  ProxyIsolation iso;
  PrintCapture log;
  EXPECT_TRUE(getProxyAddresses().empty());
  // This proxy is set after the first lookup. It would show up in the second result if an empty
  // map were taken for "nothing cached yet".
  ScopedEnv a("http_proxy", "http://late:1");
  EXPECT_TRUE(getProxyAddresses("Other").empty()) << "the first map is kept, whatever the name";
  // The log shows the order in which the sources are asked. After the second "Start Getting
  // Proxies" there is no need for further sections, because that call answers from the kept map.
  EXPECT_NE(log.text.find("Start Getting Proxies\nProxies From File:\n{}\nNormal Proxies:\n{}\n"
                          "Got Pac File URL:\n\nProxies From PAC File:\n{}\nStart Getting Proxies\n"),
            std::string::npos)
      << log.text;
}

TEST(ProxyDiscovery, ProxiesFileComesFirstAndAnEmptyOneCountsAsNone) {
  ProxyIsolation iso;
  ScopedEnv env("http_proxy", "http://user:pw@envproxy:3128");
  writeFileAtomic(iso.proxiesFolder() + "/proxies.ini", R"({"http": "http://fileproxy:1"})");
  // The file's map is returned as it stands: nothing from the environment is merged in, and "http"
  // does not supply "all" here as it does for proxy texts.
  EXPECT_EQ(getProxyAddresses(), (ProxyMap{{"http", "http://fileproxy:1"}}));

  // Without this reset the map from the file would be returned again, and the empty file would
  // never be read.
  resetProxyCacheForTest();
  writeFileAtomic(iso.proxiesFolder() + "/proxies.ini", "{}");
  PrintCapture log;
  // With no entries in the file, the environment is used, and its http address fills "all" too.
  // The returned map keeps the user name and password, which the connection needs, while the
  // checks below make sure the log does not.
  EXPECT_EQ(getProxyAddresses(),
            (ProxyMap{{"http", "http://user:pw@envproxy:3128"},
                      {"all", "http://user:pw@envproxy:3128"},
                      {"no_proxy", "127.0.0.1,localhost"}}));
  EXPECT_EQ(log.text.find("pw@"), std::string::npos) << "no password in the log:\n" << log.text;
  EXPECT_NE(log.text.find("http://envproxy:3128"), std::string::npos);
}

// With the program's own folder choice (no test folder put in its place), both
// editions read the user's own file, never one in the shared data folder.
TEST(ProxyDiscovery, TheProxiesFileIsTheUsersOwnInEveryEdition) {
  ProxyIsolation iso;
  setProxiesFolderOf({});
  // Both variables must be set at this point, since a std::string cannot be built from the null
  // pointer that getenv gives for a missing one.
  const std::string userFolder = std::string(std::getenv("XDG_DATA_HOME")) + "/Quillmont/Logvane";
  const std::string sharedFolder = std::string(std::getenv("ORVATH_ALLUSERS_DATA_DIR")) + "/Quillmont/Logvane";
  std::filesystem::create_directories(userFolder);
  std::filesystem::create_directories(sharedFolder);
  writeFileAtomic(userFolder + "/proxies.ini", R"({"http": "http://users-own:1"})");
  // The two files name different proxies, so the result shows which one was read.
  writeFileAtomic(sharedFolder + "/proxies.ini", R"({"http": "http://shared:1"})");
  for (Edition edition : {Edition::Base, Edition::Compliance}) {
    SCOPED_TRACE(edition == Edition::Base ? "base edition" : "compliance edition");
    testsupport::ScopedEdition played(edition);
    // Needed in each round: otherwise the second edition would pass on the map that the first one
    // left in the cache.
    resetProxyCacheForTest();
    EXPECT_EQ(getProxyAddresses(), (ProxyMap{{"http", "http://users-own:1"}}));
  }
  std::filesystem::remove_all(userFolder);
  std::filesystem::remove_all(sharedFolder);
}

TEST(ProxyDiscovery, ABrokenSourceRaisesAndIsTriedAgain) {
  ProxyIsolation iso;
  writeFileAtomic(iso.proxiesFolder() + "/proxies.ini", "{not json");
  // The error must not be cached as an empty map. The next call runs without a reset and still has
  // to pick up the repaired file.
  EXPECT_THROW(getProxyAddresses(), FormatError);
  writeFileAtomic(iso.proxiesFolder() + "/proxies.ini", R"({"all": "p:1"})");
  EXPECT_EQ(getProxyAddresses(), (ProxyMap{{"all", "p:1"}}));

  resetProxyCacheForTest();
  std::filesystem::remove(iso.proxiesFolder() + "/proxies.ini");
  // Joined in the form shown in the settings test, the two variables read "http=a=b;https=s:1".
  // The first entry has two equals signs, which parseProxyServer refuses.
  ScopedEnv env("http_proxy", "a=b");  // cannot be told from scheme=address entries
  ScopedEnv env2("https_proxy", "s:1");
  EXPECT_THROW(getProxyAddresses(), FormatError);
}

// The proxies file is of the preferences' kind: read only when it is a regular
// file, not through a link, within the preferences' size and nesting caps.
TEST(ProxyDiscovery, AProxiesFileThatIsALinkAPipeHugeOrDeepIsNotRead) {
  ProxyIsolation iso;
  const std::string file = iso.proxiesFolder() + "/proxies.ini";
  const std::string elsewhere = testsupport::makeTestFolder("proxies-elsewhere") + "/proxies.ini";
  // The link's target is a valid proxies file. If the link were followed, the lookup would succeed
  // with planted:1 and the test would report it.
  writeFileAtomic(elsewhere, R"({"all": "planted:1"})");
  // The outer object and the 40 objects inside it make 41 levels, hence the 41 closing braces. The
  // text is valid JSON, so only the limit of 32 levels can reject it.
  std::string deep = R"({"all": "p:1", "x": )";
  for (int i = 0; i < 40; ++i) deep += R"({"a": )";
  deep += "1" + std::string(41, '}');
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* error;
  } cases[] = {
      {"link", [&] { std::filesystem::create_symlink(elsewhere, file); }, "symbolic link"},
      {"pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
      {"huge", [&] { writeFileAtomic(file, "{" + std::string(2 << 20, ' ') + "}"); }, "larger than"},
      {"deep", [&] { writeFileAtomic(file, deep); }, "nested deeper than 32 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resetProxyCacheForTest();
    // Clears what the previous case left at the path. For the symbolic link this removes the link
    // itself and leaves its target alone.
    std::filesystem::remove(file);
    c.make();
    try {
      ProxyMap map = getProxyAddresses();
      ADD_FAILURE() << "read as " << describeProxyMap(map);
    } catch (const VellError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  std::filesystem::remove(file);
}

TEST(PacScript, AnswersForATableOfAddresses) {
  std::string dir = testsupport::makeTestFolder("pac");
  writeFileAtomic(dir + "/proxy.pac", kPacScript);
  PacFile pac(dir + "/proxy.pac");
  ASSERT_TRUE(pac.has_pac());
  EXPECT_EQ(pac.pac_file(), dir + "/proxy.pac");
  // The script's answer is expected back word for word, and firstProxyOfAnswer does the reading.
  // It gives an address only for a PROXY entry, so DIRECT and SOCKS answers both give nullopt.
  struct Case {
    const char* url;
    const char* host;
    const char* answer;
    std::optional<std::string> proxy;
  };
  const Case cases[] = {
      {"http://direct.example/", "direct.example", "DIRECT", std::nullopt},
      {"https://www.example/", "www.example", "PROXY secure.proxy:8443; DIRECT", "secure.proxy:8443"},
      {"http://a.socks.example/", "a.socks.example", "SOCKS s.proxy:1080", std::nullopt},
      {"http://www.example/", "www.example", "PROXY  plain.proxy:3128 ;PROXY other:1", "plain.proxy:3128"},
  };
  for (const auto& c : cases) {
    auto answer = pac.findProxy(c.url, c.host);
    ASSERT_TRUE(answer) << c.url;
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(firstProxyOfAnswer(*answer), c.proxy) << c.url;
  }
  // The map is built from an http and an https lookup of the script's own. Neither falls under the
  // script's special hosts, so the results are the general http answer and the https rule.
  EXPECT_EQ(pac.vell_proxies(), (ProxyMap{{"http", "plain.proxy:3128"}, {"https", "secure.proxy:8443"}}));
}

TEST(PacScript, BadOrMissingScriptsGiveNoProxies) {
  std::string dir = testsupport::makeTestFolder("pacbad");
  writeFileAtomic(dir + "/broken.pac", "function FindProxyForURL(url, host) { return ");
  PrintCapture log;
  {
    PacFile broken(dir + "/broken.pac");
    EXPECT_FALSE(broken.has_pac());
    EXPECT_TRUE(broken.vell_proxies().empty());
  }
  EXPECT_NE(log.text.find("ERROR LOADING PAC FILE!"), std::string::npos);
  // A script whose function fails: the lookup fails, and the evaluator gives up.
  writeFileAtomic(dir + "/throws.pac", "function FindProxyForURL(url, host) { throw 1; }");
  // This script loads without error because the throw sits inside the function. The order of the
  // next three checks matters: has_pac is true until the lookup made by vell_proxies fails, and
  // false from then on.
  PacFile throws(dir + "/throws.pac");
  EXPECT_TRUE(throws.has_pac());
  EXPECT_TRUE(throws.vell_proxies().empty());
  EXPECT_FALSE(throws.has_pac());
  for (std::string url : {std::string(), "file://" + dir + "/broken.pac", dir + "/missing.pac"}) {
    PacFile none(url);
    EXPECT_FALSE(none.has_pac()) << url;
    EXPECT_FALSE(none.pac_file()) << url;
  }
}

TEST(PacScript, EndlessScriptsEndAtTheDeadlineAndLeaveNoChild) {
  // Taken before the first evaluation and compared at the end. Since zombies are counted, a child
  // that was killed but not waited for would make the sets differ.
  const std::set<int> before = childrenOfThisProcess();
  struct Case {
    const char* name;
    const char* script;
    bool loaded;
    const char* error;  // part of the error; nullptr: any
  };
  const Case cases[] = {
      {"loop at load", "while (true) {}", false, "did not finish within 1"},
      {"loop in the lookup", "function FindProxyForURL(url, host) { while (true) {} }", true, "did not finish within 1"},
      {"recursion", "function f() { return f(); } function FindProxyForURL(u, h) { return f(); }", true, nullptr},
  };
  for (const Case& c : cases) {
    std::int64_t start = clockMonotonicMs();
    PacEvaluation e = evaluatePac(c.script, {{"http://www.example/", "www.example"}}, 1);
    std::int64_t took = clockMonotonicMs() - start;
    EXPECT_EQ(e.loaded, c.loaded) << c.name;
    EXPECT_TRUE(e.answers.empty() || !e.answers[0]) << c.name;
    if (c.error) {
      EXPECT_NE(e.error.find(c.error), std::string::npos) << c.name << ": " << e.error;
    }
    // The limit given to evaluatePac is one second. The rest of the four seconds is room for
    // starting and ending the child on a busy machine.
    EXPECT_LE(took, 4000) << c.name;
  }
  // Through the evaluator the discovery uses, under its own deadline.
  std::string dir = testsupport::makeTestFolder("pacloop");
  // The lookup loop is used and not the load loop, so the object is built successfully and the
  // deadline strikes inside vell_proxies, after which has_pac turns false.
  writeFileAtomic(dir + "/loop.pac", cases[1].script);
  std::int64_t start = clockMonotonicMs();
  PacFile looping(dir + "/loop.pac");
  EXPECT_TRUE(looping.vell_proxies().empty());
  EXPECT_FALSE(looping.has_pac());
  EXPECT_LE(clockMonotonicMs() - start, (PacFile::kEvaluationSeconds + 5) * 1000);
  // Later evaluations work as before.
  writeFileAtomic(dir + "/proxy.pac", kPacScript);
  PacFile good(dir + "/proxy.pac");
  EXPECT_EQ(good.vell_proxies(), (ProxyMap{{"http", "plain.proxy:3128"}, {"https", "secure.proxy:8443"}}));
  EXPECT_EQ(childrenOfThisProcess(), before) << "every child is reaped";
}

TEST(PacScript, ALocalScriptOverTheDownloadCapIsNotRead) {
  std::string dir = testsupport::makeTestFolder("pacbig");
  std::string big = kPacScript;
  // The padding is a line comment, so the script stays valid and would give its usual proxies if
  // it were read. The cap is exceeded by the length of the script plus the two slashes.
  big += "//" + std::string(PacFile::kMaxScriptBytes, 'x');
  writeFileAtomic(dir + "/big.pac", big);
  PrintCapture log;
  PacFile pac(dir + "/big.pac");
  EXPECT_FALSE(pac.has_pac());
  EXPECT_TRUE(pac.vell_proxies().empty());
  EXPECT_NE(log.text.find("larger than"), std::string::npos) << log.text;
}

// The script runs below a fork of the program: that must not hold the program's
// ports, files and sockets.
TEST(PacScript, TheScriptsChildHoldsOnlyItsResultPipe) {
  // Inherited by a bare fork; high, so it cannot share a number with the pipe.
  const int held = testsupport::openInheritableDescriptor();
  ASSERT_GE(held, 200);
  const std::set<int> before = childrenOfThisProcess();
  // The child lives while the endless script runs, up to its time limit.
  std::atomic<bool> ended{false};
  // evaluatePac blocks until the script is ended, so it runs in a thread of its own while this one
  // inspects the child. The flag is atomic because both threads use it, and it stops the polling
  // once there is no child left to see.
  std::thread evaluation([&] {
    evaluatePac("while (true) {}", {{"http://www.example/", "www.example"}}, 3);
    ended = true;
  });
  std::set<int> open;
  bool onlyThePipe = false;
  testsupport::waitFor([&] {
    for (int child : childrenOfThisProcess()) {
      if (before.count(child)) continue;
      // Only the latest look counts. Just after it starts, the child may still hold inherited
      // descriptors, so the polling goes on until a look finds it with few enough.
      open.clear();
      // The child can vanish before its folder is opened. The error code turns that into an empty
      // listing instead of an exception.
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/fd", ec))
        open.insert(std::stoi(e.path().filename().string()));
      // The set is sorted, so its last element is the highest descriptor: 0 to 2 are the standard
      // streams and 3 is the one more allowed. The test for empty comes first, because an
      // unreadable folder proves nothing and an empty set has no last element.
      onlyThePipe = !open.empty() && *open.rbegin() <= 3;
    }
    return onlyThePipe || ended;
  });
  // The thread must be joined before the function returns, as it writes to the local flag and a
  // std::thread destroyed while joinable ends the program.
  evaluation.join();
  ::close(held);
  EXPECT_TRUE(onlyThePipe) << "the child holds " << open.size() << " descriptors, up to "
                           << (open.empty() ? -1 : *open.rbegin());
  EXPECT_EQ(open.count(held), 0u);
}

// The engine runs in a program of its own, never in a bare fork of this threaded
// process, whose child could find a lock that another thread held at the fork.
TEST(PacScript, TheScriptRunsInTheHelperProgram) {
  std::atomic<bool> ended{false};
  std::thread evaluation([&] {
    evaluatePac("while (true) {}", {{"http://www.example/", "www.example"}}, 2);
    ended = true;
  });
  bool inHelper = false;
  testsupport::waitFor([&] {
    const std::set<int> children = childrenOfThisProcess();
    // The helper may be a direct child or sit one level lower, below an intermediate process, so
    // both generations are searched.
    std::set<int> all = children;
    for (int grandchild : childrenOf(children)) all.insert(grandchild);
    for (int pid : all) {
      std::error_code ec;
      const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
      // Once seen, the helper counts as found, even if later looks miss it. A process that has
      // forked but not yet started the helper still links to this test's own program and does not
      // match.
      inHelper = inHelper || (!ec && exe.filename() == "orvath-pac-eval");
    }
    return inHelper || ended;
  });
  evaluation.join();
  EXPECT_TRUE(inHelper) << "no process of the helper program ran the script";
}

TEST(PacScript, AnOverlongAnswerIsNoAnswer) {
  // The text starts with 6 characters and doubles until it reaches at least 100000: 98304 is still
  // too short, so the answer has 196608. Its refusal must not spoil the second lookup, and the
  // answers keep the order of the requests.
  PacEvaluation e = evaluatePac(
      "function FindProxyForURL(u, h) { if (h == 'short') return 'PROXY a:1'; var s = 'PROXY '; "
      "while (s.length < 100000) s += s; return s; }",
      {{"http://long/", "long"}, {"http://short/", "short"}});
  EXPECT_TRUE(e.loaded);
  ASSERT_EQ(e.answers.size(), 2u);
  EXPECT_FALSE(e.answers[0]);
  EXPECT_EQ(e.answers[1], "PROXY a:1");
}

TEST(ProxyDiscovery, ScriptFromTheDesktopSettingsIsDownloadedOnce) {
  ProxyIsolation iso;
  int downloads = 0;
  LoopbackHttpServer server([&](const testsupport::HttpRequestSeen&) {
    ++downloads;
    return LoopbackHttpServer::reply(200, kPacScript, "Content-Type: application/x-ns-proxy-autoconfig\r\n");
  });
  iso.schemas = {"org.gnome.system.proxy"};
  iso.gsettings = {{"org.gnome.system.proxy mode", "'auto'"},
                   {"org.gnome.system.proxy autoconfig-url", "'" + server.url("/wpad.dat") + "'"}};
  EXPECT_EQ(getProxyAddresses(), (ProxyMap{{"http", "plain.proxy:3128"}, {"https", "secure.proxy:8443"}}));
  // The second call must be answered from the kept map, which the single download confirms.
  EXPECT_EQ(getProxyAddresses(), (ProxyMap{{"http", "plain.proxy:3128"}, {"https", "secure.proxy:8443"}}));
  EXPECT_EQ(downloads, 1);
  EXPECT_EQ(server.requests().at(0).target, "/wpad.dat");
}

TEST(ProxyDiscovery, AFailedScriptDownloadRaisesAndIsTriedAgain) {
  ProxyIsolation iso;
  iso.schemas = {"org.gnome.system.proxy"};
  iso.gsettings = {{"org.gnome.system.proxy mode", "'auto'"},
                   {"org.gnome.system.proxy autoconfig-url",
                    "'http://127.0.0.1:" + std::to_string(testsupport::refusedPort()) + "/wpad.dat'"}};
  // A script that cannot be fetched is an error, not "no proxy": taking it for the latter would
  // send traffic directly where a proxy is required.
  EXPECT_THROW(getProxyAddresses(), HttpError);
  LoopbackHttpServer server([](const testsupport::HttpRequestSeen&) {
    return LoopbackHttpServer::reply(200, "function FindProxyForURL(u, h) { return \"DIRECT\"; }");
  });
  iso.gsettings["org.gnome.system.proxy autoconfig-url"] = "'" + server.url("/wpad.dat") + "'";
  // An empty map is the right result for a DIRECT answer. The request count below shows that it
  // comes from the new script and not from a cached failure.
  EXPECT_TRUE(getProxyAddresses().empty());
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ProxyDiscovery, AScriptServerThatNeverFinishesFailsWithinTheBound) {
  // The download has no time-out of its own: the process-wide one bounds it.
  for (const auto& c : testsupport::unfinishedReplies()) {
    ProxyIsolation iso;
    NetDefaults::setTimeoutSeconds(c.waitSeconds);
    LoopbackHttpServer server([&](const testsupport::HttpRequestSeen&) { return c.action; });
    iso.schemas = {"org.gnome.system.proxy"};
    iso.gsettings = {{"org.gnome.system.proxy mode", "'auto'"},
                     {"org.gnome.system.proxy autoconfig-url", "'" + server.url("/wpad.dat") + "'"}};
    std::int64_t start = clockMonotonicMs();
    EXPECT_THROW(getProxyAddresses(), HttpError) << c.name;
    std::int64_t took = clockMonotonicMs() - start;
    // The lower bound shows that the call really waited for the reply and did not fail at once for
    // some other reason. The upper bound shows that the time-out ended it.
    EXPECT_GE(took, c.atLeastMs) << c.name;
    EXPECT_LE(took, c.atMostMs) << c.name;
    // The setting is process-wide and would carry over into later tests. The checks above do not
    // leave the function when they fail, so this line is still reached.
    NetDefaults::setTimeoutSeconds(0);
  }
}

TEST(ProxyDiscovery, OversizedScriptIsRefused) {
  // One byte over the cap. Unlike an oversized local file, which is logged and leaves has_pac
  // false, an oversized download makes the constructor throw.
  std::string big(PacFile::kMaxScriptBytes + 1, ' ');
  LoopbackHttpServer server([&](const testsupport::HttpRequestSeen&) { return LoopbackHttpServer::reply(200, big); });
  ProxyIsolation iso;
  EXPECT_THROW(PacFile(server.url("/big.pac")), HttpError);
}
