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
#include "toolkit/security/Compliance.h"
#include "toolkit/security/VellCrypto.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Digest.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Replaceable.h"
#include "toolkit/util/RunTemp.h"

namespace orvath {
namespace {

using vellkit::errnoText;

constexpr const char* kTimeForm = "%m%d%y.%H%M%S";
constexpr std::size_t kChunk = 64 * 1024;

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

/// The decoded bytes of a line-encoded checkpoint, handed to libarchive as it
/// asks for them, with the progress of the reading.
struct DecodedInput {
  explicit DecodedInput(const std::string& path) : decoder(path) {}
  vellkit::LineDecoder decoder;
  std::string block;
  vellkit::AsideProgress* progress = nullptr;
  double from = 0, span = 1;  // the part of the whole work this reading is
  /// What stopped the decoding (a refused line, a stop asked for): libarchive
  /// only hears that the reading failed.
  std::exception_ptr error;

  static la_ssize_t read(struct archive* a, void* self, const void** buf) {
    auto* in = static_cast<DecodedInput*>(self);
    try {
      if (!in->decoder.next(in->block)) return 0;
      if (in->progress && in->decoder.size() > 0)
        in->progress->set(in->from + in->span * static_cast<double>(in->decoder.consumed()) /
                                         static_cast<double>(in->decoder.size()));
      *buf = in->block.data();
      return static_cast<la_ssize_t>(in->block.size());
    } catch (...) {
      in->error = std::current_exception();
      archive_set_error(a, EIO, "the checkpoint's lines cannot be decoded");
      return -1;
    }
  }
};

/// A libarchive handle freed on every path.
struct ArchiveHandle {
  struct archive* a;
  bool reading;
  DecodedInput* input = nullptr;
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
  /// Throws what stopped the decoding, else FormatError with `what` and the
  /// archive's error.
  [[noreturn]] void fail(const std::string& what) const {
    if (input && input->error) std::rethrow_exception(input->error);
    throw vellkit::FormatError(what + error());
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

 public:
  static std::string hexOf(const std::string& bytes) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
      out += hex[c >> 4];
      out += hex[c & 15];
    }
    return out;
  }

 private:
  std::vector<std::unique_ptr<vellkit::HmacSha256>> macs_;
};

/// The tag member's bytes: 64 hex digits and a line feed.
constexpr std::size_t kTagTextBytes = 2 * vellkit::HmacSha256::kTagBytes + 1;

/// A file opened for packing, with the size it had when opened.
struct PackedFile {
  std::string path;
  int fd = -1;
  std::uint64_t size = 0;
  explicit PackedFile(std::string p) : path(std::move(p)) {
    // Only a regular file, and never waited on: a pipe or device in a store
    // file's place would hold the open, or the reading, for ever.
    std::size_t n = 0;
    fd = vellkit::openSmallFile(path, std::numeric_limits<std::size_t>::max(), n);
    size = n;
  }
  ~PackedFile() {
    if (fd >= 0) ::close(fd);
  }
  PackedFile(const PackedFile&) = delete;
  PackedFile& operator=(const PackedFile&) = delete;
};

/// Writes one member's header.
void addHeader(ArchiveHandle& w, const std::string& member, std::uint64_t size, mode_t perm, std::time_t mtime,
               const std::string& outPath) {
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
  archive_entry_set_pathname(entry.get(), member.c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), perm);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
  archive_entry_set_mtime(entry.get(), mtime, 0);
  if (archive_write_header(w.a, entry.get()) != ARCHIVE_OK)
    throw vellkit::FileError("Cannot write " + outPath + ": " + w.error());
}

/// Adds a member of bytes held in memory, accounting it to `tag` when given.
void addText(ArchiveHandle& w, const std::string& member, const std::string& text, const std::string& outPath,
             MemberTag* tag) {
  addHeader(w, member, text.size(), 0640, 0, outPath);
  if (archive_write_data(w.a, text.data(), text.size()) != static_cast<la_ssize_t>(text.size()))
    throw vellkit::FileError("Cannot write " + outPath + ": " + w.error());
  if (tag) {
    tag->member(member, '0', "", text.size());
    tag->feed(text);
  }
}

/// Adds one opened file under its member name, accounting it to `tag` when
/// given; `packed` counts the bytes written for the progress.
void addFile(ArchiveHandle& w, const PackedFile& f, const std::string& outPath, MemberTag* tag,
             const std::function<void(std::uint64_t)>& packed) {
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) throw vellkit::FileError("Cannot read " + f.path + ": " + errnoText(errno));
  addHeader(w, memberNameOf(f.path), f.size, st.st_mode & 0777, st.st_mtime, outPath);
  if (tag) tag->member(memberNameOf(f.path), '0', "", f.size);
  std::string buf(kChunk, '\0');
  std::uint64_t left = f.size;
  while (left > 0) {
    const ssize_t n = ::read(f.fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw vellkit::FileError("Cannot read " + f.path + ": " + (n == 0 ? "it became shorter" : errnoText(errno)));
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(n), left));
    if (archive_write_data(w.a, buf.data(), take) != static_cast<la_ssize_t>(take))
      throw vellkit::FileError("Cannot write " + outPath + ": " + w.error());
    if (tag) tag->feed(std::string_view(buf.data(), take));
    left -= take;
    if (packed) packed(take);
  }
}

/// The line that ends a head: its tag under `key`.
std::string headTagLine(std::string_view body, const vellkit::Secret& key) {
  vellkit::HmacSha256 mac(key.view());
  mac.update(body);
  return "tag " + MemberTag::hexOf(mac.finish()) + "\n";
}

constexpr const char* kHeadFirstLine = "Orvath checkpoint head 1\n";
/// More than any head the program writes (a few lines), far less than anything
/// worth reading whole.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

/// One member a head lists.
struct HeadMember {
  std::string name;
  std::uint64_t size = 0;
};

/// A head the installation wrote.
struct Head {
  CheckpointMade made;
  std::vector<HeadMember> members;
};

std::string headText(const CheckpointSigning& signing, const std::string& stamp,
                     const std::vector<HeadMember>& members) {
  std::string body = kHeadFirstLine;
  body += "made " + vellkit::numtext::formatInt(static_cast<std::int64_t>(signing.made)) + " " + stamp + "\n";
  for (const auto& m : members) {
    if (m.name.find('\n') != std::string::npos)
      throw vellkit::FileError("Cannot make a checkpoint of a file whose path holds a line break: " + m.name);
    body += "member " + vellkit::numtext::formatInt(static_cast<std::int64_t>(m.size)) + " " + m.name + "\n";
  }
  return body + headTagLine(body, signing.headKey);
}

/// The head of these bytes when one of `keys` verifies it, read strictly; nothing otherwise.
std::optional<Head> readHead(std::string_view text, const std::vector<vellkit::Secret>& keys) {
  const std::size_t tagAt = text.rfind("\ntag ");
  if (tagAt == std::string_view::npos) return std::nullopt;
  const std::string_view body = text.substr(0, tagAt + 1);
  bool ours = false;
  for (const auto& k : keys) ours = vellkit::sameBytes(headTagLine(body, k), text.substr(tagAt + 1)) || ours;
  if (!ours || !body.starts_with(kHeadFirstLine)) return std::nullopt;
  Head head;
  std::string_view rest = body.substr(std::strlen(kHeadFirstLine));
  bool sawMade = false;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    const std::size_t blank = line.find(' ');
    const std::size_t second = blank == std::string_view::npos ? blank : line.find(' ', blank + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view word = line.substr(0, blank);
    const auto number = vellkit::numtext::parseInt(line.substr(blank + 1, second - blank - 1));
    const std::string_view last = line.substr(second + 1);
    if (!number || *number < 0 || last.empty()) return std::nullopt;
    if (word == "made" && !sawMade && head.members.empty()) {
      sawMade = true;
      head.made = {static_cast<std::time_t>(*number), std::string(last)};
    } else if (word == "member" && sawMade) {
      head.members.push_back({std::string(last), static_cast<std::uint64_t>(*number)});
    } else {
      return std::nullopt;
    }
  }
  if (!sawMade) return std::nullopt;
  return head;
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

std::string byteCount(std::uint64_t n) { return std::to_string(n) + " bytes"; }

/// Opens a checkpoint for reading as a bzip2 tar archive, decoded as it is read.
void openArchive(ArchiveHandle& r, DecodedInput& input) {
  r.input = &input;
  archive_read_support_filter_bzip2(r.a);
  archive_read_support_format_tar(r.a);
  if (archive_read_open(r.a, &input, nullptr, &DecodedInput::read, nullptr) != ARCHIVE_OK)
    r.fail("The checkpoint is no archive: ");
}

/// The next member's header, or nullptr at the end; throws FormatError.
struct archive_entry* nextMember(ArchiveHandle& r) {
  struct archive_entry* entry = nullptr;
  const int rc = archive_read_next_header(r.a, &entry);
  if (rc == ARCHIVE_EOF) return nullptr;
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) r.fail("The checkpoint cannot be read: ");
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
    if (d != ARCHIVE_OK && d != ARCHIVE_WARN) r.fail("The checkpoint cannot be read: ");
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
               const std::string& logFolder, const CheckpointSigning* signing,
               vellkit::AsideProgress* progress) {
  const std::string logPath = logFolder + "/zipLog.log";
  std::string log;
  for (const auto& f : files)
    if (!exists(f)) log += "ERROR Skip " + f + " , FILE NOT FOUND\n";
  vellkit::writeFileAtomic(logPath, log, 0660);
  struct LogRemover {
    std::string path;
    ~LogRemover() { ::unlink(path.c_str()); }
  } remover{logPath};
  // Every file is opened, and found to be a regular file, before anything is
  // written: the head lists them with their sizes.
  std::vector<std::unique_ptr<PackedFile>> packed;
  for (const auto& f : files)
    if (exists(f)) packed.push_back(std::make_unique<PackedFile>(f));
  packed.push_back(std::make_unique<PackedFile>(logPath));
  std::uint64_t total = 0;
  for (const auto& f : packed) total += f->size;

  vellkit::AtomicFileWriter out(outPath, 0600);
  vellkit::shareAccess(out, vellkit::AccessKind::KeyFile);
  ArchiveHandle w{archive_write_new(), false};
  if (archive_write_add_filter_bzip2(w.a) != ARCHIVE_OK ||
      archive_write_set_format_pax_restricted(w.a) != ARCHIVE_OK ||
      archive_write_open2(w.a, &out, nullptr, writeToFile, nullptr, nullptr) != ARCHIVE_OK)
    throw vellkit::FileError("Cannot write " + outPath + ": " + w.error());
  std::optional<MemberTag> tag;
  if (signing) {
    tag.emplace(signing->tagKey);
    std::vector<HeadMember> listed;
    for (const auto& f : packed) listed.push_back({memberNameOf(f->path), f->size});
    const std::string stamp = checkpointName(signing->made).substr(std::strlen("archive."), 13);
    addText(w, memberNameOf(logFolder + "/" + kCheckpointHeadName), headText(*signing, stamp, listed), outPath,
            &*tag);
  }
  MemberTag* tagging = tag ? &*tag : nullptr;
  std::uint64_t done = 0;
  const auto count = [&](std::uint64_t n) {
    done += n;
    if (progress && total > 0) progress->set(static_cast<double>(done) / static_cast<double>(total));
  };
  for (const auto& f : packed) addFile(w, *f, outPath, tagging, count);
  if (tag) addText(w, memberNameOf(logFolder + "/" + kCheckpointTagName), tag->finish().front(), outPath, nullptr);
  if (archive_write_close(w.a) != ARCHIVE_OK)
    throw vellkit::FileError("Cannot write " + outPath + ": " + w.error());
  out.commit();
}

std::string createCheckPoint(const std::string& dataDir, const std::string& outFolder,
                             std::time_t when, vellkit::AsideProgress* progress) {
  std::vector<std::string> files;
  for (const char* f : kCheckpointFiles) files.push_back(dataDir + "/" + f);
  // The first key part: a later first-use set-up adds parts after it, and a
  // restored checkpoint brings back a key file that begins with it.
  const std::string keyFile = dataDir + "/dbindex.dat";
  std::vector<vellkit::Secret> keys = vellkit::InstallationTagKeysAt(keyFile, kCheckpointTagPurpose);
  std::vector<vellkit::Secret> headKeys = vellkit::InstallationTagKeysAt(keyFile, kCheckpointHeadPurpose);
  if (keys.empty() || headKeys.empty())
    throw vellkit::FileError("Cannot make a checkpoint: the key file of " + dataDir + " holds no key part");
  const std::string outPath = outFolder + "/" + checkpointName(when);
  const CheckpointSigning signing{keys.front(), headKeys.front(), when};
  createZip(files, outPath, dataDir, &signing, progress);
  vellkit::exportEncode(outPath);
  return outPath;
}

std::uint64_t CheckpointBounds::maxDeclared(std::uint64_t archiveBytes) {
  const std::uint64_t cap = std::numeric_limits<std::uint64_t>::max() / kMaxExpansion;
  return std::max(kExpansionFloor, std::min(archiveBytes, cap) * kMaxExpansion);
}

/// The keys a checkpoint is checked under: every key part's.
struct CheckpointKeys {
  std::vector<vellkit::Secret> tag, head;
  explicit CheckpointKeys(const std::string& keyFile)
      : tag(vellkit::InstallationTagKeysAt(keyFile, kCheckpointTagPurpose)),
        head(vellkit::InstallationTagKeysAt(keyFile, kCheckpointHeadPurpose)) {
    if (tag.empty() || head.empty())
      throw vellkit::FileError("The key file " + keyFile + " holds no key part, so no checkpoint can be verified");
  }
};

struct StagedRestore::Impl {
  std::string dataDir;
  // One writer per restored file, in archive order; each holds its temporary file.
  std::vector<std::pair<std::string, std::unique_ptr<vellkit::AtomicFileWriter>>> staged;
  std::optional<CheckpointMade> made;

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
  void checkRoom(std::uint64_t stagedBytes);
  /// One reading of the checkpoint (see the constructor); stages the store's
  /// files when it has a head or when `stage` is set. Returns whether it had a
  /// head and, in `stagedBytes`, what the store's files declare.
  bool read(const std::string& checkpoint, const CheckpointKeys& keys, bool stage, vellkit::AsideProgress* progress,
            double from, double span, std::uint64_t& stagedBytes);
  void verify();
};

void StagedRestore::Impl::checkRoom(std::uint64_t stagedBytes) {
  // The staged copies lie beside the present files until the install: the file
  // system must hold both, and keep room for the store's own work afterwards.
  const std::uint64_t free = freeSpaceOf(dataDir);
  if (stagedBytes + CheckpointBounds::kFreeSpaceReserve > free)
    throw vellkit::FileError("The checkpoint's files take " + byteCount(stagedBytes) + ", and " + dataDir +
                             " has " + byteCount(free) + " free: not enough room to restore it");
}

bool StagedRestore::Impl::read(const std::string& checkpoint, const CheckpointKeys& keys, bool stage,
                               vellkit::AsideProgress* progress, double from, double span,
                               std::uint64_t& stagedBytes) {
  DecodedInput input(checkpoint);
  input.progress = progress;
  input.from = from;
  input.span = span;
  ArchiveHandle r{archive_read_new(), true};
  openArchive(r, input);
  // The decoded archive is at most three quarters of the encoded file.
  const std::uint64_t limit = CheckpointBounds::maxDeclared(input.decoder.size() / 4 * 3);
  MemberTag tag(keys.tag);
  std::uint64_t declared = 0;
  stagedBytes = 0;
  std::optional<Head> head;
  std::size_t listed = 0;  // members of the head read so far
  std::optional<std::string> tagText;
  for (bool first = true; struct archive_entry* entry = nextMember(r); first = false) {
    // Nothing may follow the tag: it would be a member the tag does not cover.
    if (tagText) throw CheckpointNotOurs();
    const char* member = archive_entry_pathname(entry);
    const std::string name = member ? member : "";
    const std::string base = baseName(name);
    const la_int64_t size = archive_entry_size(entry);
    if (size < 0) throw vellkit::FormatError("The checkpoint's " + base + " declares no size");
    const int type = archive_entry_filetype(entry);
    const char* hard = archive_entry_hardlink(entry);
    const bool regular = type == AE_IFREG && !hard;
    if (first && base == kCheckpointHeadName && regular) {
      // Read and checked before anything else: a checkpoint whose head does not
      // verify is refused after a few lines.
      if (static_cast<std::uint64_t>(size) > kMaxHeadBytes) throw CheckpointNotOurs();
      std::string text;
      readMemberData(r, base, size, [&](std::string_view b) { text += b; });
      head = readHead(text, keys.head);
      if (!head) throw CheckpointNotOurs();
      tag.member(name, '0', "", text.size());
      tag.feed(text);
      made = head->made;
      std::uint64_t toStage = 0;
      for (const auto& m : head->members)
        if (isStoreFile(baseName(m.name))) toStage += m.size;
      checkRoom(toStage);
      stage = true;
      continue;
    }
    if (first && input.progress && !stage) {
      // Without a head: this reading only checks, and a second one stages.
      input.span = span / 2;
    }
    if (base == kCheckpointTagName && regular) {
      if (size != static_cast<la_int64_t>(kTagTextBytes) || (head && listed != head->members.size()))
        throw CheckpointNotOurs();
      std::string text;
      readMemberData(r, kCheckpointTagName, size, [&](std::string_view b) { text += b; });
      tagText = std::move(text);
      continue;
    }
    if (head) {
      // What the head lists, and nothing else.
      if (listed >= head->members.size() || !regular || head->members[listed].name != name ||
          head->members[listed].size != static_cast<std::uint64_t>(size))
        throw CheckpointNotOurs();
      ++listed;
    } else {
      declared += static_cast<std::uint64_t>(size);
      // Checked before the data is read: a small archive declaring a great deal
      // is stopped before it is expanded.
      if (declared > limit)
        throw vellkit::FormatError("The checkpoint's files declare more than " + byteCount(limit) +
                                   ", more than a checkpoint of its size can hold");
    }
    const char* soft = archive_entry_symlink(entry);
    const std::string link = hard ? hard : soft ? soft : "";
    const char kind = hard ? '1' : type == AE_IFREG ? '0' : type == AE_IFLNK ? '2' : type == AE_IFDIR ? '5' : '?';
    tag.member(name, kind, link, static_cast<std::uint64_t>(size));
    // Only plain files count; links, folders and devices are never written, and
    // the member's path is never used, only its base name.
    vellkit::AtomicFileWriter* writer = nullptr;
    if (regular && isStoreFile(base)) {
      stagedBytes += static_cast<std::uint64_t>(size);
      if (stage) {
        if (find(base) != nullptr) throw vellkit::FormatError("The checkpoint holds " + base + " more than once");
        auto w = std::make_unique<vellkit::AtomicFileWriter>(dataDir + "/" + base, 0600);
        vellkit::shareAccess(*w, kindOf(base));
        writer = w.get();
        staged.emplace_back(base, std::move(w));
      }
    }
    readMemberData(r, base, size, [&](std::string_view b) {
      tag.feed(b);
      if (writer) writer->write(b);
    });
  }
  if (!tagText) throw CheckpointNotOurs();
  bool ours = false;
  for (const std::string& expected : tag.finish()) ours = vellkit::sameBytes(expected, *tagText) || ours;
  if (!ours) throw CheckpointNotOurs();
  return head.has_value();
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

StagedRestore::StagedRestore(const std::string& checkpointPath, const std::string& keyFile,
                             const std::string& dataDir, vellkit::AsideProgress* progress)
    : impl_(std::make_unique<Impl>()) {
  impl_->dataDir = dataDir;
  const CheckpointKeys keys(keyFile);
  // Reading and staging are most of the work; the check of the database the rest.
  constexpr double kReading = 0.9;
  std::uint64_t stagedBytes = 0;
  if (!impl_->read(checkpointPath, keys, false, progress, 0, kReading, stagedBytes)) {
    // Made before heads were written: its tag verified over a reading that
    // wrote nothing; the second reading checks it again as it stages.
    impl_->checkRoom(stagedBytes);
    impl_->read(checkpointPath, keys, true, progress, kReading / 2, kReading / 2, stagedBytes);
  }
  if (impl_->staged.empty())
    throw vellkit::FormatError("The checkpoint holds none of the record store's files");
  // On disk before the store is closed: the install then only renames.
  for (auto& [name, writer] : impl_->staged)
    if (::fsync(writer->descriptor()) != 0)
      throw vellkit::FileError("Cannot write " + writer->tempPath() + ": " + errnoText(errno));
  if (progress) progress->set(kReading);
  impl_->verify();
  if (progress) progress->set(1);
}

StagedRestore::~StagedRestore() = default;
StagedRestore::StagedRestore(StagedRestore&&) noexcept = default;
StagedRestore& StagedRestore::operator=(StagedRestore&&) noexcept = default;

const std::optional<CheckpointMade>& StagedRestore::made() const { return impl_->made; }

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
