#include "toolkit/devaids/Screenshots.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "toolkit/util/Clock.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/GuiYield.h"

namespace fs = std::filesystem;

namespace vellkit {
namespace {

std::string& basePath() {
  static std::string p;
  return p;
}
std::string& rootSetting() {
  static std::string r;
  return r;
}

// Creates a folder that must be a real folder, not a link to one.
void makeRealFolder(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  if (fs::is_symlink(st)) throw FileError("Refusing the screenshot folder " + p.string() + ": it is a symbolic link");
  if (fs::exists(st) && !fs::is_directory(st))
    throw FileError("The screenshot folder " + p.string() + " is not a folder");
  if (!fs::exists(st)) {
    fs::create_directories(p, ec);
    if (ec) throw FileError("Cannot create the screenshot folder " + p.string() + ": " + ec.message());
  }
}

}  // namespace

bool& screenshotMode() {
  static bool mode = false;
  return mode;
}

const std::string& BASEPATH() { return basePath(); }

std::string screenshotRoot() {
  return rootSetting().empty() ? getUserDir() + "/Quillmont/screenshots" : rootSetting();
}

void setScreenshotRoot(std::string root) { rootSetting() = std::move(root); }

void prepareScreenshotFolder(const std::string& languageCode) {
  basePath().clear();
  if (!screenshotMode()) return;
  if (languageCode.empty() || languageCode.find('/') != std::string::npos || languageCode == "." ||
      languageCode == "..")
    throw FileError("Not a language code for a folder name: " + languageCode);
  fs::path root = screenshotRoot();
  makeRealFolder(root);
  fs::path base = root / languageCode;
  makeRealFolder(base);
  for (const auto& entry : fs::directory_iterator(base)) {
    std::error_code ec;
    fs::remove_all(entry.path(), ec);  // removes a link itself, never what it points to
    if (ec) throw FileError("Cannot empty the screenshot folder: " + entry.path().string() + ": " + ec.message());
  }
  basePath() = base.string();
}

std::string pngFileName(const std::string& fname) {
  if (fname.size() >= 4) {
    std::string tail = fname.substr(fname.size() - 4);
    for (char& c : tail)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (tail == ".png") return fname;
  }
  return fname + ".png";
}

void smartsleep(double seconds) {
  if (seconds <= 0) return;
  const std::int64_t start = clockMonotonicMs();
  const auto limit = static_cast<std::int64_t>(seconds * 1000);
  while (clockMonotonicMs() - start < limit) {
    guiYield();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace vellkit
