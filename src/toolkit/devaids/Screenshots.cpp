#include "toolkit/devaids/Screenshots.h"

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <utility>

#include "toolkit/util/AsciiText.h"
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

// Kinds and titles pictured, and the file names given out, since the folder was
// last prepared.
std::set<std::pair<std::string, std::string>>& pictured() {
  static std::set<std::pair<std::string, std::string>> s;
  return s;
}
std::set<std::string>& namesUsed() {
  static std::set<std::string> s;
  return s;
}

// A title as part of a file name: letters, digits (UTF-8 letters kept), blanks,
// '-' and '_'; anything else, a slash above all, becomes '_'. At most 100 bytes,
// cut between characters.
std::string safeTitle(const std::string& title) {
  std::string out;
  for (unsigned char c : title) {
    const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ' ||
                      c == '-' || c == '_' || c >= 0x80;
    out += keep ? static_cast<char>(c) : '_';
  }
  if (out.size() > 100) {
    std::size_t cut = 100;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out.empty() ? "untitled" : out;
}

void checkLanguageCode(const std::string& languageCode) {
  if (languageCode.empty() || languageCode.find('/') != std::string::npos || languageCode == "." ||
      languageCode == "..")
    throw FileError("Not a language code for a folder name: " + languageCode);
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
  pictured().clear();
  namesUsed().clear();
  if (!screenshotMode()) return;
  checkLanguageCode(languageCode);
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

std::string screenshotFolder(const std::string& languageCode) {
  if (!basePath().empty()) return basePath();
  checkLanguageCode(languageCode);
  fs::path root = screenshotRoot();
  makeRealFolder(root);
  makeRealFolder(root / languageCode);
  return (root / languageCode).string();
}

bool manualPictureTaken(const std::string& kind, const std::string& title) {
  return pictured().count({kind, title}) > 0;
}

std::string claimManualPicture(const std::string& kind, const std::string& title) {
  if (!pictured().insert({kind, title}).second) return {};
  // Two titles that differ only in characters a file name cannot hold keep apart.
  const std::string base = kind + " " + safeTitle(title);
  std::string name = base;
  for (int n = 2; !namesUsed().insert(name).second; ++n) name = base + " " + std::to_string(n);
  return name + ".png";
}

std::string pngFileName(const std::string& fname) {
  if (fname.size() >= 4) {
    if (asciiLower(std::string_view(fname).substr(fname.size() - 4)) == ".png") return fname;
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
