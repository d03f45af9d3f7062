#pragma once
// The sensor library's vocabulary: the measurement kinds a field logger's sensors
// yield, the axis groups that gather the interchangeable units of one quantity
// under one chart axis, and the lookups between kinds, groups and stored
// preference texts.
//
// A kind's position in the kind table is its id. Logger data rows, stored records
// and chart series carry that id, so the order is part of the stored data format:
// kinds are only ever added at the end. The table is checked against the frozen
// name list when it is first built; a changed order stops the library loading.
//
// Every text here is English and is stored and compared as it is (no translation).
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/app/Preferences.h"

namespace sensorlib {

// The frozen kind list, in id order. Never reorder, rename or remove an entry:
// new kinds go at the end.
#define SENSORLIB_KINDS(X)                                                                   \
  X(PERVOLWATER) X(VOLWATER) X(PAW) X(IPF) X(TEMPC) X(TEMPF) X(SOLARRAD) X(DIELECTPERM)      \
  X(KILOPASCAL) X(MILLIVOLT) X(PAR) X(MILLDRAINAGE) X(INCHDRAINAGE) X(MINDEW) X(MINIRR)      \
  X(MILLRAIN) X(INCHRAIN) X(LRAIN) X(GRAIN) X(EC) X(PWEC) X(MILLIMOHS) X(RELHUMID)           \
  X(WATERACT) X(PLACEHOLDER1) X(MINDEWHI) X(COUNT) X(UNKNOWN) X(GDD) X(ET0) X(DLI)            \
  X(ANE_VALID) X(DIRECTION) X(WINDGUSTS) X(WINDSPEEDMPS) X(WINDSPEEDKPH) X(WINDSPEEDMPH)     \
  X(PERRELHUMID) X(VPD) X(CPM) X(PULSECOUNT) X(CUBICFEET) X(CUBICMETERS) X(MLITERS) X(BAR)   \
  X(PF) X(PERCENTFULL) X(MICROMOHS) X(WINDGUSTSKPH) X(WINDGUSTSMPH) X(DELTA) X(CHILLH)       \
  X(MILLCUMULATIVEDRAINAGE) X(INCHCUMULATIVEDRAINAGE) X(MILLGROUNDWATERLEVEL)                \
  X(INCHGROUNDWATERLEVEL) X(MILLGROUNDWATERDEPTH) X(RAWEPSILON) X(MILLIAMPS) X(BATTERY)     \
  X(RSSI) X(ATTEMPTS) X(VP) X(SI_532) X(SI_570) X(PRI) X(SI_800) X(SI_630) X(NDVI)

/// Kind constants: each equals the kind's id.
enum Kind : int {
#define SENSORLIB_KIND_ENUM(name) name,
  SENSORLIB_KINDS(SENSORLIB_KIND_ENUM)
#undef SENSORLIB_KIND_ENUM
  kKindCount
};
static_assert(kKindCount == 69, "the stored data format knows exactly 69 measurement kinds");

/// The frozen names, in id order.
inline constexpr std::array<std::string_view, kKindCount> kKindNames = {
#define SENSORLIB_KIND_NAME(name) #name,
    SENSORLIB_KINDS(SENSORLIB_KIND_NAME)
#undef SENSORLIB_KIND_NAME
};

/// Slice positions of a sensor's raw word.
enum SlicePosition : int { PRIMARY = 0, SECONDARY = 1, TERTIARY = 2, QUATERNARY = 3 };

/// An inclusive range; an absent bound is open.
struct Range {
  std::optional<double> low;
  std::optional<double> high;
  bool operator==(const Range&) const = default;
};

/// One measurement kind.
struct DataType {
  std::string name;
  std::string description;
  std::string greek = "x";
  std::string units;  ///< appended directly to a formatted value; most begin with a blank
  std::string prec = "x.xx";  ///< decimals = characters after the point; no point: whole
  int id = -1;
  std::string unicodeShortName = "Unknown";
  std::string graphType = "trace";  ///< "trace", "bar", "hidden" or "scan"
  std::string scanName;  ///< shown with a live reading
  std::string optName;   ///< option text within the axis group; stored in preferences
  std::optional<Range> displayRange = Range{0.0, std::nullopt};

  const std::string& legendName() const { return unicodeShortName; }
  /// Multi-line text for the log; characters outside ASCII as backslash escapes.
  std::string toLogText() const;
};

/// One axis group.
struct PreferenceType {
  std::string name;          ///< also the key of the group in a preference dictionary
  std::vector<int> options;  ///< kind ids in preference order
  std::string color = "000000";
  int defaultType = -1;      ///< the first option unless given
  std::optional<int> dependentType;
  std::string toLogText() const;
};

/// Raised when a kind table's order differs from the frozen list.
inline constexpr std::string_view kKindOrderMessage =
    "The order of data types in this list cannot be changed; the indices are used by the "
    "database!";

/// Checks that the first 69 kinds of `table` carry the frozen names in order; kinds
/// after the 69th pass. Throws vellkit::VellError(kKindOrderMessage) otherwise.
void checkKindOrder(std::span<const DataType> table);

/// The kind table, built and checked on first use.
const std::vector<DataType>& enumTypes();
/// The kind of an id; throws std::out_of_range for an id outside the table.
const DataType& kindById(int id);
/// The 41 axis groups in order.
const std::vector<PreferenceType>& PreferenceTypes();

/// Option texts and names of all kinds in id order.
const std::vector<std::string>& optNames();
const std::vector<std::string>& enumNames();
/// Names and ids of the grouped kinds, group by group in option order (66 entries).
const std::vector<std::string>& axis_type_order();
const std::vector<int>& axis_type_order_ids();

/// Option texts listed only for the translation catalogue.
const std::vector<std::string>& Localized();

/// The default kind of the first group holding `outputType`, or nothing.
std::optional<int> getBaseType(int outputType);
/// The preference key of a group name (the name itself).
std::string translatePrefName(const vellkit::Prefs& prefs, const std::string& name);
/// One kind per group, in group order, chosen by the preferences.
std::vector<int> whichOutputs(const vellkit::Prefs& prefs);
/// The kind the preferences choose for the group of `outputID`, or -1.
int getSelectedType(std::optional<int> outputID, const vellkit::Prefs& prefs);
/// The kinds a sensor with `outputs` shows under the preferences, in axis order.
std::vector<int> outputFactory(std::span<const std::optional<int>> outputs,
                               const vellkit::Prefs& prefs);
/// The first kind whose description, units, option or scan text equals `desc`.
std::optional<int> findTypeByDescription(const std::string& desc);

/// Text with every character outside ASCII written as \xNN, \uNNNN or \UNNNNNNNN.
std::string escapeNonAscii(std::string_view utf8);

}  // namespace sensorlib
