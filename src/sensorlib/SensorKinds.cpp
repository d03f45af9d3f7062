/*
 * Holds the fixed table of measurement kinds and the groups of interchangeable units, and answers
 * lookups on both. Literal rows, whose order gives each kind its id, are expanded into `DataType`
 * objects on first use, and the groups are built the same way; both then stay unchanged for the
 * rest of the run. The axis order is the groups' options laid end to end. Choosing outputs goes
 * from a kind to its group, from the group's name to the text stored in the preferences, and from
 * that text back to a kind through `optName`. The rest finds a kind by text and writes records out
 * as log text.
 */
#include "sensorlib/SensorKinds.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "toolkit/util/Errors.h"
#include "toolkit/util/Print.h"

namespace sensorlib {

namespace {

// A display range in flat literal form, turned into an optional `Range` by `buildKinds`. `low` and
// `high` count only when `present` is set, and `high` is ignored when `highOpen` is set.
struct RangeSpec {
  bool present;
  double low;
  bool highOpen;
  double high;
};
constexpr RangeSpec kNoRange{false, 0, false, 0};
// Becomes a `Range` from 0 with no upper bound, unlike `kNoRange`, which leaves the kind without
// any display range.
constexpr RangeSpec kFromZero{true, 0, true, 0};
constexpr RangeSpec span(double low, double high) { return {true, low, false, high}; }

// One row of the kind table. A null units text defaults to the short name, a null
// option text to the description, a null scan text to the units.
struct KindRow {
  // A string_view, so that the compile-time order check compares characters; two `const char*`
  // values would be compared as pointers.
  std::string_view name;
  const char* description;
  const char* shortName;
  const char* units;
  const char* prec;
  const char* graph;
  // For display only in this table; the limits that mark a converted value invalid are in the
  // sensor's own `cookedValid`.
  RangeSpec range;
  const char* option;
  const char* scan;
};

// Marks a column that takes its default. It differs from "", which is a real, empty text: MINIRR's
// scan text "" stays empty and does not fall back to " minutes".
constexpr const char* kSame = nullptr;

// clang-format off
constexpr KindRow kKindRows[] = {
  {"PERVOLWATER", "Percent Volumetric Water Content (%)", "% VWC", kSame, "x.xx", "trace", span(-10, 100), "% VWC (Percent VWC)", kSame},
  {"VOLWATER", "Volumetric Water Content (m³/m³)", "m³/m³ VWC", " m³/m³", "x.xx", "trace", span(-0.1, 1), "m³/m³ (Volumetric Water Content)", kSame},
  {"PAW", "Plant Available Water (%)", "% PAW", kSame, "x.xx", "trace", kNoRange, "Plant Available Water", kSame},
  {"IPF", "Volumetric Water Content (IPF)", "IPF", " IPF", "x.xx", "trace", kNoRange, "IPF (inches per foot)", kSame},
  {"TEMPC", "Temperature (°C)", "°C Temp", "°C", "x.x", "trace", kNoRange, "°C (Celsius)", kSame},
  {"TEMPF", "Temperature (°F)", "°F Temp", "°F", "x.x", "trace", kNoRange, "°F (Fahrenheit)", kSame},
  {"SOLARRAD", "Solar Radiation (W/m²)", "W/m² Solar", " W/m²", "x.xx", "trace", kFromZero, "Solar Radiation", kSame},
  {"DIELECTPERM", "Apparent Dielectric Permittivity (εa)", "Dielectric Permittivity", " dielectric", "x.xx", "trace", span(0, 85), "Dielectric Permittivity", kSame},
  {"KILOPASCAL", "Water Potential (kPa)", "kPa Potential", " kPa", "x.xx", "trace", kNoRange, "kPa (kilopascal)", kSame},
  {"MILLIVOLT", "Millivolts", "Millivolts", " mV", "x.x", "trace", kFromZero, "mV (Millivolts)", kSame},
  {"PAR", "Photosynthectic Photon Flux Density (μmol/m²s)", "μmol/m²s PPFD", " μmol/m²s", "x.xx", "trace", kFromZero, "Photosynthetic Photon Flux Density", kSame},
  {"MILLDRAINAGE", "Drainage (mm)", "mm Drainage", " mm", "x.x", "bar", kFromZero, "mm (millimeters)", kSame},
  {"INCHDRAINAGE", "Drainage (in)", "in Drainage", " in", "x.xx", "bar", kFromZero, "in (inches)", kSame},
  {"MINDEW", "Leaf Wetness (minutes)", "min Wet (450 thresh)", " minutes", "x", "bar", kFromZero, "minutes (450 thres)", " (450 thresh)"},
  {"MINIRR", "Irrigation (minutes on)", "min Switch on", " minutes", "x", "bar", kFromZero, "Minutes Irrigation", ""},
  {"MILLRAIN", "Precipitation (mm)", "mm Precip", " mm", "x.x", "bar", kFromZero, "mm (millimeters)", " Tips"},
  {"INCHRAIN", "Precipitation (in)", "in Precip", " in", "x.x", "bar", kFromZero, "in (inches)", " Tips"},
  {"LRAIN", "Volume (liters)", "Liters", " liters", "x.xx", "bar", kFromZero, "Liters", " Tips"},
  {"GRAIN", "Volume (US gallons)", "Gallons (US)", " gallons", "x.xx", "bar", kFromZero, "Gallons (US)", " Tips"},
  {"EC", "Electrical Conductivity (dS/m)", "dS/m EC", " dS/m", "x.xx", "trace", kFromZero, "Bulk dS/m (decisiemens per meter)", kSame},
  {"PWEC", "Pore Water Electrical Conductivity (dS/m)", "dS/m Pore Water", " dS/m", "x.xx", "trace", kFromZero, "Pore Water Electrical Conductivity (decisiemens/meter)", kSame},
  {"MILLIMOHS", "Electrical Conductivity (mS/cm)", "mS/cm EC", " mS/cm", "x.xx", "trace", kFromZero, "Bulk mS/cm (millisiemens per centimeter)", kSame},
  {"RELHUMID", "Relative Humidity (RH)", "RH", " RH", "x.xx", "trace", span(0, 1), "RH (Relative Humidity)", kSame},
  {"WATERACT", "Water Activity (Aw)", "Aw", " Aw", "x.xx", "trace", kNoRange, "Aw (Water Activity)", kSame},
  {"PLACEHOLDER1", "PLACEHOLDER1", "PH1", kSame, "x.xx", "trace", kFromZero, kSame, kSame},
  {"MINDEWHI", "Leaf Wetness (minutes)", "min Wet (460 thresh)", " minutes", "x", "bar", kFromZero, "minutes (460 thres)", " (460 thresh)"},
  {"COUNT", "Counts", "Counts", " counts", "x", "trace", kFromZero, kSame, kSame},
  {"UNKNOWN", "Unknown", " Unknown (RAW)", "", "x", "hidden", kFromZero, kSame, kSame},
  {"GDD", "Growing Degree Day", "Growing Degree Day", " GDD", "x.xx", "trace", kFromZero, "Growing degree-day", kSame},
  {"ET0", "Reference Evapotranspiration (mm)", "mm ET₀", " mm", "x.xx", "bar", kFromZero, "Reference Evapotranspiration", kSame},
  {"DLI", "Daily Light Integral (mol/m²d)", "mol/m²d DLI", " mol/m²d", "x.xx", "trace", kFromZero, "Daily Light Integral", kSame},
  {"ANE_VALID", "Valid", " Valid", kSame, "x.xx", "trace", kFromZero, kSame, kSame},
  {"DIRECTION", "Wind Direction (°)", "° Direction", "°", "x", "hidden", kNoRange, "Wind Direction", kSame},
  {"WINDGUSTS", "Gusting Wind Speed (m/s)", "m/s Gusts", " m/s", "x.x", "hidden", kFromZero, "m/s (meters per second)", " revolutions"},
  {"WINDSPEEDMPS", "Wind Speed (m/s)", "m/s Wind", " m/s", "x.x", "trace", kFromZero, "m/s (meters per second)", kSame},
  {"WINDSPEEDKPH", "Wind Speed (km/h)", "km/h Wind", " km/h", "x", "trace", kFromZero, "km/h (kilometers per hour)", kSame},
  {"WINDSPEEDMPH", "Wind Speed (mph)", "mph Wind", " mph", "x", "trace", kFromZero, "mph (miles per hour)", kSame},
  {"PERRELHUMID", "Relative Humidity (%)", "% RH", kSame, "x.xx", "trace", span(0, 100), "% RH (Percent RH)", kSame},
  {"VPD", "Vapor Pressure Deficit (kPa)", "kPa VPD", " kPa", "x.xx", "trace", kNoRange, "Vapor Pressure Deficit", kSame},
  {"CPM", "Volumetric Water Content (cm/m)", "cm/m VWC", " cm/m", "x.xx", "trace", kNoRange, "cm/m (centimeter per meter)", kSame},
  {"PULSECOUNT", "Counts (pulses)", "Pulse Count", " pulses", "x", "bar", kFromZero, "Pulse Counts", kSame},
  {"CUBICFEET", "Volume (ft³)", "Cubic Feet", " ft³", "x.x", "bar", kFromZero, "ft³ (Cubic Feet)", kSame},
  {"CUBICMETERS", "Volume (m³)", "Cubic Meters", " m³", "x.x", "bar", kFromZero, "m³ (Cubic Meters)", kSame},
  {"MLITERS", "Volume (ml)", "Milliliters", " ml", "x.x", "bar", kFromZero, "ml (Milliliters)", kSame},
  {"BAR", "Water Potential (Bar)", "Bar Potential", " Bar", "x.xxx", "trace", kNoRange, "Bar", kSame},
  {"PF", "Suction (pF)", "pF Suction", " pF", "x.xxx", "trace", kNoRange, "pF (log scale)", kSame},
  {"PERCENTFULL", "percent full (measurement reservoir)", "% full (measurement reservoir)", kSame, "x", "scan", kFromZero, "% full (measurement reservoir)", kSame},
  {"MICROMOHS", "Electrical Conductivity (μS/cm)", "μS/cm EC", " μS/cm", "x.xx", "trace", kFromZero, "Bulk μS/cm (microsiemens per centimeter)", kSame},
  {"WINDGUSTSKPH", "Gusting Wind Speed (km/h)", "km/h Gusts", " km/h", "x", "hidden", kFromZero, "km/h (kilometers per hour)", " revolutions"},
  {"WINDGUSTSMPH", "Gusting Wind Speed (mph)", "mph Gusts", " mph", "x", "hidden", kFromZero, "mph (miles per hour)", " revolutions"},
  {"DELTA", "VWC Delta", "Delta", " m³/m³", "x.xx", "trace", kFromZero, "delta", " delta"},
  {"CHILLH", "Chill hours", "Chill hours", " Chill hours", "x.x", "trace", kFromZero, kSame, kSame},
  {"MILLCUMULATIVEDRAINAGE", "Cumulative Drainage (mm)", "mm Cumulative", " mm", "x.x", "trace", kFromZero, "mm (millimeters)", " mm depth"},
  {"INCHCUMULATIVEDRAINAGE", "Cumulative Drainage (in)", "in Cumulative", " in", "x.xx", "trace", kFromZero, "in (inches)", " inches depth"},
  {"MILLGROUNDWATERLEVEL", "Water Level (mm)", "mm Water level", " mm", "x.xx", "trace", kFromZero, "mm (millimeters)", " mm Water level"},
  {"INCHGROUNDWATERLEVEL", "Water Level (in)", "in Water level", " in", "x.xx", "trace", kFromZero, "in (inches)", " in Water level"},
  {"MILLGROUNDWATERDEPTH", "Groundwater depth (mm)", "Groundwater depth (mm)", " mm", "x.x", "trace", kNoRange, "mm (millimeters)", " mm groundwater depth"},
  {"RAWEPSILON", "70 MHz raw epsilon", "Rawepsilon", " rawepsilon", "x.xx", "trace", kFromZero, "Rawepsilon", kSame},
  {"MILLIAMPS", "Milliamps Charge Current", "Milliamps", " milliamps", "x.xx", "trace", kFromZero, "Milliamps", kSame},
  {"BATTERY", "Battery Percent", "Battery", " battery", "x.xx", "trace", kFromZero, "Battery", kSame},
  {"RSSI", "RSSI dBm", "dBm", " dBm", "x.xx", "trace", kFromZero, "Rssi", kSame},
  {"ATTEMPTS", "Xfer Attempt", "Attempts", " attempts", "x.xx", "trace", kFromZero, "Attempts", kSame},
  {"VP", "Vapor Pressure (kPa)", "kPa Vapor Pressure", " kPa", "x.xx", "trace", span(0, 20), kSame, kSame},
  {"SI_532", "", "532 nm", " 532 nm", "x.xxx", "hidden", kFromZero, kSame, kSame},
  {"SI_570", "570 nm", "570 nm", " 570 nm", "x.xxx", "hidden", kFromZero, kSame, kSame},
  {"PRI", "Photochemical Reflectance Index (PRI)", "PRI", " PRI", "x.xxx", "trace", span(-1.01, 1), "PRI", kSame},
  {"SI_800", "800 nm", "800 nm", " 800 nm", "x.xxx", "hidden", kFromZero, kSame, kSame},
  {"SI_630", "630 nm", "630 nm", " 630 nm", "x.xxx", "hidden", kFromZero, kSame, kSame},
  {"NDVI", "Normalized Difference Vegetation Index (NDVI)", "NDVI", " NDVI", "x.xxx", "trace", span(-1.01, 1), "NDVI", kSame},
};
// clang-format on

static_assert(std::size(kKindRows) == kKindCount, "one row per kind");

// Compares row by row with the frozen names. The loop may index both tables up to `kKindCount`
// because the assertion above has already fixed the number of rows.
constexpr bool rowsFollowFrozenNames() {
  for (std::size_t i = 0; i < kKindCount; ++i)
    if (kKindRows[i].name != kKindNames[i]) return false;
  return true;
}
// A row's position is its id, so a row inserted, swapped or renamed without the same change in
// `kKindNames` stops the build here instead of shifting the meaning of ids.
static_assert(rowsFollowFrozenNames(), "kind rows must stay in the frozen id order");

// One group of kinds that express the same quantity. `options` must not be empty, and its first
// entry becomes the default, so reordering the options changes what is shown when no preference is
// stored.
struct GroupRow {
  const char* name;
  std::vector<int> options;
  const char* color;
  // Set for "Wind Gusts" alone, which names WINDSPEEDMPS; the other groups leave it empty.
  std::optional<int> dependent;
};

// Expands the literal rows into `DataType` objects, filling in the defaulted texts. PERVOLWATER,
// for example, has neither units nor scan text, so both become its short name "% VWC".
std::vector<DataType> buildKinds() {
  std::vector<DataType> table;
  table.reserve(kKindCount);
  for (const KindRow& row : kKindRows) {
    DataType t;
    t.name = std::string(row.name);
    t.description = row.description;
    t.unicodeShortName = row.shortName;
    t.units = row.units ? row.units : row.shortName;
    t.prec = row.prec;
    t.graphType = row.graph;
    // Falls back to `t.units`, not `row.units`: the units may themselves be defaulted, so this
    // step has to come after they are filled in.
    t.scanName = row.scan ? row.scan : t.units;
    // PLACEHOLDER1 has no option text and takes its description. Preferences are matched against
    // this field, so changing an option text leaves choices stored under the old one unmatched.
    t.optName = row.option ? row.option : t.description;
    if (row.range.present)
      t.displayRange = Range{row.range.low, row.range.highOpen ? std::nullopt : std::optional(row.range.high)};
    else
      t.displayRange.reset();
    table.push_back(std::move(t));
  }
  // Checks the finished vector, since `kindById` uses its positions as ids. A throw here leaves
  // the static in `enumTypes` uninitialised, and the next call builds the table again.
  checkKindOrder(table);
  return table;
}

// The order of groups, and of options within them, becomes the axis order. The name is the key
// under which a choice is looked up in the preferences, so renaming a group hides the stored
// choice. PLACEHOLDER1, UNKNOWN and ANE_VALID belong to no group.
std::vector<PreferenceType> buildGroups() {
  // clang-format off
  const GroupRow rows[] = {
    {"Water Content", {VOLWATER, PERVOLWATER, CPM, DIELECTPERM, IPF}, "006633", std::nullopt},
    {"PAW", {PAW}, "006633", std::nullopt},
    {"Water Potential", {KILOPASCAL, BAR, PF}, "990099", std::nullopt},
    {"Humidity", {RELHUMID, WATERACT, PERRELHUMID, VP}, "ff0000", std::nullopt},
    {"Drainage", {MILLDRAINAGE, INCHDRAINAGE}, "ff6600", std::nullopt},
    {"Cumulative Drainage", {MILLCUMULATIVEDRAINAGE, INCHCUMULATIVEDRAINAGE}, "ff6600", std::nullopt},
    {"Water Level", {MILLGROUNDWATERLEVEL, INCHGROUNDWATERLEVEL}, "00cccc", std::nullopt},
    {"Groundwater Depth", {MILLGROUNDWATERDEPTH}, "ff7fcc", std::nullopt},
    {"Precipitation", {MILLRAIN, INCHRAIN}, "000099", std::nullopt},
    {"Electrical Conductivity", {MILLIMOHS, EC, MICROMOHS}, "663333", std::nullopt},
    {"PWEC", {PWEC}, "663333", std::nullopt},
    {"Volume", {LRAIN, GRAIN, MLITERS, CUBICFEET, CUBICMETERS}, "000099", std::nullopt},
    {"Wind Speed", {WINDSPEEDMPS, WINDSPEEDKPH, WINDSPEEDMPH}, "99cc33", std::nullopt},
    {"Wind Gusts", {WINDGUSTS, WINDGUSTSKPH, WINDGUSTSMPH}, "99cc33", WINDSPEEDMPS},
    {"Leaf Wetness", {MINDEW, MINDEWHI}, "ff0099", std::nullopt},
    {"MILLIVOLT", {MILLIVOLT}, "ff7fcc", std::nullopt},
    {"SOLARRAD", {SOLARRAD}, "7f7fcc", std::nullopt},
    {"PAR", {PAR}, "00cccc", std::nullopt},
    {"PULSECOUNT", {PULSECOUNT}, "000099", std::nullopt},
    {"DIRECTION", {DIRECTION}, "99cc33", std::nullopt},
    {"COUNT", {COUNT}, "000000", std::nullopt},
    {"GDD", {GDD}, "0033ff", std::nullopt},
    {"CHILLH", {CHILLH}, "0033ff", std::nullopt},
    {"VPD", {VPD}, "ff0000", std::nullopt},
    {"MINIRR", {MINIRR}, "000000", std::nullopt},
    {"PERCENTFULL", {PERCENTFULL}, "000000", std::nullopt},
    {"DLI", {DLI}, "000000", std::nullopt},
    {"DELTA", {DELTA}, "006633", std::nullopt},
    {"ET0", {ET0}, "000000", std::nullopt},
    {"RAWEPSILON", {RAWEPSILON}, "000000", std::nullopt},
    {"MILLIAMPS", {MILLIAMPS}, "000000", std::nullopt},
    {"BATTERY", {BATTERY}, "000000", std::nullopt},
    {"RSSI", {RSSI}, "000000", std::nullopt},
    {"ATTEMPTS", {ATTEMPTS}, "000000", std::nullopt},
    {"NDVI", {NDVI}, "ffcc22", std::nullopt},
    {"PRI", {PRI}, "ffcc22", std::nullopt},
    {"SI_532", {SI_532}, "9900ee", std::nullopt},
    {"SI_570", {SI_570}, "000099", std::nullopt},
    {"SI_630", {SI_630}, "ff0044", std::nullopt},
    {"SI_800", {SI_800}, "ff0000", std::nullopt},
    {"Temperature", {TEMPC, TEMPF}, "0033ff", std::nullopt},
  };
  // clang-format on
  std::vector<PreferenceType> groups;
  for (const GroupRow& row : rows) {
    PreferenceType g;
    g.name = row.name;
    g.options = row.options;
    g.color = row.color;
    // Not the lowest id but the first listed: "Water Content" defaults to VOLWATER although
    // PERVOLWATER comes earlier in the kind table.
    g.defaultType = row.options.front();
    g.dependentType = row.dependent;
    groups.push_back(std::move(g));
  }
  return groups;
}

// Searches the groups in order and returns the first that lists the kind, or null for a kind
// without a group. The pointer refers into the static vector and stays valid for the rest of the
// run.
const PreferenceType* groupOf(int kind) {
  for (const PreferenceType& g : PreferenceTypes())
    for (int option : g.options)
      if (option == kind) return &g;
  return nullptr;
}

// The text a preference dictionary holds for a group, when it holds one.
std::optional<std::string> storedChoice(const vellkit::Prefs& prefs, const std::string& group) {
  // Preferences that are not an object, such as null or an array, count as holding no choice.
  if (!prefs.is_object()) return std::nullopt;
  auto it = prefs.find(group);
  if (it == prefs.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  // A value that is no string is returned as its JSON text, so 5 gives "5" and null gives "null".
  // Such an entry still counts as a stored choice and then normally fails to match an option,
  // which is not the same as having no entry.
  return it->dump();
}

// Writes "None" for a missing range and for an open end, so a range from -0.1 without an upper
// bound reads "(-0.1, None)".
std::string rangeText(const std::optional<Range>& r) {
  if (!r) return "None";
  auto bound = [](const std::optional<double>& b) { return b ? fmt::format("{}", *b) : std::string("None"); };
  return "(" + bound(r->low) + ", " + bound(r->high) + ")";
}

}  // namespace

// Requires the first `kKindCount` rows to carry the frozen names in order; further rows after them
// are accepted. A table that is too short fails on size before it is indexed.
void checkKindOrder(std::span<const DataType> table) {
  bool same = table.size() >= kKindCount;
  for (std::size_t i = 0; same && i < kKindCount; ++i) same = table[i].name == kKindNames[i];
  if (!same) throw vellkit::VellError(std::string(kKindOrderMessage));
}

// Built on the first call. Initialisation of a local static is thread-safe, and it also lets
// static objects elsewhere call this during start-up without depending on initialisation order.
const std::vector<DataType>& enumTypes() {
  static const std::vector<DataType> table = buildKinds();
  return table;
}

const DataType& kindById(int id) {
  const auto& table = enumTypes();
  // The negative test comes before the cast, which would turn -1 into a huge unsigned number. The
  // -1 that `getSelectedType` returns for no match therefore throws here and has to be filtered
  // out first.
  if (id < 0 || static_cast<std::size_t>(id) >= table.size())
    throw std::out_of_range(fmt::format("No measurement kind with id {}", id));
  return table[static_cast<std::size_t>(id)];
}

const std::vector<PreferenceType>& PreferenceTypes() {
  static const std::vector<PreferenceType> groups = buildGroups();
  return groups;
}

namespace {
// Copies one text field of each kind, chosen by member pointer, in id order, so that an index into
// the result is the kind's id.
std::vector<std::string> kindTexts(std::string DataType::*field) {
  std::vector<std::string> out;
  for (const DataType& t : enumTypes()) out.push_back(t.*field);
  return out;
}
}  // namespace

const std::vector<std::string>& optNames() {
  static const std::vector<std::string> names = kindTexts(&DataType::optName);
  return names;
}

const std::vector<std::string>& enumNames() {
  static const std::vector<std::string> names = kindTexts(&DataType::name);
  return names;
}

// Flattens the groups into one list of ids, starting with VOLWATER and PERVOLWATER and ending with
// TEMPC and TEMPF. Kinds without a group are absent, which also keeps them out of `outputFactory`.
const std::vector<int>& axis_type_order_ids() {
  static const std::vector<int> ids = [] {
    std::vector<int> out;
    for (const PreferenceType& g : PreferenceTypes()) out.insert(out.end(), g.options.begin(), g.options.end());
    return out;
  }();
  return ids;
}

// The same sequence as `axis_type_order_ids`, as names, so equal positions in the two lists mean
// the same kind.
const std::vector<std::string>& axis_type_order() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (int id : axis_type_order_ids()) out.push_back(kindById(id).name);
    return out;
  }();
  return names;
}

// A fixed list in which "0 seconds (default)" stands at two positions, so a search by text cannot
// tell those entries apart.
const std::vector<std::string>& Localized() {
  static const std::vector<std::string> texts = {
      "Use Windows Regional & Language Options", "5 (default)", "0 seconds (default)",
      "0 seconds (default)", "115200 (default)", "60 Hz Power", "3 (default)", "Disabled",
      "Low to High"};
  return texts;
}

// Gives the default kind of the group, so TEMPF gives TEMPC; a kind without a group gives nothing.
std::optional<int> getBaseType(int outputType) {
  const PreferenceType* g = groupOf(outputType);
  if (!g) return std::nullopt;
  return g->defaultType;
}

// Returns the name unchanged. Both preference lookups pass the group name through here, so a
// mapping added at this point would change the key for both.
std::string translatePrefName(const vellkit::Prefs&, const std::string& name) { return name; }

// Picks one kind for each group, in group order, whatever a sensor yields. A missing or unmatched
// preference falls back to the group's default, so the result has as many entries as there are
// groups.
std::vector<int> whichOutputs(const vellkit::Prefs& prefs) {
  std::vector<int> out;
  for (const PreferenceType& g : PreferenceTypes()) {
    // With a single option there is nothing to choose, so the preferences are not consulted.
    if (g.options.size() == 1) {
      out.push_back(g.options.front());
      continue;
    }
    auto stored = storedChoice(prefs, translatePrefName(prefs, g.name));
    if (!stored) {
      out.push_back(g.defaultType);
      continue;
    }
    // The search is limited to the group's own options because option texts repeat between groups:
    // "mm (millimeters)" belongs to drainage, precipitation and water level kinds alike.
    std::optional<int> found;
    for (std::size_t id = 0; id < enumTypes().size(); ++id)  // id order; the last match wins
      for (int option : g.options)
        if (option == static_cast<int>(id) && enumTypes()[id].optName == *stored) found = option;
    if (!found) {
      vellkit::print("Failed to find outputID!");
      found = g.defaultType;
    }
    out.push_back(*found);
  }
  return out;
}

// Maps one output to the unit the user chose for its group: TEMPC with "°F (Fahrenheit)" stored
// gives TEMPF. Returns -1, after printing a message, for no kind, a kind without a group or a
// stored text that matches no option.
int getSelectedType(std::optional<int> outputID, const vellkit::Prefs& prefs) {
  const PreferenceType* g = outputID ? groupOf(*outputID) : nullptr;
  if (g) {
    auto stored = storedChoice(prefs, translatePrefName(prefs, g->name));
    // Without a stored choice the kind itself is kept, not the group's default as in
    // `whichOutputs`: TEMPF stays TEMPF.
    if (!stored) return *outputID;
    for (std::size_t id = 0; id < enumTypes().size(); ++id)  // id order; the first match wins
      for (int option : g->options)
        if (option == static_cast<int>(id) && enumTypes()[id].optName == *stored) return option;
  }
  // Reached both without a kind and after a failed match. Fetching the name for the message throws
  // std::out_of_range when the id is outside the table.
  if (!outputID)
    vellkit::print("outputID was None!");
  else
    vellkit::printItems({"Couldn't find selected type for:", kindById(*outputID).name});
  return -1;
}

// Turns a sensor's outputs into the kinds to show, in axis order rather than in the order given.
// With outputs {TEMPC, TEMPF} and "°F (Fahrenheit)" stored, both map to TEMPF and it appears
// twice.
std::vector<int> outputFactory(std::span<const std::optional<int>> outputs, const vellkit::Prefs& prefs) {
  std::vector<int> out;
  for (int kind : axis_type_order_ids()) {
    bool has = false;
    // Empty entries stand for slices without a kind and match nothing. A kind repeated in
    // `outputs` is still handled once, since the outer loop runs over the axis order.
    for (const auto& o : outputs) has = has || (o && *o == kind);
    if (!has) continue;
    int chosen = getSelectedType(kind, prefs);
    if (chosen != -1) out.push_back(chosen);
  }
  return out;
}

// Finds the lowest id whose description, units, option text or scan text equals `desc` exactly,
// leading blank included. " kPa" gives KILOPASCAL, although VPD and VP have the same units.
std::optional<int> findTypeByDescription(const std::string& desc) {
  // Guards the cache, which is shared by all callers; the lock is held through the table search
  // and the insertion.
  static std::mutex mutex;
  static std::map<std::string, std::optional<int>> cache;
  std::lock_guard lock(mutex);
  if (auto it = cache.find(desc); it != cache.end()) return it->second;
  std::optional<int> found;
  const auto& table = enumTypes();
  for (std::size_t id = 0; id < table.size() && !found; ++id) {
    const DataType& t = table[id];
    if (t.description == desc || t.units == desc || t.optName == desc || t.scanName == desc)
      found = static_cast<int>(id);
  }
  // Misses are stored too, so an unknown text is searched for only once. The kind table never
  // changes, so entries need no expiry, but the cache grows with each new text.
  cache.emplace(desc, found);
  return found;
}

std::string escapeNonAscii(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The lead byte gives the sequence length, and the mask below keeps its payload bits. A
    // continuation byte in lead position gets length 1, which the next test treats as stray.
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    std::uint32_t cp = len == 4 ? (c & 0x07u) : len == 3 ? (c & 0x0Fu) : len == 2 ? (c & 0x1Fu) : c;
    // The length test comes before the loop reads ahead, so a sequence cut off at the end of the
    // text is never read past its end.
    bool ok = len > 1 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      ok = (cc & 0xC0u) == 0x80u;
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    if (!ok) {
      // Discards the partly built code point. With the length back at 1, the bytes after it are
      // examined afresh, so a valid character that follows a broken sequence is kept.
      cp = c;  // a stray byte stands for itself
      len = 1;
    }
    if (cp < 0x100)
      out += fmt::format("\\x{:02x}", cp);
    else if (cp < 0x10000)
      out += fmt::format("\\u{:04x}", cp);
    else
      out += fmt::format("\\U{:08x}", cp);
    i += len;
  }
  return out;
}

// Escapes the assembled text as a whole, so symbols in any field come out as ASCII: units "°C"
// appear as \xb0C. The line breaks of the layout survive because they are ASCII.
std::string DataType::toLogText() const {
  std::string text = fmt::format(
      "DataType:\n  name: {}\n  description: {}\n  greek: {}\n  units: {}\n  prec: {}\n  usn: {}\n"
      "  scanName: {}\n  graphType: {}\n  optName: {}\n  displayRange: {}",
      name, description, greek, units, prec, unicodeShortName, scanName, graphType, optName,
      rangeText(displayRange));
  return escapeNonAscii(text);
}

// Lists the options by kind name, separated by commas. An option or default id outside the kind
// table makes `kindById` throw; the dependent kind is not part of the text.
std::string PreferenceType::toLogText() const {
  std::string kinds;
  for (int option : options) kinds += (kinds.empty() ? "" : ", ") + kindById(option).name;
  return fmt::format("PreferenceType {}: [{}] color {} default {}", name, kinds, color,
                     kindById(defaultType).name);
}

}  // namespace sensorlib
