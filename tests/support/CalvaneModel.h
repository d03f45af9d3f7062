#pragma once
// The simulated series-4 meter: the base meter protocol plus the service login,
// the configuration code, the stored moisture-content equations with refusals of
// a chosen write, and logout.
#include <set>
#include <string>
#include <vector>

#include "support/MeterModel.h"

namespace sim {

class CalvaneModel : public MeterModel {
 public:
  CalvaneModel();

  std::string serviceCode = "4711";  ///< the code this meter accepts (a test value)
  std::string extraDigit = "5";
  int configCode = 32;               ///< "get -config" adds the serial's byte sum

  // What the login saw.
  int logins = 0;
  int logouts = 0;
  bool loggedIn = false;

  // Stored equations: the words of "get -eqn i".
  std::vector<std::string> equations;
  std::set<int> refuseEqnWrites;  ///< 0-based "set -eqn" writes to refuse
  int loseLinkAtEqnWrite = -1;    ///< from this write on the meter stays silent
  int eqnWrites = 0;
  std::string resetReply = "OK";

 protected:
  std::optional<std::string> answerText(const std::string& cmd) override;
};

}  // namespace sim
