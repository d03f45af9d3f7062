#pragma once
// Bringing a water-activity meter's measurements into the record store, without
// any window: the checks that the meter on the line is still the one connected,
// the identifier of a meter without a serial number, the batch download of a
// series-4 meter (everything after the last record id stored for it, made
// durable in one commit), the results a listen-only meter announces, and the
// firmware-age test made when connecting.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/OrvathDatabase.h"
#include "toolkit/app/Preferences.h"

namespace vellkit {
class SerialComm;
}

namespace orvath {

/// The oldest firmware the program accepts: major x 100 + minor.
inline constexpr int minDeviceVersion = 112;

/// What a download asks of its controller and window.
struct DownloadUi {
  /// The identifier prompt (title, text, default, longest length): the text after
  /// OK, nothing after Cancel.
  std::function<std::optional<std::string>(const std::string& title, const std::string& text,
                                           const std::string& defaultText, int maxLength)>
      prompt;
  std::function<void(const std::string& title, const std::string& msg)> showinfo;
  /// The status bar (percent, text).
  std::function<void(double percent, const std::string& text)> status;
  /// Publishes "lostConnection" (the controller then tells the user and disconnects).
  std::function<void()> lostConnection;
  /// Saves the settings after "defaultserial" changed.
  std::function<void()> saveSettings;
  /// Listening: start the poll, show the listening dialog modally, end the poll.
  std::function<void()> listen;
  /// Reload of the records into table and chart (updateEntries).
  std::function<void()> updateEntries;
  /// Redraw and sort after new records (updatePlotAndTable, SortEntries).
  std::function<void()> updatePlotAndTable;
};

/// Which edition decodes and stores: the compliance edition keeps the device
/// events (calibrations, models) as audit rows, the base edition has none.
enum class DownloadEdition { Compliance, Base };

/// How a download ended.
enum class DownloadOutcome {
  LostConnection,     ///< the meter changed or did not answer; nothing stored
  NoIdentifier,       ///< the identifier prompt was left empty or cancelled
  Listened,           ///< a listen-only meter: the listening dialog was shown
  NothingToDownload,  ///< no record after the last one stored
  Stored,             ///< the new records are stored
  Cancelled,          ///< the transfer was cancelled; nothing stored
};

/// The whole download of the connected meter into `db`. `manual_sn` is the
/// controller's flag of a typed identifier; `settings` holds "defaultserial".
/// The keep-alive stopped for the transfer runs again however the download ends,
/// except after a lost connection (the link is going). Decoding and store
/// failures are thrown; nothing of the dump is stored then.
DownloadOutcome downloadRecords(vellkit::SerialComm& comm, OrvathDatabase& db, bool& manual_sn,
                                vellkit::Settings& settings, DownloadEdition edition, const DownloadUi& ui);

/// Whether a version reply names listen-only meters.
bool isListenOnlyVersion(std::string_view version);

/// The firmware-age test of a "get -ver" reply: true when its firmware (the
/// second of 2 to 4 words, major.minor...) is below minDeviceVersion. Throws
/// CommunicationError for a reply of another shape.
bool isOldFirmware(std::string_view versionReply);

/// A listened result completed for the store: "Device", the water potential or
/// water activity it lacks, and while listening `annotation` when it has none.
vellkit::EntryDict listenedRecord(vellkit::EntryDict record, const std::string& device,
                                  const std::optional<std::string>& annotation);

/// Stores one listened record and commits. Returns nothing when stored, else the
/// message for the user (the store refused it: a record of that device and second
/// exists, or it has no device).
std::optional<std::string> storeListenedRecord(OrvathDatabase& db, const vellkit::EntryDict& record);

}  // namespace orvath
