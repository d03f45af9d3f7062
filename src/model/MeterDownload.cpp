#include "model/MeterDownload.h"

#include <filesystem>

#include <fmt/format.h>
#include <fmt/printf.h>
#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include "model/MeasurementRecord.h"
#include "model/RecordDump.h"
#include "toolkit/comm/LinkWire.h"
#include "toolkit/comm/SerialComm.h"
#include "toolkit/comm/SerialCommCalvane.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/locale/VellSecond.h"
#include "platform/SessionEnd.h"
#include "toolkit/util/Clock.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/GuiYield.h"
#include "toolkit/util/NumText.h"
#include "toolkit/util/Print.h"

namespace orvath {

using vellkit::CellValue;
using vellkit::DumpResult;
using vellkit::EntryDict;
using vellkit::print;

namespace {

/// Runs the keep-alive again when the download leaves, whichever way it leaves,
/// so a meter unplugged afterwards is still noticed.
class KeepAliveStopped {
 public:
  explicit KeepAliveStopped(vellkit::SerialComm& comm) : comm_(comm) { comm_.stopTimer(); }
  ~KeepAliveStopped() {
    if (!restart_) return;
    try {
      comm_.startTimer();
    } catch (const std::exception& e) {
      print(std::string("The keep-alive could not be started again: ") + e.what());
    }
  }
  /// The link is going (lost connection): it is not kept alive any more.
  void drop() { restart_ = false; }

 private:
  vellkit::SerialComm& comm_;
  bool restart_ = true;
};

/// A query that counts any failure as a lost meter: nothing when it failed.
std::optional<std::string> readOrLose(const std::function<std::string()>& read, const char* what) {
  try {
    return read();
  } catch (const std::exception& e) {
    print(fmt::format("Download: the {} could not be read: {}", what, e.what()));
    return std::nullopt;
  }
}

/// The steps after the transfer as the window shows them: each its own status
/// text and gauge, the window's events handled between two pieces of work no
/// more than kStoreYieldMs apart, and a session end stopping the work at once
/// (nothing of the download stays; the end then runs).
class StoreSteps {
 public:
  static constexpr std::int64_t kStoreYieldMs = 40;

  explicit StoreSteps(const DownloadUi& ui) : ui_(ui) {}

  DownloadProgress progress() {
    DownloadProgress p;
    p.records = [this](std::size_t done, std::size_t total) {
      report(1, done, total, [&] { return fmt::sprintf(_("Storing records: %d of %d"), done, total); });
    };
    p.events = [this](std::size_t done, std::size_t total) {
      report(2, done, total, [&] { return fmt::sprintf(_("Storing device events: %d of %d"), done, total); });
    };
    p.seal = [this](std::uint64_t done, std::uint64_t total) {
      report(3, done, total, [] { return std::string(_("Encrypting the record store...")); });
    };
    return p;
  }

  /// Lets the window's events run between two steps that give no progress.
  void between() {
    vellkit::guiYield();
    last_ = vellkit::clockMonotonicMs();
    if (vellkit::sessionEndPending()) throw vellkit::SessionEnding();
  }

 private:
  template <typename Text>
  void report(int step, std::uint64_t done, std::uint64_t total, const Text& text) {
    const std::int64_t now = vellkit::clockMonotonicMs();
    // A step's first and last report are always shown.
    if (step == step_ && now - last_ < kStoreYieldMs && done < total) return;
    step_ = step;
    ui_.status(total ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 0.0, text());
    between();
  }

  const DownloadUi& ui_;
  int step_ = 0;
  std::int64_t last_ = 0;
};

/// Stores the decoded records. A disk that fills up under the store's file fails
/// with a message that names the folder and what to do instead of SQLite's bare
/// text; the store's savepoint has rolled the records back, so what was stored
/// before is kept, and the meter keeps the new records for the next download.
std::int64_t storeOrExplain(OrvathDatabase& db, DumpDecodeResult& decoded, const std::string& device,
                            const DownloadProgress& progress) {
  try {
    return db.storeDownload(decoded.entries, decoded.extra, device, decoded.lastId, progress);
  } catch (const SQLite::Exception& e) {
    if ((e.getErrorCode() & 0xFF) != SQLITE_FULL) throw;
    const std::string folder = std::filesystem::path(db.filename()).parent_path().string();
    print(fmt::format("Download of {}: the disk of {} is full: {}", device, folder, e.what()));
    throw vellkit::FileError(fmt::sprintf(
        _("The new records could not be stored because the disk that holds this folder is full:\n%s\n\n"
          "Please free some space on that disk, then download again.\n"
          "The records stored before are kept, and the meter keeps the new ones until they are downloaded.",
          false, true),
        folder));
  }
}

}  // namespace

bool isListenOnlyVersion(std::string_view version) {
  for (const char* kind : {"QMINI", "QK2", "QWX9", "QBAS"})
    if (version.find(kind) != std::string_view::npos) return true;
  return false;
}

bool isOldFirmware(std::string_view versionReply) {
  const std::vector<std::string> words = vellkit::wire::splitWords(versionReply);
  const auto refuse = [&] {
    return vellkit::CommunicationError(
        fmt::format("The device's version reply \"{}\" names no firmware version", versionReply));
  };
  if (words.size() < 2 || words.size() > 4) throw refuse();
  const std::string& fw = words[1];
  const auto dot = fw.find('.');
  if (dot == std::string::npos) throw refuse();
  const auto second = fw.find('.', dot + 1);
  const auto major = vellkit::numtext::parseInt(fw.substr(0, dot));
  const auto minor = vellkit::numtext::parseInt(fw.substr(dot + 1, second == std::string::npos ? std::string::npos
                                                                                                    : second - dot - 1));
  if (!major || !minor || *major < 0 || *minor < 0) throw refuse();
  return *major * 100 + *minor < minDeviceVersion;
}

DownloadOutcome downloadRecords(vellkit::SerialComm& comm, OrvathDatabase& db, bool& manual_sn,
                                vellkit::Settings& settings, DownloadEdition edition, const DownloadUi& ui) {
  const auto lost = [&] {
    ui.lostConnection();
    return DownloadOutcome::LostConnection;
  };
  // The meter on the line must still be the one connected: its version and
  // serial number, read again past the cache, match those of the connection.
  const auto cachedVersion = readOrLose([&] { return comm.query("get -ver").value_or(""); }, "version");
  const auto version = readOrLose(
      [&] {
        vellkit::QueryOptions fresh;
        fresh.useCache = false;
        auto reply = comm.query("get -ver", fresh);
        if (!reply) throw vellkit::CommunicationError("cancelled");
        return *reply;
      },
      "version");
  if (!version) return lost();
  const auto cachedSerial = readOrLose([&] { return comm.getSerial(false); }, "serial number");
  if (!cachedSerial) return lost();
  std::optional<std::string> serial = cachedSerial;
  if (!manual_sn) serial = readOrLose([&] { return comm.getSerial(true); }, "serial number");
  if (!serial) return lost();
  if (*serial != *cachedSerial || !cachedVersion || *version != *cachedVersion) {
    print(fmt::format("Download: the meter changed (version \"{}\" / \"{}\", serial \"{}\" / \"{}\")",
                      cachedVersion.value_or(""), *version, *cachedSerial, *serial));
    return lost();
  }
  std::string device = *serial;
  // A meter that answers "?" is still logged in for service.
  if (device == "?") {
    try {
      if (auto* calvane = dynamic_cast<vellkit::SerialCommCalvane*>(&comm))
        calvane->logout();
      else
        comm.query("logout");
    } catch (const std::exception& e) {
      print(std::string("Download: logout failed: ") + e.what());
    }
    device.clear();
  }
  // A meter without a serial number is named by the user, once per connection.
  if (device.empty()) {
    const std::string def = vellkit::defaultSerialText(settings, *version);
    auto typed = ui.prompt(_("Identify Device"),
                           _("Please specify a unique identifier for this device (e.g. serial number):"), def,
                           static_cast<int>(vellkit::kDefaultSerialMaxLength));
    manual_sn = true;
    if (!typed || typed->empty()) return DownloadOutcome::NoIdentifier;
    device = *typed;
    settings["defaultserial"] = device;
    ui.saveSettings();
    comm.cachedResponses()["get -sn"] = device;
  }
  // Listen-only meters announce their results while the dialog is open.
  if (isListenOnlyVersion(*version)) {
    ui.listen();
    return DownloadOutcome::Listened;
  }
  // The batch: the records after the device's last stored id, read with the
  // keep-alive stopped, decoded for the edition and stored; the views follow.
  KeepAliveStopped keepAlive(comm);
  ui.status(0, _("Downloading..."));
  const std::int64_t start = db.getLastId(device) + 1;
  DumpResult dump;
  try {
    dump = comm.getSmartDump(start);
  } catch (const vellkit::CommunicationError& e) {
    // The meter stopped answering part-way: the link is lost like any other.
    print(std::string("Download: the record dump failed: ") + e.what());
    dump = DumpResult{DumpResult::Status::LostConnection, {}};
  }
  if (dump.status == DumpResult::Status::LostConnection) {
    keepAlive.drop();
    ui.status(0, _("Ready"));
    return lost();
  }
  if (dump.status == DumpResult::Status::Cancelled) {
    ui.status(0, _("Ready"));
    ui.showinfo(_("Download Cancelled"), _("The download was cancelled. Nothing was stored."));
    return DownloadOutcome::Cancelled;
  }
  if (dump.lines.empty()) {
    ui.status(0, _("Ready"));
    ui.showinfo(_("Nothing to Download"), _("No new records are available for download."));
    return DownloadOutcome::NothingToDownload;
  }
  // From here the store is half way until the commit is sealed: a session end
  // waits for the steps to stop, and nothing of the download stays then (the
  // meter keeps the records for the next download).
  vellkit::SessionEndDeferred storing;
  StoreSteps steps(ui);
  // The decoding grows with the batch: it runs aside while the window's events run.
  DumpDecodeResult decoded = vellkit::runAside([&](vellkit::AsideProgress&) {
    return edition == DownloadEdition::Compliance ? processDump_p11(dump.lines, device)
                                                  : processDump(dump.lines, device);
  });
  steps.between();
  const std::int64_t refused = storeOrExplain(db, decoded, device, steps.progress());
  print(fmt::format("Download of {}: {} record lines, {} stored, {} already stored, last id {}", device,
                    dump.lines.size(), decoded.entries.size() - static_cast<std::size_t>(refused), refused,
                    decoded.lastId.value_or("-")));
  ui.updateEntries();
  ui.updatePlotAndTable();
  return DownloadOutcome::Stored;
}

EntryDict listenedRecord(EntryDict record, const std::string& device, const std::optional<std::string>& annotation) {
  record.set(field::Device, device);
  const CellValue* temperature = record.find(field::Temperature);
  const CellValue none{};
  if (const CellValue* aw = record.find(field::WaterActivity)) {
    const auto wp = aw2wp(*aw, temperature ? *temperature : none);
    record.set(field::WaterPotential, wp ? CellValue(*wp) : CellValue(std::string()));
  } else if (const CellValue* wp = record.find(field::WaterPotential)) {
    const auto a = wp2aw(*wp, temperature ? *temperature : none);
    record.set(field::WaterActivity, a ? CellValue(*a) : CellValue(std::string()));
  }
  if (annotation && !annotation->empty()) {
    const CellValue* own = record.find(field::Annotation);
    if (!own || vellkit::isNull(*own) || vellkit::cellToText(*own).empty()) record.set(field::Annotation, *annotation);
  }
  return record;
}

std::optional<std::string> storeListenedRecord(OrvathDatabase& db, const EntryDict& record) {
  const std::int64_t refused = db.insertEntries({record});
  db.commit();
  if (refused == 0) return std::nullopt;
  const CellValue* when = record.find(field::DateTime);
  const CellValue* device = record.find(field::Device);
  const auto seconds = when ? vellkit::cellAsInteger(*when) : std::nullopt;
  const std::string whenText = seconds ? vellkit::vellsecond::vellToAsciiClean24(*seconds) : std::string("?");
  const std::string deviceText = device ? vellkit::cellToText(*device) : std::string();
  print(fmt::format("A listened result of {} at {} was refused by the store", deviceText, whenText));
  return fmt::sprintf(_("A result received at %s was not stored: the records already hold one of %s at that "
                        "second. Results that arrive within the same second cannot be told apart; measure the "
                        "sample again to store it."),
                      whenText, deviceText);
}

}  // namespace orvath
