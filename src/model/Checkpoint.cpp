#include "model/Checkpoint.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <cstring>
#include <fstream>
#include <utility>

#include "platform/AccessRights.h"
#include "toolkit/app/VellLogging.h"
#include "toolkit/model/DBGenericSecure.h"
#include "toolkit/model/SchemaCheck.h"
#include "toolkit/security/VellCrypto.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Digest.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/Replaceable.h"
#include "toolkit/util/RunTemp.h"

namespace orvath {
namespace {

constexpr const char* kTimeForm = "%m%d%y.%H%M%S";
constexpr std::size_t kChunk = 64 * 1024;

std::string errnoText(int err) { return std::strerror(err); }

std::string baseName(const std::string& path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool isStoreFile(const std::string& name) {
  for (const char* f : kCheckpointFiles)
    if (name == f) return true;
  return false;
}

vellkit::AccessKind kindOf(const std::string& name) {
  return name == "dbindex.dat" ? vellkit::AccessKind::KeyFile : vellkit::AccessKind::Shared;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

/// A libarchive handle freed on every path.
struct ArchiveHandle {
  struct archive* a;
  bool reading;
  ~ArchiveHandle() {
    if (reading)
      archive_read_free(a);
    else
      archive_write_free(a);
  }
  std::string error() const {
    const char* e = archive_error_string(a);
    return e ? e : "unknown archive error";
  }
};

la_ssize_t writeToFile(struct archive*, void* writer, const void* buf, size_t n) {
  try {
    static_cast<vellkit::AtomicFileWriter*>(writer)->write(
        std::string_view(static_cast<const char*>(buf), n));
    return static_cast<la_ssize_t>(n);
  } catch (const std::exception&) {
    return -1;
  }
}

/// The tag's account of the members before it (see Checkpoint.h), fed to one
/// HMAC per key.
class MemberTag {
 public:
  explicit MemberTag(const std::vector<vellkit::Secret>& keys) {
    for (const auto& k : keys) macs_.push_back(std::make_unique<vellkit::HmacSha256>(k.view()));
  }
  explicit MemberTag(const vellkit::Secret& key) { macs_.push_back(std::make_unique<vellkit::HmacSha256>(key.view())); }
  /// A member's header; `kind` is its tar type flag ('0' a file, '1' a hard link,
  /// '2' a symbolic link, '5' a folder, '?' anything else).
  void member(const std::string& name, char kind, const std::string& link, std::uint64_t size) {
    feed("member\n");
    text(name);
    text(link);
    feed(std::string_view(&kind, 1));
    number(size);
  }
  void feed(std::string_view bytes) {
    for (auto& m : macs_) m->update(bytes);
  }
  /// The tag text of each key, in the keys' order.
  std::vector<std::string> finish() {
    std::vector<std::string> out;
    for (auto& m : macs_) out.push_back(hexOf(m->finish()) + "\n");
    return out;
  }

 private:
  void number(std::uint64_t n) {
    char b[8];
    for (int i = 7; i >= 0; --i, n >>= 8) b[i] = static_cast<char>(n & 0xff);
    feed(std::string_view(b, 8));
  }
  void text(const std::string& t) {
    number(t.size());
    feed(t);
  }
  static std::string hexOf(const std::string& bytes) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
      out += hex[c >> 4];
      out += hex[c & 15];
    }
    return out;
  }
  std::vector<std::unique_ptr<vellkit::HmacSha256>> macs_;
};

/// The tag member's bytes: 64 hex digits and a line feed.
constexpr std::size_t kTagTextBytes = 2 * vellkit::HmacSha256::kTagBytes + 1;

/// Adds one regular file under its member name, accounting it to `tag` when given.
void addFile(ArchiveHandle& w, const std::string& path, const std::string& outPath, MemberTag* tag) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw vellkit::FileError("Cannot read " + path + ": " + errnoText(errno));
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    throw vellkit::FileError("Cannot read " + path + ": not a regular file");
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                      archive_entry_free);
  archive_entry_set_pathname(entry.get(), memberNameOf(path).c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), st.st_mode & 0777);
  archive_entry_set_size(entry.get(), st.st_size);
  archive_entry_set_mtime(entry.get(), st.st_mtime, 0);
  if (archive_write_header(w.a, entry.get()) != ARCHIVE_OK)
    throw vellkit::FileError("Cannot write " + outPath + ": " + w.error());
  if (tag) tag->member(memberNameOf(path), '0', "", static_cast<std::uint64_t>(st.st_size));
  std::string buf(kChunk, '\0');
  la_int64_t left = st.st_size;
  while (left > 0) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw vellkit::FileError("Cannot read " + path + ": " + errnoText(errno));
    const ssize_t take = std::min<la_int64_t>(n, left);
    if (archive_write_data(w.a, buf.data(), static_cast<size_t>(take)) != take)
      throw vellkit::FileError("Cannot write " + outPath + ": " + w.error());
    if (tag) tag->feed(std::string_view(buf.data(), static_cast<std::size_t>(take)));
    left -= take;
  }
}

vellkit::Replaceable<std::function<bool(const std::string&)>>& installFault() {
  static vellkit::Replaceable<std::function<bool(const std::string&)>> fault;
  return fault;
}

vellkit::Replaceable<std::function<std::uint64_t(const std::string&)>>& freeSpaceSeam() {
  static vellkit::Replaceable<std::function<std::uint64_t(const std::string&)>> seam;
  return seam;
}

/// The bytes a file system has free for an unprivileged writer; throws FileError.
std::uint64_t freeSpaceOf(const std::string& folder) {
  if (auto seam = freeSpaceSeam().get()) return seam(folder);
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0)
    throw vellkit::FileError("Cannot learn the free space of " + folder + ": " + errnoText(errno));
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

std::uint64_t fileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw vellkit::FileError("Cannot read " + path + ": " + errnoText(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

std::string byteCount(std::uint64_t n) { return std::to_string(n) + " bytes"; }

/// Opens a decoded checkpoint for reading as a bzip2 tar archive.
void openArchive(ArchiveHandle& r, const std::string& decodedArchive) {
  archive_read_support_filter_bzip2(r.a);
  archive_read_support_format_tar(r.a);
  if (archive_read_open_filename(r.a, decodedArchive.c_str(), kChunk) != ARCHIVE_OK)
    throw vellkit::FormatError("The checkpoint is no archive: " + r.error());
}

/// The next member's header, or nullptr at the end; throws FormatError.
struct archive_entry* nextMember(ArchiveHandle& r) {
  struct archive_entry* entry = nullptr;
  const int rc = archive_read_next_header(r.a, &entry);
  if (rc == ARCHIVE_EOF) return nullptr;
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
    throw vellkit::FormatError("The checkpoint cannot be read: " + r.error());
  return entry;
}

/// Hands the current member's data to `sink` block by block, refusing a sparse
/// member and one whose data differs from its declared size.
template <typename Sink>
void readMemberData(ArchiveHandle& r, const std::string& name, la_int64_t declared, Sink&& sink) {
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  la_int64_t read = 0;
  for (;;) {
    const int d = archive_read_data_block(r.a, &buf, &size, &offset);
    if (d == ARCHIVE_EOF) break;
    if (d != ARCHIVE_OK && d != ARCHIVE_WARN)
      throw vellkit::FormatError("The checkpoint cannot be read: " + r.error());
    if (offset != read) throw vellkit::FormatError("The checkpoint holds a sparse " + name);
    read += static_cast<la_int64_t>(size);
    if (read > declared) throw vellkit::FormatError("The checkpoint's " + name + " is larger than it declares");
    sink(std::string_view(static_cast<const char*>(buf), size));
  }
  if (read != declared) throw vellkit::FormatError("The checkpoint's " + name + " is cut short");
}

}  // namespace

std::string checkpointName(std::time_t when) {
  std::tm tm {};
  localtime_r(&when, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, kTimeForm, &tm);
  return std::string("archive.") + buf + ".ovrp";
}

std::optional<std::time_t> checkpointTime(const std::string& fileName) {
  const std::string name = baseName(fileName);
  const auto ext = name.rfind('.');
  if (ext == std::string::npos || ext == 0) return std::nullopt;
  const auto second = name.rfind('.', ext - 1);
  if (second == std::string::npos || second == 0) return std::nullopt;
  const auto first = name.rfind('.', second - 1);
  const std::string stamp = name.substr(first == std::string::npos ? 0 : first + 1,
                                        ext - (first == std::string::npos ? 0 : first + 1));
  std::tm tm {};
  const char* end = strptime(stamp.c_str(), kTimeForm, &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

std::string memberNameOf(const std::string& path) {
  std::size_t start = 0;
  while (start < path.size() && path[start] == '/') ++start;
  return path.substr(start);
}

void createZip(const std::vector<std::string>& files, const std::string& outPath,
               const std::string& logFolder, const vellkit::Secret* tagKey) {
  const std::string logPath = logFolder + "/zipLog.log";
  std::string log;
  for (const auto& f : files)
    if (!exists(f)) log += "ERROR Skip " + f + " , FILE NOT FOUND\n";
  vellkit::writeFileAtomic(logPath, log, 0660);
  struct LogRemover {
    std::string path;
    ~LogRemover() { ::unlink(path.c_str()); }
  } remover{logPath};

  vellkit::AtomicFileWriter out(outPath, 0600);
  vellkit::shareAccess(out, vellkit::AccessKind::KeyFile);
  ArchiveHandle w{archive_write_new(), false};
  if (archive_write_add_filter_bzip2(w.a) != ARCHIVE_OK ||
      archive_write_set_format_pax_restricted(w.a) != ARCHIVE_OK ||
      archive_write_open2(w.a, &out, nullptr, writeToFile, nullptr, nullptr) != ARCHIVE_OK)
    throw vellkit::FileError("Cannot write " + outPath + ": " + w.error());
  std::optional<MemberTag> tag;
  if (tagKey) tag.emplace(*tagKey);
  MemberTag* tagging = tag ? &*tag : nullptr;
  for (const auto& f : files)
    if (exists(f)) addFile(w, f, outPath, tagging);
  addFile(w, logPath, outPath, tagging);
  if (tag) {
    const std::string text = tag->finish().front();
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), memberNameOf(logFolder + "/" + kCheckpointTagName).c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0640);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(text.size()));
    if (archive_write_header(w.a, entry.get()) != ARCHIVE_OK ||
        archive_write_data(w.a, text.data(), text.size()) != static_cast<la_ssize_t>(text.size()))
      throw vellkit::FileError("Cannot write " + outPath + ": " + w.error());
  }
  if (archive_write_close(w.a) != ARCHIVE_OK)
    throw vellkit::FileError("Cannot write " + outPath + ": " + w.error());
  out.commit();
}

std::string createCheckPoint(const std::string& dataDir, const std::string& outFolder,
                             std::time_t when) {
  std::vector<std::string> files;
  for (const char* f : kCheckpointFiles) files.push_back(dataDir + "/" + f);
  // The first key part: a later first-use set-up adds parts after it, and a
  // restored checkpoint brings back a key file that begins with it.
  std::vector<vellkit::Secret> keys = vellkit::InstallationTagKeysAt(dataDir + "/dbindex.dat", kCheckpointTagPurpose);
  if (keys.empty())
    throw vellkit::FileError("Cannot make a checkpoint: the key file of " + dataDir + " holds no key part");
  const std::string outPath = outFolder + "/" + checkpointName(when);
  createZip(files, outPath, dataDir, &keys.front());
  vellkit::exportEncode(outPath);
  return outPath;
}

vellkit::DecodedFile decodeCheckpoint(const std::string& checkpointPath) {
  return vellkit::importDecode(checkpointPath);
}

std::uint64_t CheckpointBounds::maxDeclared(std::uint64_t archiveBytes) {
  const std::uint64_t cap = std::numeric_limits<std::uint64_t>::max() / kMaxExpansion;
  return std::max(kExpansionFloor, std::min(archiveBytes, cap) * kMaxExpansion);
}

VerifiedCheckpoint verifyCheckpoint(const std::string& decodedArchive, const std::string& keyFile) {
  const std::vector<vellkit::Secret> keys = vellkit::InstallationTagKeysAt(keyFile, kCheckpointTagPurpose);
  if (keys.empty())
    throw vellkit::FileError("The key file " + keyFile + " holds no key part, so no checkpoint can be verified");
  const std::uint64_t limit = CheckpointBounds::maxDeclared(fileSize(decodedArchive));
  MemberTag tag(keys);
  ArchiveHandle r{archive_read_new(), true};
  openArchive(r, decodedArchive);
  std::uint64_t declared = 0;
  std::uint64_t staged = 0;
  std::optional<std::string> tagText;
  while (struct archive_entry* entry = nextMember(r)) {
    // Nothing may follow the tag: it would be a member the tag does not cover.
    if (tagText) throw CheckpointNotOurs();
    const char* member = archive_entry_pathname(entry);
    const std::string name = member ? member : "";
    const la_int64_t size = archive_entry_size(entry);
    if (size < 0) throw vellkit::FormatError("The checkpoint's " + baseName(name) + " declares no size");
    declared += static_cast<std::uint64_t>(size);
    // Checked before the data is read: a small archive declaring a great deal is
    // stopped before it is expanded.
    if (declared > limit)
      throw vellkit::FormatError("The checkpoint's files declare more than " + byteCount(limit) +
                                 ", more than a checkpoint of its size can hold");
    const int type = archive_entry_filetype(entry);
    if (baseName(name) == kCheckpointTagName && type == AE_IFREG) {
      if (size != static_cast<la_int64_t>(kTagTextBytes)) throw CheckpointNotOurs();
      std::string text;
      readMemberData(r, kCheckpointTagName, size, [&](std::string_view b) { text += b; });
      tagText = std::move(text);
      continue;
    }
    const char* hard = archive_entry_hardlink(entry);
    const char* soft = archive_entry_symlink(entry);
    const std::string link = hard ? hard : soft ? soft : "";
    const char kind = hard ? '1' : type == AE_IFREG ? '0' : type == AE_IFLNK ? '2' : type == AE_IFDIR ? '5' : '?';
    tag.member(name, kind, link, static_cast<std::uint64_t>(size));
    readMemberData(r, baseName(name), size, [&](std::string_view b) { tag.feed(b); });
    if (type == AE_IFREG && !hard && isStoreFile(baseName(name))) staged += static_cast<std::uint64_t>(size);
  }
  if (!tagText) throw CheckpointNotOurs();
  bool ours = false;
  for (const std::string& expected : tag.finish()) ours = vellkit::sameBytes(expected, *tagText) || ours;
  if (!ours) throw CheckpointNotOurs();
  return VerifiedCheckpoint(decodedArchive, staged);
}

struct StagedRestore::Impl {
  std::string dataDir;
  // One writer per restored file, in archive order; each holds its temporary file.
  std::vector<std::pair<std::string, std::unique_ptr<vellkit::AtomicFileWriter>>> staged;

  vellkit::AtomicFileWriter* find(const std::string& name) {
    for (auto& [n, w] : staged)
      if (n == name) return w.get();
    return nullptr;
  }
  /// The path a file would have after the install.
  std::string wouldBe(const std::string& name) {
    auto* w = find(name);
    return w ? w->tempPath() : dataDir + "/" + name;
  }
  void extract(const std::string& decodedArchive);
  void verify();
};

void StagedRestore::Impl::extract(const std::string& decodedArchive) {
  ArchiveHandle r{archive_read_new(), true};
  openArchive(r, decodedArchive);
  while (struct archive_entry* entry = nextMember(r)) {
    // Only plain files count; links, folders and devices are never written, and
    // the member's path is never used, only its base name.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr)
      continue;
    const char* member = archive_entry_pathname(entry);
    const std::string name = baseName(member ? member : "");
    if (!isStoreFile(name)) continue;
    if (find(name) != nullptr)
      throw vellkit::FormatError("The checkpoint holds " + name + " more than once");
    auto writer = std::make_unique<vellkit::AtomicFileWriter>(dataDir + "/" + name, 0600);
    vellkit::shareAccess(*writer, kindOf(name));
    readMemberData(r, name, archive_entry_size(entry), [&](std::string_view b) { writer->write(b); });
    staged.emplace_back(name, std::move(writer));
  }
  if (staged.empty())
    throw vellkit::FormatError("The checkpoint holds none of the record store's files");
}

void StagedRestore::Impl::verify() {
  auto key = vellkit::GetSecretsAt(wouldBe("dbindex.dat"));
  if (!key) throw vellkit::FileError("The checkpoint's key file cannot be read");
  vellkit::DecodedFile plain(vellkit::createRunTempFile(".db"));
  std::vector<std::string> foreign;
  try {
    vellkit::VellCrypto(std::move(*key)).DecryptAndVerifyEmbeddedHash(wouldBe("orvath.db"), plain.path());
    SQLite::Database db(plain.path(), SQLite::OPEN_READONLY);
    const std::string check = db.execAndGet("PRAGMA quick_check").getString();
    if (check != "ok") throw vellkit::FormatError(check);
    foreign = vellkit::foreignSchemaObjects(db, vellkit::schemaText("orvath.sql"));
  } catch (const std::exception& e) {
    throw vellkit::FormatError(
        std::string("The checkpoint's database does not open with its key: ") + e.what());
  }
  // The store would not open with them: nothing of such a checkpoint is put in place.
  if (!foreign.empty()) {
    std::string names;
    for (const std::string& f : foreign) names += (names.empty() ? "" : ", ") + vellkit::escapeForLog(f);
    throw vellkit::FormatError("The checkpoint's database holds schema objects the program does not make: " + names);
  }
}

StagedRestore::StagedRestore(const VerifiedCheckpoint& checkpoint, const std::string& dataDir)
    : impl_(std::make_unique<Impl>()) {
  impl_->dataDir = dataDir;
  // The staged copies lie beside the present files until the install: the file
  // system must hold both, and keep room for the store's own work afterwards.
  const std::uint64_t free = freeSpaceOf(dataDir);
  const std::uint64_t needed = checkpoint.stagedBytes() + CheckpointBounds::kFreeSpaceReserve;
  if (needed > free)
    throw vellkit::FileError("The checkpoint's files take " + byteCount(checkpoint.stagedBytes()) + ", and " +
                             dataDir + " has " + byteCount(free) + " free: not enough room to restore it");
  impl_->extract(checkpoint.path());
  impl_->verify();
}

StagedRestore::~StagedRestore() = default;
StagedRestore::StagedRestore(StagedRestore&&) noexcept = default;
StagedRestore& StagedRestore::operator=(StagedRestore&&) noexcept = default;

std::vector<std::string> StagedRestore::names() const {
  std::vector<std::string> out;
  for (const auto& s : impl_->staged) out.push_back(s.first);
  return out;
}

void StagedRestore::install() {
  // Each present file keeps a second name until every new one is in place, so a
  // failed rename can give each replaced file its old contents back.
  std::vector<std::string> asides;  // per staged file; empty when there was none
  auto dropAsides = [&asides](std::size_t from) {
    for (std::size_t j = from; j < asides.size(); ++j)
      if (!asides[j].empty()) ::unlink(asides[j].c_str());
  };
  for (auto& [name, writer] : impl_->staged) {
    std::string aside;
    if (exists(writer->target())) {
      aside = writer->target() + ".before-restore";
      ::unlink(aside.c_str());
      if (::link(writer->target().c_str(), aside.c_str()) != 0) {
        const int err = errno;
        dropAsides(0);
        throw vellkit::FileError("Cannot keep " + writer->target() + ": " + errnoText(err));
      }
    }
    asides.push_back(aside);
  }
  const auto fault = installFault().get();
  for (std::size_t i = 0; i < impl_->staged.size(); ++i) {
    auto& [name, writer] = impl_->staged[i];
    try {
      if (fault && !fault(name))
        throw vellkit::FileError("Cannot replace " + writer->target() + ": injected failure");
      writer->commit();
    } catch (...) {
      for (std::size_t j = i; j-- > 0;) {
        const std::string& target = impl_->staged[j].second->target();
        if (asides[j].empty())
          ::unlink(target.c_str());
        else if (::rename(asides[j].c_str(), target.c_str()) == 0)
          asides[j].clear();  // a file whose old contents did not come back keeps them aside
      }
      dropAsides(i);
      throw;
    }
  }
  dropAsides(0);
}

void StagedRestore::setInstallFaultForTest(std::function<bool(const std::string&)> fault) {
  installFault().set(std::move(fault));
}

void StagedRestore::setFreeSpaceForTest(std::function<std::uint64_t(const std::string&)> freeSpace) {
  freeSpaceSeam().set(std::move(freeSpace));
}

std::vector<std::string> factoryResetFiles(const std::string& dataDir,
                                           const std::string& settingsFile) {
  const std::string db = dataDir + "/orvath.db";
  std::vector<std::string> files;
  for (const char* f : kCheckpointFiles) files.push_back(dataDir + "/" + f);
  files.push_back(vellkit::DBGenericSecure::certFileOf(db));
  files.push_back(vellkit::DBGenericSecure::lockFileOf(db));
  files.push_back(settingsFile);
  return files;
}

void factoryReset(const std::string& dataDir, const std::string& settingsFile) {
  for (const auto& f : factoryResetFiles(dataDir, settingsFile))
    if (::unlink(f.c_str()) != 0 && errno != ENOENT)
      throw vellkit::FileError("Cannot remove " + f + ": " + errnoText(errno));
}

}  // namespace orvath
