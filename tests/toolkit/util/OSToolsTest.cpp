/*
 * Checks how a system description is put together from the text of an os-release file and the
 * kernel's name and release. Either source may be absent; what remains is joined with a blank, and
 * a fixed text stands in when nothing is left. Only the last test asks the real machine, so it
 * checks just the shape of the answer.
 */
#include "toolkit/util/OSTools.h"

#include <gtest/gtest.h>

using namespace vellkit;

TEST(OSTools, FingerPrintJoinsWhatCouldBeRead) {
  const std::string debian =
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n";
  // Without PRETTY_NAME the result is NAME and VERSION joined. The single quotes are dropped but
  // the backslash inside them stays.
  const std::string noPretty = "NAME='Alpine \\Linux'\nVERSION=3.19\n";
  const KernelInfo kernel{"Linux", "6.1.0-18-amd64"};
  struct Case {
    std::optional<std::string> osRelease;
    std::optional<KernelInfo> kernel;
    const char* expected;
  };
  const Case cases[] = {
      {debian, kernel, "Debian GNU/Linux 12 (bookworm) Linux 6.1.0-18-amd64"},
      {noPretty, kernel, "Alpine \\Linux 3.19 Linux 6.1.0-18-amd64"},
      {std::nullopt, kernel, "Linux 6.1.0-18-amd64"},
      {std::string("garbage\n=\nPRETTY_NAME=\n"), std::nullopt, "Unknown System Platform"},
      {debian, std::nullopt, "Debian GNU/Linux 12 (bookworm)"},
      {std::nullopt, std::nullopt, "Unknown System Platform"},
  };
  for (const Case& c : cases) EXPECT_EQ(fingerPrintFrom(c.osRelease, c.kernel), c.expected);
}

TEST(OSTools, OsReleaseValues) {
  // Covers a CRLF line end, escaped quotes, a repeated key and a key with an empty value, which
  // counts as absent.
  const std::string text = "A=1\r\nB=\"quoted \\\"x\\\"\"\nA=2\nC=\n";
  EXPECT_EQ(osReleaseValue(text, "A"), "2") << "the later line wins";
  EXPECT_EQ(osReleaseValue(text, "B"), "quoted \"x\"");
  EXPECT_EQ(osReleaseValue(text, "C"), std::nullopt);
  EXPECT_EQ(osReleaseValue(text, "D"), std::nullopt);
}

TEST(OSTools, ThisMachineHasAFingerPrint) {
  std::string fp = OSFingerPrint();
  EXPECT_FALSE(fp.empty());
  EXPECT_EQ(fp.find('\n'), std::string::npos);
}
