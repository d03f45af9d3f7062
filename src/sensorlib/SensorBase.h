#pragma once
// The sensor base: turns a series of a port's raw logger words into rows of
// measured quantities. A raw word is cut into bit slices, each slice checked
// against its range, converted by the sensor's formula into a measurement kind,
// the other units of the same quantity derived from it (°F from °C, percent from
// fraction and so on), and every value marked valid or invalid.
//
// A sensor is data: a `SensorSpec` record (slicing, ranges, outputs, coefficient
// sets, compatibility fields) with a table from kind to `Conversion`. The base
// conversions below serve every sensor for the kinds it does not convert itself.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "sensorlib/Formulas.h"
#include "sensorlib/SensorKinds.h"

namespace sensorlib {

/// One sample of a port: time-base seconds and the raw word (64-bit, so the whole
/// unsigned 32-bit range stays exact).
struct Sample {
  std::int64_t time = 0;
  std::int64_t raw = 0;
};

/// A row's value: a number, or a text for some live readings ("switch on").
using RowValue = std::variant<double, std::string>;

/// One output row: (port, kind, time, time, value, raw slice, 0, valid).
struct SensorRow {
  int port = 0;
  int kind = 0;
  std::int64_t time = 0;
  std::int64_t time2 = 0;
  RowValue value = 0.0;
  std::int64_t slice = 0;
  int zero = 0;
  int valid = 0;
  bool operator==(const SensorRow&) const = default;
};

/// The triple of one kind's conversion: values, valid flags and raw slices.
struct Cooked {
  std::vector<double> values;
  std::vector<std::uint8_t> valid;
  std::vector<std::int64_t> slices;
};

/// A coefficient: a number, or a text for the few options that name a unit.
using CoefValue = std::variant<double, std::string>;
/// One coefficient set: letter ("A".."F") or option name to value.
using CoefDict = std::map<std::string, CoefValue>;
/// The number stored under `key`, or `fallback` when there is none.
double coefNumber(const CoefDict& coefs, const std::string& key, double fallback = 0.0);

/// Named coefficient sets per kind. Indexing a kind it lacks gives the single,
/// empty set "standard"; `contains` sees only the kinds really present.
class Coefficients {
 public:
  using Sets = std::map<std::string, CoefDict>;
  Coefficients() = default;
  Coefficients(std::map<int, Sets> sets) : sets_(std::move(sets)) {}
  const Sets& operator[](int kind) const;
  bool contains(int kind) const { return sets_.count(kind) != 0; }
  bool empty() const { return sets_.empty(); }

 private:
  std::map<int, Sets> sets_;
};

/// The coefficients a caller passes for one kind: a set, or the name of one of
/// the sensor's sets for that kind.
using KindCoefs = std::variant<CoefDict, std::string>;
using AllCoefs = std::map<int, KindCoefs>;

/// Inclusive bit positions of one slice, counted from the least significant bit.
struct BitSlice {
  int first = 0;
  int last = 31;
};

/// (raw >> first) AND (2^(last - first + 1) - 1).
std::int64_t keepBits(std::int64_t raw, int first, int last);
std::vector<std::int64_t> keepBits(std::span<const std::int64_t> raw, int first, int last);

/// A formula written out: its text and the named sub-expressions.
struct EquationText {
  std::string text;
  std::vector<std::string> extraSymbols;
};

// ---- conversions: how one kind is made

/// Where a polynomial's x comes from: a slice (through the slice tests), or an
/// earlier converted kind times a factor (keeping that kind's validity and slices).
struct SliceX {
  int pos = PRIMARY;
};
struct KindX {
  int kind = 0;
  std::optional<double> factor;
};

namespace conv {
/// `f` of one slice, with the slice and raw-range tests.
struct Sliced {
  int pos = PRIMARY;
  Formula f;
};
/// `f` of an earlier kind's values, keeping its validity and slices.
struct FromKind {
  int source = 0;
  Formula f;
};
/// A + B x + C x² + D x³ + E x⁴ + F x⁵ with the caller's set, or a fixed set.
struct Poly {
  std::variant<SliceX, KindX> x;
  std::shared_ptr<const CoefDict> fixed;  ///< nothing: the caller's coefficients
};
/// The sensor's millivolt range over the 12-bit converter: slice x millivolt / 4096.0.
struct Millivolt {};
/// Relative humidity from vapour pressure and temperature: VP / es(T).
struct RhFromVp {};
/// Vapour pressure from relative humidity and temperature: RH x es(T).
struct VpFromRh {};
/// Humidity of a digital RH sensor from slice 1 and the converted temperature.
struct Rh159 {};
/// Its vapour pressure: slice 2 / 75.0 where stored, else RH x es(T).
struct Vp159 {};
/// Normalised band difference (a - b) / (a + b) of two earlier kinds; valid where
/// both are valid and non-zero; the whole raw value as slice.
struct BandRatio {
  int a = 0;
  int b = 0;
};
/// The raw values, all invalid.
struct Unknown {};
/// The counting rule on one slice: the amount per interval from running totals.
struct Accumulate {
  int pos = PRIMARY;
};
/// Litres per interval: the counting rule times the coefficients' "flow_quantity"
/// (default 0.005) in the unit "flow_type" (default "Liters").
struct FlowVolume {
  int pos = PRIMARY;
};
/// Drainage of a self-emptying lysimeter chamber from its tip and level counter.
struct Lysimeter {};
}  // namespace conv

using Conversion = std::variant<conv::Sliced, conv::FromKind, conv::Poly, conv::Millivolt,
                                conv::RhFromVp, conv::VpFromRh, conv::Rh159, conv::Vp159,
                                conv::BandRatio, conv::Unknown, conv::Accumulate,
                                conv::FlowVolume, conv::Lysimeter>;

/// Amount per interval from a series of scaled running totals `v`: 0 for the first
/// sample; where the total went down, the count across the wrap (when `adjustForWrap`)
/// or the total itself (the counter restarted).
std::vector<double> countingRule(std::span<const double> v, bool adjustForWrap, double wrapAt);
/// The counting rule written as text over the scaled reading "AT<sub>n</sub>".
EquationText countingRuleText(const Sym& slice, double scale, bool adjustForWrap, double wrapAt);
/// Litres per unit of a flow meter's "flow_type"; throws VellError
/// "Unknown conversion factor: <unit>" for any other text.
double flowUnitFactor(const std::string& unit);

/// How a sensor's live reading differs from its conversion.
enum class ScanMode {
  Plain,        ///< the rows of the conversion
  Lysimeter,    ///< drainage rows become "(NN% full) level" texts
  Accumulator,  ///< the reading's own count: converted after a zero reading at time 0
  Anemometer,   ///< as Accumulator, without the wind-speed rows
  TipCount,     ///< every row shows the tip count of the first
  Switch,       ///< one row: "switch on" above 2000, else "switch off"
  LeafWetness,  ///< "wet"/"not wet" at the 460 and 450 thresholds
  Reservoir,    ///< one row: percent level of the measurement reservoir
};

/// Everything that makes one sensor type, flattened.
struct SensorSpec {
  // identity and compatibility
  std::string sensorName = "Unknown Sensor";
  std::optional<int> sensorNum;
  std::optional<std::string> shortName;  ///< replaces the first word of the name
  std::string outputType = "Unknown";
  std::string receiveMethod = "RSMeasure";
  std::string loggerSupport = "Rv3, Rv3b, Rv30";
  int Rv30min = 0;
  bool Rv3BOtherPorts = false;
  bool Rv3BCommPort = false;
  std::vector<std::string> requiredTraits;
  bool accSensor = false;
  bool hidden = false;
  std::string description;
  std::string equationExplanation = "x is in terms of raw voltage response of the sensor";

  // slicing and validity
  std::vector<BitSlice> bits = {BitSlice{0, 31}};
  std::vector<std::optional<Range>> slicedValid = {std::nullopt, std::nullopt, std::nullopt};
  std::optional<Range> rawValid = Range{0.0, std::nullopt};  ///< nothing: no raw test
  std::map<int, Range> cookedValid;

  // conversion data
  std::vector<std::optional<int>> outputs;
  std::vector<int> extraTypes;  ///< kinds appended after every derived kind
  bool deriveKinds = true;      ///< false: the outputs imply no further kinds
  Coefficients defaultCoefs;
  std::map<int, std::string> precOverride;
  std::map<int, Range> cookedTypical;
  std::map<int, std::vector<int>> dependencies;
  double millivolt = 3000.0;
  std::vector<std::pair<int, Conversion>> conversions;

  // counting
  double scale = 1.0;           ///< amount per count
  bool adjustForWrap = false;   ///< a drop in the total is a wrap of the counter
  double wrapAt = 4294967296.0; ///< the count at which the logger's counter wraps  ///< before the base conversions

  // modes
  bool slicedDividesPrimaryBy50 = false;  ///< getSliced shows slice 0 as permittivity
  std::vector<int> unslicedKinds;         ///< kinds whose raw slice is not worth showing
  ScanMode scanMode = ScanMode::Plain;
  std::optional<std::vector<BitSlice>> scanBits;  ///< slices of a live reading

  /// The conversion of `kind`: the sensor's own, else the base's, else nothing.
  const Conversion* conversionFor(int kind) const;
};


/// The sensor configured on one port of a logger: (port, sensor number, name).
struct SensorConfig {
  int port = 0;
  int sensorNum = 0;
  std::string sensorName;
};

class Sensor {
 public:
  explicit Sensor(SensorSpec spec = {});
  /// A sensor object for one configured port: it takes the port, number and
  /// name from the configuration and starts with no coefficients of its own.
  Sensor(SensorSpec spec, const SensorConfig& config);

  /// The configured port, when the object was made for one.
  std::optional<int> port() const { return port_; }
  /// The coefficients of the configured port, by kind.
  AllCoefs& coefs() { return coefs_; }

  const SensorSpec& spec() const { return spec_; }
  const std::string& sensorName() const { return spec_.sensorName; }
  std::optional<int> sensorNum() const { return spec_.sensorNum; }

  /// The first blank-separated word of the name, unless the sensor has its own.
  std::string getShortName() const;
  /// The kinds yielded: outputs, then the kinds derived from them, then the extra
  /// kinds; repeats dropped (first kept). Entries for slices without a kind stay
  /// out of the list.
  std::vector<int> getTypes() const;
  /// The kinds of getTypes() that are in `axisSettings`, in getTypes() order.
  std::vector<int> getCurrentOutputs(std::span<const int> axisSettings) const;
  /// Slices of each raw value, one list per slice position.
  std::vector<std::vector<double>> getSliced(std::span<const std::int64_t> raw) const;
  /// False for kinds whose raw slice is the whole word of a computed index.
  bool showSliced(int outputID) const;
  /// Per value: inside cookedValid[typeID], bounds included (NaN never is).
  std::vector<std::uint8_t> validateCooked(int typeID, std::span<const double> cooked) const;

  /// Rows grouped by kind in getTypes() order, samples in order within a group.
  std::vector<SensorRow> cook(int port, std::span<const Sample> rawData, const AllCoefs& allCoefs = {});
  /// Rows of a live reading.
  std::vector<SensorRow> cookscan(int port, std::span<const Sample> rawData, const AllCoefs& allCoefs = {});

  /// The formula of `kind` as C-like text with `rawName` for the raw slice or
  /// source value; nothing for conversions that are no single formula.
  std::optional<EquationText> equation(int kind, const std::string& rawName = "x",
                                       const AllCoefs& allCoefs = {}) const;

  /// Triples of the last cook, by kind.
  const std::map<int, Cooked>& cookCache() const { return cookCache_; }

 private:
  std::vector<SensorRow> cookWith(int port, std::span<const Sample> rawData, const AllCoefs& allCoefs,
                                  const std::vector<BitSlice>& bits);

  SensorSpec spec_;
  std::optional<int> port_;
  AllCoefs coefs_;
  std::map<int, Cooked> cookCache_;
};

/// The kinds that an output implies, in order (°F for °C, and so on).
std::span<const int> derivedKinds(int kind);

}  // namespace sensorlib
