#pragma once
// A proxy auto-configuration script, evaluated with libpacparser. The script is
// outside input (it comes from the network or the desktop settings), so it never
// runs in this process: each evaluation starts the helper program orvath-pac-eval
// (with the command runner's deadline), which starts the engine, runs the script
// and its lookups and writes each result back as soon as it has it. The answers
// are size-capped, and a helper that has not finished by the deadline is killed
// and reaped; what it had not answered by then counts as a failure of the engine.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/net/HttpClient.h"
#include "toolkit/net/PacRecords.h"

namespace vellkit {

/// What one evaluation in a child gave.
struct PacEvaluation {
  bool loaded = false;  ///< the script ran to its end
  std::string error;    ///< why it did not, or why a lookup has no answer
  /// One entry per lookup that was answered in time, in order; nothing where the
  /// engine failed or the answer was too long.
  std::vector<std::optional<std::string>> answers;
};

/// A lookup: the URL and the host the script is asked about.
using PacLookup = std::pair<std::string, std::string>;

class PacFile {
 public:
  /// Downloads the script from an http(s) address (without the proxy map, size-capped)
  /// or reads it from an existing local file, and evaluates it with the lookups for
  /// the maker's web host. Any other text, or an empty one, gives no script. A failed
  /// download throws HttpError.
  explicit PacFile(const std::string& pac_url);
  PacFile(const PacFile&) = delete;
  PacFile& operator=(const PacFile&) = delete;

  bool has_pac() const { return has_pac_; }
  /// The local path of the script when it was read from a file.
  const std::optional<std::string>& pac_file() const { return pac_file_; }

  /// The map the script gives for the maker's web host: "http" and "https" at most.
  /// Computed once, then kept.
  ProxyMap vell_proxies();

  /// The engine's raw answer for one URL and host (a fresh evaluation of the
  /// script), or nothing when it fails.
  std::optional<std::string> findProxy(const std::string& url, const std::string& host);

  /// Largest script that is downloaded.
  static constexpr std::size_t kMaxScriptBytes = 1u << 20;
  /// Longest answer of one lookup that is taken.
  static constexpr std::size_t kMaxAnswerBytes = pacrecords::kMaxAnswerBytes;
  /// How long one evaluation may take before its helper is killed.
  static constexpr double kEvaluationSeconds = 5;

 private:
  void initPac(const std::string& script);

  bool has_pac_ = false;
  std::string script_;
  std::optional<std::string> pac_file_;
  PacEvaluation first_;  // the evaluation made by initPac, with the maker's lookups
  std::optional<ProxyMap> lookup_;
};

/// Runs the script and then the lookups in the helper program; ends within
/// `deadlineSeconds` (plus the time to reap the child) whatever the script does.
PacEvaluation evaluatePac(const std::string& script, const std::vector<PacLookup>& lookups,
                          double deadlineSeconds = PacFile::kEvaluationSeconds);

/// The address of the first "PROXY" entry of a PAC answer ("PROXY a:1; DIRECT" gives "a:1").
std::optional<std::string> firstProxyOfAnswer(const std::string& answer);

/// Host name of the maker's web site that the PAC lookups ask about (a setting).
std::string makerWebHost();
void setMakerWebHost(std::string host);

/// The page download used for the script: one GET with the HTTP client's defaults
/// (environment proxies, the process-wide default time-out), the body of a reply of
/// any status, decoded to UTF-8 where the reply declares Latin-1. Throws HttpError.
std::string DownloadPage(const std::string& url, std::size_t maxBytes = PacFile::kMaxScriptBytes);

}  // namespace vellkit
