/*
 * Adds the service login, configuration code and equation store to MeterModel, which gets the
 * commands not matched here. Equations are written in index order, and public fields let a test
 * refuse a write or cut the link in the middle of a sequence.
 */
#include "support/CalvaneModel.h"

#include <cstdlib>
#include <sstream>

namespace sim {

CalvaneModel::CalvaneModel() {
  version = "QM7 1.34";
  serial = "42A";
}

std::optional<std::string> CalvaneModel::answerText(const std::string& cmd) {
  std::istringstream in(cmd);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  if (cmd.rfind("login *", 0) == 0) {
    ++logins;
    std::string given = cmd.substr(7);
    // The code passes alone or followed by a blank and extraDigit; a failed attempt also ends an
    // earlier login.
    loggedIn = given == serviceCode || given == serviceCode + " " + extraDigit;
    return std::string(loggedIn ? "OK" : "ERROR login");
  }
  if (cmd == "logout") {
    ++logouts;
    loggedIn = false;
    return std::string("OK");
  }
  if (cmd == "get -config") {
    long sum = 0;
    // Bytes are summed unsigned, so 0xFF adds 255. Serial "42A" gives 52+50+65 = 167, and with
    // configCode 32 the reply is 199.
    for (unsigned char c : serial) sum += c;
    return std::to_string(configCode + sum);
  }
  if (cmd == "get -eqn") return std::to_string(equations.size()) + " 10";
  if (w.size() == 3 && w[0] == "get" && w[1] == "-eqn") {
    std::size_t i = std::strtoul(w[2].c_str(), nullptr, 10);
    if (i >= equations.size()) return std::string("ERROR no equation");
    return equations[i];
  }
  if (cmd == "reset -eqn") {
    if (resetReply == "OK") equations.clear();
    return resetReply;
  }
  if (w.size() >= 7 && w[0] == "set" && w[1] == "-eqn") {
    const int write = eqnWrites++;
    // Setting silent makes the loss outlast this write.
    if (loseLinkAtEqnWrite >= 0 && write >= loseLinkAtEqnWrite) {
      silent = true;
      return std::nullopt;
    }
    if (refuseEqnWrites.count(write)) return std::string("ERROR memory full");
    std::size_t i = std::strtoul(w[2].c_str(), nullptr, 10);
    std::string line = w[3];
    for (std::size_t k = 4; k < w.size(); ++k) line += " " + w[k];
    if (i > equations.size()) return std::string("ERROR out of order");
    if (i == equations.size())
      equations.push_back(line);
    else
      equations[i] = line;
    return std::string("OK");
  }
  return MeterModel::answerText(cmd);
}

}  // namespace sim
