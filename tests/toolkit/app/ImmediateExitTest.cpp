#include "toolkit/app/ImmediateExit.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "toolkit/util/RunTemp.h"

namespace {

// The child makes a run folder of its own with a file in it, as a decrypted
// working copy would be, reports the folder and ends at once.
TEST(ImmediateExit, EndsWithTheStatusAndTakesTheRunFolderWithIt) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    vellkit::forgetRunTempDirForTest();
    const std::string file = vellkit::createRunTempFile(".db");
    const std::string dir = vellkit::runTempDir() + "\n";
    (void)!::write(fds[1], dir.data(), dir.size());
    ::close(fds[1]);
    vellkit::exitAtOnce(3);
  }
  ::close(fds[1]);
  std::string dir;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) dir.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  ASSERT_FALSE(dir.empty());
  dir.pop_back();
  EXPECT_FALSE(std::filesystem::exists(dir)) << dir;
}

}  // namespace
