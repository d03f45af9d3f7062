// The main of the udev test program: fake devices come from umockdev, whose
// library must be preloaded, so a program started without it starts itself
// again through umockdev-wrapper (same process, same arguments).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace testsupport {
int runCoreTests(int argc, char** argv);
}  // namespace testsupport

namespace {
bool preloaded() {
  const char* p = std::getenv("LD_PRELOAD");
  return p && std::string(p).find("libumockdev-preload") != std::string::npos;
}
}  // namespace

int main(int argc, char** argv) {
  if (!preloaded()) {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 2;
    self[n] = '\0';
    std::vector<char*> args{const_cast<char*>("umockdev-wrapper"), self};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("umockdev-wrapper", args.data());
    std::perror("umockdev-wrapper");
    return 2;
  }
  return testsupport::runCoreTests(argc, argv);
}
