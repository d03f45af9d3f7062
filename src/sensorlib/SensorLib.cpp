/*
 * Answers questions about sensors and derived products from tables that are built on first use and
 * kept in function-local statics. Lists draw on one another: the category table feeds the grouped
 * list, which feeds the headings and the list for one logger port, where entries are tested for
 * compatibility. Sensor lookups by number or name fall back to one shared unknown sensor, while
 * product lookups throw. Number formats are worked out on demand and cached behind a mutex.
 */
#include "sensorlib/SensorLib.h"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "toolkit/app/VellLogging.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"

namespace sensorlib {

namespace {

// Marks an entry of the grouped list as a sensor. sensorsChoicesForDevice tells sensors from
// headings by exactly this prefix and sensorCategories by a run of three blanks, so a shorter
// indent would turn sensors into headings.
const std::string kIndent = "    ";

struct Category {
  std::string heading;  // empty: the sensors stand alone
  std::vector<int> sensors;
};

// Sets the order of the grouped list and of the picture table. A number without a sensor would
// appear there as "Unknown", because getSensor falls back without an error. Sensors left out, such
// as 118 or the node channels, show up under "Other" while they are the current sensor.
const std::vector<Category>& categories() {
  static const std::vector<Category> table = {
      {"", {255}},
      {"Water Content", {252, 249, 120, 122, 119}},
      {"Water Potential", {121}},
      {"Environmental", {222, 251, 189, 187, 112, 159, 250, 245, 186}},
      {"Drainage and Depth", {223, 117, 116}},
      {"Electrical Conductivity", {113, 109}},
      {"Spectral Reflectance", {115, 114, 111, 110}},
      {"Water Flow", {188, 221, 183}},
      {"Miscellaneous", {247, 246, 184}},
      {"Discontinued Sensors", {248, 127, 126, 124, 125, 253, 254}},
  };
  return table;
}

// Picture names ("resized-" + name + ".png") of the sensors in the grouped list.
const std::map<int, std::string>& pictures() {
  static const std::map<int, std::string> table = {
      {255, "NoSensor"},   {252, "SM-5"},      {249, "SM-10"},      {120, "VPX-5L"},   {122, "VPX-5"},
      {119, "VPX-6"},      {121, "MPS-1"},     {222, "LeafWetness"}, {251, "Temperature2"},
      {189, "TSG-1"},      {187, "RainGuage"}, {112, "Temperature"}, {159, "Temperature"},
      {250, "Pyranometer"}, {245, "Pyranometer"}, {186, "Anemometer"}, {223, "CML-1"},
      {117, "CML-2"},      {116, "WLD-1"},     {113, "ECT"},        {109, "ECT"},
      {115, "SRS"},        {114, "SRS"},       {111, "SRS"},        {110, "SRS"},
      {188, "TSG-1"},      {221, "PressureSwitch"}, {248, "GB-1"},  {127, "VWC-5TE"},
      {126, "VWC-5TE"},    {124, "VWC-5TE"},   {125, "VWC-5T"},     {253, "SM-20"},
      {254, "SM-20A"},
  };
  return table;
}

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::vector<std::string> namesWhere(bool hidden) {
  std::vector<std::string> out;
  for (const Sensor& s : sensors())
    if (s.spec().hidden == hidden) out.push_back(s.sensorName());
  return out;
}

// The map holds addresses of elements in the vector from sensors(), so that vector must not grow
// or be reordered afterwards. Numbers are read unchecked, and emplace keeps the first entry if a
// number occurs twice.
std::map<int, Sensor*>& sensorByNum() {
  static std::map<int, Sensor*> map = [] {
    std::map<int, Sensor*> out;
    for (Sensor& s : sensors()) out.emplace(*s.sensorNum(), &s);
    return out;
  }();
  return map;
}

}  // namespace

void loadSensorLibrary() {
  enumTypes();
  PreferenceTypes();
  sensorByNum();
  ddps();
  sensorChoices();
  sensorChoicesDeluxe();
  sensorCategories();
  sensorChoicesHidden();
  imageMap();
  ddpChoices();
}

const std::vector<std::string>& sensorNames() {
  static const std::vector<std::string> names = namesWhere(false);
  return names;
}

const std::vector<std::string>& sensorNamesHidden() {
  static const std::vector<std::string> names = namesWhere(true);
  return names;
}

const std::vector<std::string>& sensorChoicesHidden() {
  static const std::vector<std::string> names = sensorNamesHidden();
  return names;
}

const std::vector<std::string>& sensorChoices() {
  static const std::vector<std::string> choices = [] {
    std::vector<std::string> out = {"None Selected"};
    // Dropping the last name relies on number order: entry 255, "None Selected", is the highest
    // number and not hidden, so it ends sensorNames(). A visible sensor numbered above 255 would
    // be dropped in its place.
    out.insert(out.end(), sensorNames().begin(), sensorNames().end() - 1);
    return out;
  }();
  return choices;
}

const std::vector<std::string>& sensorChoicesDeluxe() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> out;
    for (const Category& c : categories()) {
      if (!c.heading.empty()) out.push_back(c.heading);
      for (int num : c.sensors) out.push_back(kIndent + getSensor(num).sensorName());
    }
    return out;
  }();
  return list;
}

const std::vector<std::string>& sensorCategories() {
  static const std::vector<std::string> headings = [] {
    std::vector<std::string> out;
    for (const std::string& entry : sensorChoicesDeluxe())
      if (entry.find("   ") == std::string::npos) out.push_back(trimmed(entry));
    return out;
  }();
  return headings;
}

const std::vector<std::pair<std::string, std::string>>& imageMap() {
  static const std::vector<std::pair<std::string, std::string>> map = [] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Category& c : categories())
      for (int num : c.sensors)
        if (auto it = pictures().find(num); it != pictures().end())
          out.emplace_back(getSensor(num).sensorName(), "resized-" + it->second + ".png");
    return out;
  }();
  return map;
}

Sensor& getSensor(std::optional<int> sensorNum) {
  if (sensorNum)
    if (auto it = sensorByNum().find(*sensorNum); it != sensorByNum().end()) return *it->second;
  return unknownSensor();
}

Sensor& getSensorByName(const std::string& sensorName) {
  for (Sensor& s : sensors())
    if (s.sensorName() == sensorName) return s;
  vellkit::print(fmt::format("Warning found unknown sensor: '{}'!", vellkit::escapeForLog(sensorName)));
  return unknownSensor();
}

// Takes the kind's own pattern, lets an override of the sensor replace it, and turns the result
// into a printf format. Sensor number 0 counts as no sensor. A kind id outside the table throws in
// kindById before anything is cached.
std::string precFormat(int outputID, std::optional<int> sensorIDNum) {
  static std::mutex mutex;
  static std::map<std::pair<int, std::optional<int>>, std::string> formatCache;
  std::lock_guard lock(mutex);
  const auto key = std::pair{outputID, sensorIDNum};
  if (auto it = formatCache.find(key); it != formatCache.end()) return it->second;
  std::string pattern = kindById(outputID).prec;
  if (sensorIDNum && *sensorIDNum != 0) {
    const auto& overrides = getSensor(sensorIDNum).spec().precOverride;
    if (auto it = overrides.find(outputID); it != overrides.end()) pattern = it->second;
  }
  std::string format = "%d";
  // Counts the characters after the first point, up to a second point or the end. For "x.xxx" the
  // point is at 1 and the size is 5, so 5 - 1 - 1 = 3 gives "%.3f"; "x" has no point and stays
  // "%d", which needs an integer argument.
  if (const auto point = pattern.find('.'); point != std::string::npos) {
    const auto next = pattern.find('.', point + 1);
    const auto decimals = (next == std::string::npos ? pattern.size() : next) - point - 1;
    format = fmt::format("%.{}f", decimals);
  }
  formatCache.emplace(key, format);
  return format;
}

std::optional<std::string> isSensorCompatible(int portNum, const std::string& sensorName,
                                              const std::string& loggerType, std::optional<int> firmware,
                                              const std::vector<std::string>& traits,
                                              std::optional<int> curSensorNum, int latestKnownRv30Firmware) {
  // Firmware 0 is treated like a missing version. With the default of 9999 a minimum such as 211
  // is met, so an unknown version is not refused for its age.
  if (!firmware || *firmware == 0) {
    firmware = latestKnownRv30Firmware;
    vellkit::print(fmt::format("unknown firmware version.  Assuming most recent ({})", *firmware));
  }
  const Sensor& sensor = getSensorByName(trimmed(sensorName));
  const SensorSpec& s = sensor.spec();
  // The sensor already configured is accepted before the logger is looked at, even for an unknown
  // logger type. The test for a value matters: without it an absent current number would equal the
  // absent number of the unknown sensor.
  if (curSensorNum && sensor.sensorNum() == curSensorNum) return std::nullopt;
  if (loggerType.find("Rv30") != std::string::npos) {
    for (const std::string& trait : s.requiredTraits)
      if (std::find(traits.begin(), traits.end(), trait) == traits.end()) return "Incompatible logger (missing traits)";
    if (*firmware < s.Rv30min) {
      vellkit::printItems({"firmware:", std::to_string(*firmware)});
      // Versions are stored as major times 100 plus minor: 118 is reported as v1.18 and 205 as
      // v2.05, the minor part padded to two digits.
      return fmt::format("Incompatible firmware (requires v{}.{:02d} or greater)", s.Rv30min / 100, s.Rv30min % 100);
    }
  } else if (loggerType.find("Rv3b") != std::string::npos) {
    if (portNum == 1) {
      if (s.Rv3BOtherPorts && !s.Rv3BCommPort) return "Incompatible port";
      if (!s.Rv3BOtherPorts) return "Incompatible logger (Rv3b)";
    } else if (!s.Rv3BOtherPorts) {
      return "Incompatible logger (Rv3b)";
    }
  } else {
    return "Unknown logger";
  }
  return std::nullopt;
}

std::vector<std::string> sensorsChoicesForDevice(int portNum, std::optional<int> curSensorNum,
                                                 const std::string& loggerType, std::optional<int> firmware,
                                                 const std::vector<std::string>& traits) {
  std::string traitText;
  for (const auto& t : traits) traitText += (traitText.empty() ? "" : ", ") + t;
  vellkit::print(fmt::format("port {} logger {} firmware {} traits [{}]", portNum,
                             vellkit::escapeForLog(loggerType),
                             firmware ? std::to_string(*firmware) : std::string("None"),
                             vellkit::escapeForLog(traitText)));
  std::vector<std::string> out;
  for (const std::string& entry : sensorChoicesDeluxe()) {
    if (entry.rfind(kIndent, 0) != 0) {
      out.push_back(entry);
      continue;
    }
    out.push_back(isSensorCompatible(portNum, entry, loggerType, firmware, traits) ? entry + "*" : entry);
  }
  // An absent or unregistered current number yields the name "Unknown", which then appears under
  // "Other". Starred entries do not equal the plain name, so a refused current sensor is also
  // added there, without the star.
  const std::string current = getSensor(curSensorNum).sensorName();
  bool listed = false;
  for (const std::string& entry : out) listed = listed || trimmed(entry) == current;
  if (!listed) {
    out.push_back("Other");
    out.push_back(kIndent + current);
  }
  return out;
}

const std::vector<std::string>& ddpNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const DDP& p : ddps()) out.push_back(p.name);
    return out;
  }();
  return names;
}

const std::vector<std::string>& ddpChoices() {
  static const std::vector<std::string> choices = [] {
    std::vector<std::string> out = {"None Selected"};
    out.insert(out.end(), ddpNames().begin(), ddpNames().end());
    return out;
  }();
  return choices;
}

// For an id outside the kind table, kindById throws std::out_of_range while the message is being
// built, so callers must expect that type as well as VellError.
const DDP& getDerivedDataProduct(int ddpNum) {
  for (const DDP& p : ddps())
    if (p.measurement == ddpNum) return p;
  throw vellkit::VellError(
      fmt::format("Unknown ddp measurement type: {} ({})!", ddpNum, escapeNonAscii(kindById(ddpNum).description)));
}

// The "None Selected" entry put in front by ddpChoices is not taken from the product table, so
// callers have to deal with it before looking a choice up.
const DDP& getDerivedDataProductByName(const std::string& name) {
  for (const DDP& p : ddps())
    if (p.name == name) return p;
  throw vellkit::VellError("Unknown ddp: " + name + "!");
}

}  // namespace sensorlib
