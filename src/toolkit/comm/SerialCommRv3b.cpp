/*
 * Adapts the common link to two small devices and offers a yes-or-no probe for each. A probe opens
 * its own link on the port, asks how it is connected, reads the version and closes the link; an
 * exception on the way counts as no.
 */
#include "toolkit/comm/SerialCommRv3b.h"

#include <fmt/format.h>

#include "toolkit/locale/Translate.h"
#include "toolkit/util/NumText.h"

namespace vellkit {

std::optional<int> SerialCommRv3b::findCurBaud(std::optional<double>) {
  ser_->setBaudRate(9600);
  return 9600;
}

void SerialCommRv3b::changeBaud(int newbaud) {
  log(fmt::format("the small logger runs at 9600 baud only; {} baud refused", newbaud));
}

std::optional<std::int64_t> SerialCommRv3b::loggerRecordCount(std::optional<std::int64_t> startid) {
  // With startid 12 the command is "dump -enum -range 12 65535".
  std::string cmd = startid ? "dump -enum -range " + numtext::formatInt(*startid) + " 65535"
                            : "dump -enum -all 65535";
  QueryOptions o;
  // The count can change between calls, so a cached reply must not answer.
  o.useCache = false;
  ExchangeResult r = exchange(cmd, o);
  // Cancelling gives nullopt, while a reply whose first word is absent, not a number or negative
  // raises CommunicationError.
  if (r.status == ExchangeStatus::Cancelled) return std::nullopt;
  if (!r.ok()) throw VellError(_("The device is busy with another exchange. Please try again."));
  std::vector<std::string> words = wire::splitWords(r.text);
  std::optional<std::int64_t> n = words.empty() ? std::nullopt : numtext::parseInt(words.front());
  if (!n || *n < 0) throw CommunicationError();
  return n;
}

std::optional<std::string> SerialCommNS::queryConnectionType() {
  std::vector<std::string> words = wire::splitWords(checkedQuery("ping -stat"));
  if (words.size() < 3) return std::nullopt;
  return words[2] == "FF" ? "direct" : "radio";
}

namespace {

template <class Link>
bool probe(const std::string& port, SerialCommOptions options, const char* id, bool fromInfo) {
  QuietLog quiet;
  try {
    auto link = SerialComm::create<Link>(port, std::move(options));
    // A ping reply of fewer than three words gives nullopt, which differs from "direct" and so
    // makes the probe answer no.
    bool direct = link->queryConnectionType() == std::optional<std::string>("direct");
    std::string version = fromInfo ? link->getInfo().version : link->getVersion();
    std::vector<std::string> words = wire::splitWords(version);
    bool yes = direct && !words.empty() && words.front() == id;
    link->close();
    return yes;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool isRv3b(const std::string& port, SerialCommOptions options) {
  return probe<SerialCommRv3b>(port, std::move(options), "Rv3b", false);
}

bool isNS(const std::string& port, SerialCommOptions options) {
  return probe<SerialCommNS>(port, std::move(options), "NS", true);
}

}  // namespace vellkit
