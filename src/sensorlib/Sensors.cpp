/*
 * Builds the sensor catalogue: one specification per sensor number, saying how a raw word is cut
 * into slices, which ranges are valid and how slices become measured kinds. A sensor starts from a
 * family or a related sensor, and a function passed to derive changes the fields that differ; the
 * rest is inherited, so an edit to sensor122 also reaches 120, 119 and 118 unless they override
 * it. buildCatalogue gathers the specifications, adds the node channels and counting sensors, and
 * sorts them by number. sensors() then makes one Sensor from each specification, once, in that
 * order.
 */
#include "sensorlib/Sensors.h"

#include "sensorlib/CatalogueBuild.h"

#include <algorithm>
#include <memory>
#include <string>

namespace sensorlib {

namespace {

using namespace formula;
using conv::BandRatio;
using conv::Poly;
using conv::Sliced;

using catalogue::convert;
using catalogue::derive;

Range atLeast(double low) { return Range{low, std::nullopt}; }
Range between(double low, double high) { return Range{low, high}; }
Range atMost(double high) { return Range{std::nullopt, high}; }

// For polynomials whose coefficients belong to the sensor itself. The water content rules in the
// catalogue below pass nullptr instead and come with sets in defaultCoefs, named by growing
// medium. Being const, a set can be shared by copies of a specification.
std::shared_ptr<const CoefDict> fixedCoefs(CoefDict c) { return std::make_shared<const CoefDict>(std::move(c)); }

// isSensorCompatible reads these two flags for Rv3b loggers: without the first a sensor is refused
// on every port there, without the second on port 1.
void bothPorts(SensorSpec& s) {
  s.Rv3BOtherPorts = true;
  s.Rv3BCommPort = true;
}

// Digital soil sensors pack permittivity (or water content), temperature and
// conductivity: s0 bits 0-11, s1 bits 22-31, s2 bits 12-21.
const std::vector<BitSlice> kSoilBits = {{0, 11}, {22, 31}, {12, 21}};

// ---- special entries

SensorSpec noneSelected() {
  return derive(SensorSpec{}, [](SensorSpec& s) {
    // Must stay the highest number: the catalogue is sorted by number, and sensorChoices drops the
    // last visible name, taking it to be this one.
    s.sensorNum = 255;
    s.sensorName = "None Selected";
    bothPorts(s);
    s.description = "No sensor on this port.";
  });
}

// ---- permittivity, temperature and conductivity

SensorSpec sensor122() {
  return derive(digitalFamily(), [](SensorSpec& s) {
    s.sensorNum = 122;
    s.sensorName = "VPX-5 Moisture/Temp/EC";
    s.bits = kSoilBits;
    // A 12-bit slice can hold 0 to 4095 and a 10-bit slice 0 to 1023. The upper bounds stop one
    // short, so a slice with all bits set does not count as a valid reading.
    s.slicedValid = {between(0, 4094), between(0, 1022), between(0, 1022)};
    s.rawValid = atLeast(1);
    s.loggerSupport = "Rv30 ver. 1.10/1.18";
    s.Rv30min = 118;
    s.outputs = {DIELECTPERM, TEMPC, EC};
    convert(s, DIELECTPERM, Sliced{PRIMARY, Div{50.0}});
    convert(s, TEMPC, Sliced{SECONDARY, T5{}});
    convert(s, EC, Sliced{TERTIARY, Ec122{}});
    // Water content over the raw count, that is the permittivity times 50.
    convert(s, VOLWATER, Poly{KindX{DIELECTPERM, 50.0}, nullptr});
    // These sets expect x as a raw count: a permittivity of 20 is multiplied back to 1000. They
    // cannot be exchanged with those of sensor119, where x would be 20.
    s.defaultCoefs = Coefficients({{VOLWATER,
                                    {{"mineral", {{"A", -0.053}, {"B", 0.000584}, {"C", -2.2e-07}, {"D", 3.44e-11}}},
                                     {"rockwool", {{"A", 0.0266}, {"B", 0.00131}, {"C", -6.71e-07}}},
                                     {"potting", {{"A", -0.247}, {"B", 0.00145}, {"C", -8.23e-07}, {"D", 1.8e-10}}},
                                     {"perlite", {{"A", -0.0685}, {"B", 0.00105}, {"C", -4.28e-07}}}}}});
    s.cookedTypical = {{DIELECTPERM, between(0, 81.88)}, {TEMPC, between(-40.0, 111.0)}, {EC, between(0.0, 23.1)}};
    s.equationExplanation = "x is in terms of raw output of the sensor";
    s.description =
        "5 cm digital permittivity, temperature and conductivity sensor with factory calibration; "
        "temperature and EC are stored with a piecewise-linear compression.";
  });
}

// Clearing the third entry rather than shortening the list keeps the positions of the other two.
// The inherited EC rule stays in the specification but is no longer an output.
SensorSpec sensor120() {
  return derive(sensor122(), [](SensorSpec& s) {
    s.sensorNum = 120;
    s.sensorName = "VPX-5L Moisture/Temp";
    s.outputs[TERTIARY] = std::nullopt;
  });
}

SensorSpec sensor119() {
  return derive(sensor122(), [](SensorSpec& s) {
    s.sensorNum = 119;
    s.sensorName = "VPX-6 Moisture/Temp/EC";
    s.Rv30min = 209;
    convert(s, EC, Sliced{TERTIARY, Exp10Ec{215.0}});
    // Water content over the permittivity itself.
    convert(s, VOLWATER, Poly{KindX{DIELECTPERM, std::nullopt}, nullptr});
    // Assignment replaces the inherited sets completely, so the rockwool, potting and perlite sets
    // of sensor122 do not apply here.
    s.defaultCoefs =
        Coefficients({{VOLWATER,
                       {{"mineral", {{"A", -0.0753}, {"B", 0.0367}, {"C", -0.000762}, {"D", 5.89e-06}}},
                        {"soilless", {{"A", 0.0521}, {"B", 0.022}, {"C", -0.000239}, {"D", 1.3e-06}}}}}});
    s.slicedDividesPrimaryBy50 = true;
    // An entry here replaces the kind's own pattern in precFormat: EC with "x.xxx" is shown with
    // "%.3f", and MICROMOHS with "x" as a whole number.
    s.precOverride = {{CPM, "x.x"},  {MILLIMOHS, "x.xxx"},  {MICROMOHS, "x"}, {EC, "x.xxx"},
                      {PWEC, "x.xxx"}, {PERVOLWATER, "x.x"}, {VOLWATER, "x.xxx"}};
    s.cookedTypical = {{DIELECTPERM, between(0, 81.88)}, {TEMPC, between(-40.0, 111.0)}};
    s.equationExplanation = "x is in terms of Apparent Dielectric Permittivity (ε)";
    s.description = "Digital permittivity, temperature and conductivity sensor with a logarithmic EC scale.";
  });
}

SensorSpec sensor118() {
  return derive(sensor119(), [](SensorSpec& s) {
    s.sensorNum = 118;
    s.sensorName = "VPX-6E Moisture/Temp/EC";
  });
}

// ---- water content, temperature and conductivity

SensorSpec sensor127() {
  return derive(digitalFamily(), [](SensorSpec& s) {
    s.sensorNum = 127;
    s.sensorName = "VWC-5TE Moisture/Temp/EC";
    s.bits = kSoilBits;
    s.rawValid = atLeast(450);
    s.outputs = {VOLWATER, TEMPC, EC};
    // Permittivity has no slice of its own here: it is computed from the same primary slice as
    // water content, with fixed coefficients, and is listed apart from the outputs.
    s.extraTypes = {DIELECTPERM};
    s.Rv30min = 110;
    s.loggerSupport = "Rv30 ver. 1.10";
    convert(s, VOLWATER, Poly{SliceX{PRIMARY}, nullptr});
    // Temperature is stored in tenths with an offset of 400, which allows values below zero: slice
    // 0 is -40.0, 650 is 25.0 and 1023 is 62.3.
    convert(s, TEMPC, Sliced{SECONDARY, OffsetDiv{400, 10.0}});
    convert(s, EC, Sliced{TERTIARY, Div{100.0}});
    convert(s, DIELECTPERM,
            Poly{SliceX{PRIMARY}, fixedCoefs({{"A", -10.0}, {"B", 0.0485}, {"C", -8.85e-05}, {"D", 7.64e-08}})});
    s.defaultCoefs = Coefficients({{VOLWATER,
                                    {{"mineral", {{"A", -0.629}, {"B", 0.00109}, {"C", 0.0}}},
                                     {"potting", {{"A", -0.499}, {"B", 0.00104}}},
                                     {"rockwool", {{"A", -0.16}, {"B", 0.000141}, {"C", 5.15e-07}}},
                                     {"perlite", {{"A", -0.503}, {"B", 0.00122}, {"C", -3.02e-07}}}}}});
    s.cookedTypical = {{VOLWATER, between(0, 1.0)}, {TEMPC, between(-40.0, 62.3)}, {EC, between(0.0, 10.23)}};
    s.equationExplanation = "x is in terms of raw response of the sensor";
    s.description = "Digital water content, temperature and bulk conductivity sensor.";
  });
}

SensorSpec sensor124() {
  return derive(sensor127(), [](SensorSpec& s) {
    s.sensorNum = 124;
    s.sensorName = "VWC-5TE (High Temp)";
    // No offset here: slice 250 reads 25.0, where the rule of sensor127 would give -15.0. The
    // range starts at 0 and reaches higher in exchange.
    convert(s, TEMPC, Sliced{SECONDARY, Div{10.0}});
    s.Rv30min = 114;
    s.loggerSupport = "Rv30 ver. 1.14";
    // Setting one key keeps the inherited ranges for water content and EC; assigning a whole map
    // would lose them.
    s.cookedTypical[TEMPC] = between(0.0, 102.4);
    s.equationExplanation = "x is in terms of raw volumetric water content";
    s.description = "The water content probe with temperature stored from a higher minimum.";
  });
}

SensorSpec sensor126() {
  return derive(sensor127(), [](SensorSpec& s) {
    s.sensorNum = 126;
    s.sensorName = "VWC-5TE (Ext. EC Range)";
    // Dividing by 10 instead of 100 widens the range tenfold, since the largest slice 1023 becomes
    // 102.3 rather than 10.23. A step is then 0.1, which is why the format below has one decimal.
    convert(s, EC, Sliced{TERTIARY, Div{10.0}});
    s.Rv30min = 112;
    s.loggerSupport = "Rv30 ver. 1.12";
    s.precOverride = {{EC, "x.x"}};
    s.cookedTypical[EC] = between(0.0, 102.3);
    s.description = "The water content probe with EC stored at a tenth of the resolution.";
  });
}

SensorSpec sensor125() {
  return derive(sensor127(), [](SensorSpec& s) {
    s.sensorNum = 125;
    s.sensorName = "VWC-5T Moisture/Temp";
    s.outputs[TERTIARY] = std::nullopt;
  });
}

// ---- humidity

SensorSpec sensor159() {
  return derive(digitalFamily(), [](SensorSpec& s) {
    s.sensorNum = 159;
    s.sensorName = "RHT-1 RH/Temp";
    s.bits = {{0, 11}, {12, 19}, {20, 29}};
    s.outputs = {TEMPC, RELHUMID, VP};
    s.rawValid = atLeast(1);
    s.outputType = "I2C";
    s.receiveMethod = "SMeasure";
    s.loggerSupport = "Rv30";
    s.dependencies = {{RELHUMID, {TEMPC}}};
    s.cookedTypical = {{TEMPC, between(-39.55, 123)}, {RELHUMID, between(0.0, 1.0)}};
    // A slice of 1600 gives 1600 * 0.04 - 39.55 = 24.45 degrees, and 0 gives the lower typical
    // bound.
    convert(s, TEMPC, Sliced{PRIMARY, MulSub{0.04, 39.55}});
    convert(s, RELHUMID, conv::Rh159{});
    convert(s, VP, conv::Vp159{});
    s.description = "Digital relative humidity and temperature sensor.";
  });
}

SensorSpec sensor112() {
  return derive(digitalFamily(), [](SensorSpec& s) {
    s.sensorNum = 112;
    s.sensorName = "RHT-2 Humidity/Temp";
    s.bits = {{0, 15}, {16, 25}};
    s.outputs = {VP, TEMPC};
    s.rawValid = atLeast(1);
    s.slicedValid = {between(0, 65534), between(0, 1022), std::nullopt};
    s.Rv30min = 211;
    convert(s, VP, Sliced{PRIMARY, Div{100.0}});
    convert(s, TEMPC, Sliced{SECONDARY, T5{}});
    s.precOverride = {{RELHUMID, "x.xxx"}, {PERRELHUMID, "x.x"}, {WATERACT, "x.xxx"}};
    s.description = "Digital vapour pressure and temperature sensor.";
  });
}

// ---- water potential, drainage, water level and conductivity

SensorSpec sensor121() {
  return derive(digitalFamily(), [](SensorSpec& s) {
    s.sensorNum = 121;
    s.sensorName = "MPS-1 Water Potential/Temp";
    s.bits = {{0, 15}, {16, 25}};
    s.outputs = {KILOPASCAL, TEMPC};
    // The two slices fill bits 0 to 25, and 67108863 is the largest number those 26 bits hold
    // (2^26 - 1). A word with a higher bit set is out of range, and so is 0.
    s.rawValid = between(1, 67108863);
    s.slicedValid = {between(0, 65534), between(0, 1022), std::nullopt};
    s.Rv30min = 205;
    s.loggerSupport = "Rv30 ver. 1.13";
    convert(s, KILOPASCAL, Sliced{PRIMARY, Pow10Div{}});
    convert(s, TEMPC, Sliced{SECONDARY, Temp121{}});
    s.precOverride = {{KILOPASCAL, "x.x"}};
    s.cookedTypical = {{KILOPASCAL, between(-100000, 0)}, {TEMPC, between(-40, 62.3)}};
    s.description = "Soil matrix potential and temperature sensor.";
  });
}

// The drainage lysimeter stands under the potential sensor in the class tree:
// every field it does not set comes from there or from the sensor base (so it
// is no counting sensor and has no divided slice), its temperature rule included.
SensorSpec sensor117() {
  return derive(sensor121(), [](SensorSpec& s) {
    s.sensorNum = 117;
    s.sensorName = "CML-2";
    s.shortName = "CML";
    s.bits = kSoilBits;
    s.outputs = {MILLCUMULATIVEDRAINAGE, TEMPC, EC};
    // The inherited upper bound has to go: these slices reach up to bit 31, and the limit of
    // sensor121 would rule out words with a bit above 25 set, that is, with a temperature slice of
    // 16 or more.
    s.rawValid = atLeast(1);
    s.slicedValid = {between(0, 4094), between(0, 1022), between(0, 1022)};
    s.Rv30min = 209;
    s.loggerSupport = "Rv30 ver. 2.05";
    convert(s, MILLCUMULATIVEDRAINAGE, Sliced{PRIMARY, Mul{10.13 / 506.7}});
    convert(s, EC, Sliced{TERTIARY, Exp10Ec{190.0}});
    s.precOverride = {{EC, "x.xxx"}, {MILLIMOHS, "x.xxx"}, {MICROMOHS, "x"}};
    s.cookedTypical = {{MILLCUMULATIVEDRAINAGE, between(0, 800)}, {TEMPC, between(-40, 111)}, {EC, between(0.0, 56.688)}};
    s.scanMode = ScanMode::Lysimeter;
    s.description =
        "Passive capillary mini lysimeter: a pressure transducer measures the depth of its sealed "
        "reservoir, with the temperature and conductivity of the water in it.";
  });
}

SensorSpec sensor116() {
  return derive(sensor117(), [](SensorSpec& s) {
    s.sensorNum = 116;
    s.sensorName = "WLD-1 Depth/Temp/EC";
    // The short name and the lysimeter scan mode would otherwise come along from sensor117, so
    // this sensor undoes both.
    s.shortName.reset();
    s.outputs = {MILLGROUNDWATERLEVEL, TEMPC, EC};
    convert(s, MILLGROUNDWATERLEVEL, Sliced{PRIMARY, Ident{}});
    s.cookedValid = {{MILLGROUNDWATERLEVEL, between(0, 4094)}};
    s.cookedTypical = {{MILLGROUNDWATERLEVEL, between(0, 4000)}, {TEMPC, between(-40, 111)}};
    s.scanMode = ScanMode::Plain;
    s.description = "Pressure-transducer sensor suite measuring depth, temperature and conductivity of water.";
  });
}

SensorSpec sensor113() {
  return derive(digitalFamily(), [](SensorSpec& s) {
    s.sensorNum = 113;
    s.sensorName = "ECT-1 Conductivity/Temp";
    s.bits = {{1, 10}, {11, 20}, {21, 30}};
    // The first slice yields nothing but keeps its place, so that EC stays at SECONDARY and
    // temperature at TERTIARY, as the ranges and conversions below expect. Shortening the list
    // would shift them.
    s.outputs = {std::nullopt, EC, TEMPC};
    s.rawValid = atLeast(1);
    s.slicedValid = {std::nullopt, between(0, 1022), between(0, 1022)};
    s.Rv30min = 211;
    convert(s, EC, Sliced{SECONDARY, Exp10Ec{190.0}});
    convert(s, TEMPC, Sliced{TERTIARY, T5{}});
    s.precOverride = {{MILLIMOHS, "x.xxx"}, {EC, "x.xxx"}, {MICROMOHS, "x"}};
    s.cookedTypical = {{EC, between(0.0, 239.302)}, {TEMPC, between(-40, 111)}};
    // A live reading takes EC from bits 1-10.
    s.scanBits = std::vector<BitSlice>{{1, 10}, {1, 10}, {21, 30}};
    s.description = "Digital conductivity and temperature sensor.";
  });
}

SensorSpec sensor109() {
  return derive(sensor113(), [](SensorSpec& s) {
    s.sensorNum = 109;
    s.sensorName = "ECT-2 EC/Temp";
  });
}

// ---- spectral reflectance

SensorSpec sensor111() {
  return derive(spectralFamily(), [](SensorSpec& s) {
    s.sensorNum = 111;
    s.sensorName = "SRS-P PRI Hemispherical";
    s.outputs = {SI_532, SI_570, PRI};
    convert(s, SI_532, Sliced{PRIMARY, Div{1000.0}});
    convert(s, SI_570, Sliced{SECONDARY, Div{1000.0}});
    // The index is computed from the two reflectances, not from a slice, so it needs both
    // conversions above and is listed in unslicedKinds.
    convert(s, PRI, BandRatio{SI_532, SI_570});
    s.unslicedKinds = {PRI};
    s.description = "Spectral reflectance sensor for the photochemical reflectance index.";
  });
}

SensorSpec sensor110() {
  return derive(sensor111(), [](SensorSpec& s) {
    s.sensorNum = 110;
    s.sensorName = "SRS-P PRI Field Stops";
  });
}

SensorSpec sensor115() {
  return derive(spectralFamily(), [](SensorSpec& s) {
    s.sensorNum = 115;
    s.sensorName = "SRS-N NDVI Hemispherical";
    s.outputs = {SI_630, SI_800, NDVI};
    convert(s, SI_630, Sliced{PRIMARY, Div{1000.0}});
    convert(s, SI_800, Sliced{SECONDARY, Div{1000.0}});
    // The band order is not the slice order here: SI_800 comes from the second slice but is the
    // first argument. Swapping the two would reverse the sign of a normalized difference.
    convert(s, NDVI, BandRatio{SI_800, SI_630});
    s.unslicedKinds = {NDVI};
    s.description = "Spectral reflectance sensor for the normalized difference vegetation index.";
  });
}

SensorSpec sensor114() {
  return derive(sensor115(), [](SensorSpec& s) {
    s.sensorNum = 114;
    s.sensorName = "SRS-N NDVI Field Stops";
  });
}

// ---- node channels: one reading each, the whole raw word as its slice

struct NodeChannel {
  int num;
  const char* quantity;
  int kind;
  Formula f;
  const char* prec;
};

std::vector<SensorSpec> nodeChannels() {
  // clang-format off
  const NodeChannel rows[] = {
    {192, "epsilon", DIELECTPERM, Div{100.0}, "x.x"},
    {193, "vwc", VOLWATER, Div{100.0}, "x.x"},
    {194, "mS/cm", MICROMOHS, Div{1000.0}, "x.xxx"},
    {195, "C", TEMPC, OffsetDiv{400.0, 10.0}, "x.x"},
    {196, "mA (charge)", MILLIAMPS, Div{10.0}, "x.x"},
    {197, "mA (discharge)", MILLIAMPS, Div{10.0}, "x.x"},
    {198, "mV (solar)", MILLIVOLT, Ident{}, "x"},
    {199, "mV (battery)", MILLIVOLT, Ident{}, "x"},
    {203, "%", BATTERY, Ident{}, "x"},
    {204, "-dBm (node)", RSSI, Neg{}, "x"},
    {205, "-dBm (gateway)", RSSI, Neg{}, "x"},
    {206, "attempts", ATTEMPTS, Ident{}, "x"},
  };
  // clang-format on
  std::vector<SensorSpec> out;
  // A row becomes a sensor with one output. For row 195 a raw word of 650 gives (650 - 400) / 10 =
  // 25.0 degrees. Output, conversion and format use the same kind from the row, so they cannot
  // drift apart; rows may share a kind, as 196 and 197 do.
  for (const NodeChannel& row : rows)
    out.push_back(derive(digitalFamily(), [&](SensorSpec& s) {
      s.sensorNum = row.num;
      s.sensorName = std::string("NDX ") + row.quantity;
      // Raw 0 counts as a reading here, for instance no current or no attempts, whereas many of
      // the digital sensors above start at 1.
      s.rawValid = atLeast(0);
      s.outputs = {row.kind};
      convert(s, row.kind, Sliced{PRIMARY, row.f});
      s.precOverride = {{row.kind, row.prec}};
      s.description = "One channel of a wireless sensor node.";
      // The permittivity channel has no water-content calibration: it yields
      // the permittivity alone rather than water contents made up from nothing.
      if (row.kind == DIELECTPERM) s.deriveKinds = false;
    }));
  return out;
}

// ---- analog sensors

SensorSpec sensor247() {
  return derive(analogFamily(), [](SensorSpec& s) {
    s.sensorNum = 247;
    s.sensorName = "Millivolt (0-3000 mV input)";
    s.outputs = {MILLIVOLT};
    s.rawValid = between(0, 4095);
    s.millivolt = 3000.0;
    bothPorts(s);
    s.description = "Generic millivolt input over the full 0-3000 mV range.";
  });
}

SensorSpec sensor246() {
  return derive(sensor247(), [](SensorSpec& s) {
    s.sensorNum = 246;
    s.sensorName = "Millivolt (0-1500 mV input)";
    s.millivolt = 1500.0;
    s.Rv30min = 113;
    s.description = "Generic millivolt input over 0-1500 mV.";
  });
}

SensorSpec sensor243() {
  return derive(sensor247(), [](SensorSpec& s) {
    s.sensorNum = 243;
    s.sensorName = "Millivolt (5V Excitation)";
    s.Rv30min = 205;
    // Hidden sensors are left out of the offered names but are still found by number and name, so
    // a port already set to this one still shows its name.
    s.hidden = true;
    s.description = "Generic millivolt input with 5 V excitation.";
  });
}

SensorSpec sensor248() {
  return derive(analogFamily(), [](SensorSpec& s) {
    s.sensorNum = 248;
    s.sensorName = "GB-1 Water Potential";
    s.outputs = {KILOPASCAL};
    convert(s, KILOPASCAL, Sliced{PRIMARY, NegExpQuad{}});
    s.rawValid = between(1400, 2500);
    s.Rv30min = 113;
    s.loggerSupport = "Rv30 ver. 1.13";
    s.precOverride = {{KILOPASCAL, "x.xx"}};
    s.cookedTypical = {{KILOPASCAL, between(-579, -9)}};
    s.description = "Analog matrix water potential sensor.";
  });
}

SensorSpec sensor242() {
  return derive(analogFamily(), [](SensorSpec& s) {
    s.sensorNum = 242;
    s.sensorName = "200SS-V Water Potential";
    s.outputs = {KILOPASCAL};
    // Raw 2048 is 2048 * 3000 / 4096 = 1500 mV; times 239 / 2800 that is about 128, and the sign
    // makes it -128 kPa. The literals are doubles because integer division would round both
    // factors to 0.
    convert(s, KILOPASCAL, Sliced{PRIMARY, Prod3{-1, 3000.0 / 4096.0, 239.0 / 2800.0}});
    s.rawValid = between(1, 3960);
    s.Rv30min = 205;
    s.hidden = true;
    s.cookedTypical = {{KILOPASCAL, between(-239, 0)}};
    s.loggerSupport = "Rv30 ver. 2.04";
    s.description = "Granular matrix water potential sensor on a voltage interface.";
  });
}

SensorSpec sensor250() {
  return derive(analogFamily(), [](SensorSpec& s) {
    s.sensorNum = 250;
    s.sensorName = "PYR Solar Radiation";
    s.outputs = {SOLARRAD};
    // The factor turns counts into millivolts on a 1500 mV scale and then multiplies by 5. The raw
    // limit agrees with the typical range: 956 gives about 350 mV and so about 1750.
    convert(s, SOLARRAD, Sliced{PRIMARY, Mul{1500.0 / 4096.0 * 5.0}});
    s.rawValid = between(0, 956);
    s.Rv30min = 112;
    s.cookedTypical = {{SOLARRAD, between(0, 1750)}};
    s.loggerSupport = "Rv30 ver. 1.12";
    s.description = "Pyranometer for total solar radiation.";
  });
}

SensorSpec sensor245() {
  return derive(analogFamily(), [](SensorSpec& s) {
    s.sensorNum = 245;
    s.sensorName = "QSO-S PAR Photon Flux";
    s.outputs = {PAR};
    // The same scale as sensor250, given here as separate factors: raw 2731 is about 1000 mV, and
    // five times that is the typical maximum of 5000.
    convert(s, PAR, Sliced{PRIMARY, Prod3{1, 1500.0 / 4096.0, 5.0}});
    s.rawValid = between(0, 2731);
    s.Rv30min = 114;
    s.cookedTypical = {{PAR, between(0, 5000)}};
    s.loggerSupport = "Rv30 ver. 1.14";
    s.description = "Quantum sensor for photosynthetic photon flux.";
  });
}

SensorSpec sensor251() {
  return derive(analogFamily(), [](SensorSpec& s) {
    s.sensorNum = 251;
    s.sensorName = "TH-1 Temperature";
    s.outputs = {TEMPC};
    convert(s, TEMPC, Sliced{PRIMARY, LnPoly{}});
    // Both ends of the 0 to 4095 scale are left out, so a reading stuck at either limit does not
    // count as a temperature.
    s.rawValid = between(5, 4090);
    bothPorts(s);
    // The Fahrenheit range is the Celsius one converted: 60 * 1.8 + 32 = 140, and -40 is the same
    // on both scales.
    s.cookedTypical = {{TEMPC, between(-40, 60)}, {TEMPF, between(-40, 140)}};
    s.description = "Thermistor temperature probe.";
  });
}

SensorSpec sensor249() {
  return derive(analogFamily(), [](SensorSpec& s) {
    s.sensorNum = 249;
    s.sensorName = "SM-10 Soil Moisture";
    // Both slices cover the same bits, which lets water content and permittivity have different
    // limits for one raw value: 1600 is valid for the first but beyond the 1536 of the second.
    s.bits = {{0, 32}, {0, 32}};
    s.slicedValid = {between(375, 1700), between(375, 1536), std::nullopt};
    s.rawValid = between(375, 1700);
    s.outputs = {VOLWATER, DIELECTPERM};
    convert(s, VOLWATER, Poly{SliceX{PRIMARY}, nullptr});
    convert(s, DIELECTPERM, Poly{SliceX{SECONDARY}, fixedCoefs({{"A", 7.457}, {"B", -0.06691}, {"C", 0.000189},
                                                                 {"D", -1.969e-07}, {"E", 7.449e-11}})});
    s.cookedValid = {{DIELECTPERM, atMost(51.69)}};
    s.defaultCoefs = Coefficients({{VOLWATER,
                                    {{"mineral", {{"A", -1.92}, {"B", 0.0049}, {"C", -3.95e-06}, {"D", 1.17e-09}}},
                                     {"potting", {{"A", -0.0303}, {"B", -8.99e-05}, {"C", 3.78e-07}}},
                                     {"perlite", {{"A", -0.245}, {"B", 0.000489}}}}}});
    s.cookedTypical = {{VOLWATER, between(0, 0.57)}};
    bothPorts(s);
    s.description = "10 cm water content probe.";
  });
}

SensorSpec sensor252() {
  return derive(analogFamily(), [](SensorSpec& s) {
    s.sensorNum = 252;
    s.sensorName = "SM-5 Soil Moisture";
    s.rawValid = between(290, 1425);
    s.outputs = {VOLWATER, DIELECTPERM};
    convert(s, VOLWATER, Poly{SliceX{PRIMARY}, nullptr});
    convert(s, DIELECTPERM, Sliced{PRIMARY, RecipPoly{}});
    s.cookedValid = {{DIELECTPERM, between(0, 128.0)}};
    s.defaultCoefs = Coefficients({{VOLWATER,
                                    {{"mineral", {{"A", -0.481}, {"B", 0.00085}}},
                                     {"potting", {{"A", -0.696}, {"B", 0.0013}}},
                                     {"rockwool", {{"A", -0.183}, {"B", 0.000137}, {"C", 6.28e-07}}},
                                     {"perlite", {{"A", -0.314}, {"B", 0.000881}, {"C", -1.3e-07}}}}}});
    s.precOverride = {{PERVOLWATER, "x.x"}, {VOLWATER, "x.xxx"}};
    bothPorts(s);
    s.description = "5 cm water content probe.";
  });
}

SensorSpec sensor253() {
  return derive(analogFamily(), [](SensorSpec& s) {
    s.sensorNum = 253;
    s.sensorName = "SM-20 Soil Moisture";
    s.rawValid = between(390, 1900);
    s.outputs = {VOLWATER};
    convert(s, VOLWATER, Poly{SliceX{PRIMARY}, nullptr});
    // This sensor has a single coefficient set; sensor254 replaces it and keeps the raw limits and
    // the typical range from here.
    s.defaultCoefs = Coefficients({{VOLWATER, {{"mineral", {{"A", -0.29}, {"B", 0.000424}}}}}});
    s.cookedTypical = {{VOLWATER, between(0, 0.43)}};
    bothPorts(s);
    s.description = "20 cm water content probe.";
  });
}

SensorSpec sensor254() {
  return derive(sensor253(), [](SensorSpec& s) {
    s.sensorNum = 254;
    s.sensorName = "SM-20A Soil Moisture";
    s.defaultCoefs = Coefficients({{VOLWATER, {{"mineral", {{"A", -0.376}, {"B", 0.000571}}}}}});
  });
}

std::vector<SensorSpec> buildCatalogue() {
  // A new sensor function has to be named here, or its sensor is not in the catalogue. Functions
  // that build on others call them again, so the entries are separate copies.
  std::vector<SensorSpec> specs = {
      noneSelected(), sensor122(), sensor120(), sensor119(), sensor118(), sensor127(), sensor124(),
      sensor126(),    sensor125(), sensor159(), sensor112(), sensor121(), sensor117(), sensor116(),
      sensor113(),    sensor109(), sensor111(), sensor110(), sensor115(), sensor114(), sensor247(),
      sensor246(),    sensor243(), sensor248(), sensor242(), sensor250(), sensor245(), sensor251(),
      sensor249(),    sensor252(), sensor253(), sensor254(),
  };
  for (SensorSpec& node : nodeChannels()) specs.push_back(std::move(node));
  for (SensorSpec& counting : countingSensorSpecs()) specs.push_back(std::move(counting));
  // Reads the numbers unchecked, so an entry without one must not get in. Numbers also have to be
  // unique: std::sort leaves the order of equal ones open, and the lookup map by number keeps just
  // one of them.
  std::sort(specs.begin(), specs.end(), [](const SensorSpec& a, const SensorSpec& b) { return *a.sensorNum < *b.sensorNum; });
  return specs;
}

}  // namespace

// Built on first use, which makes it available to other translation units regardless of the order
// of static initialization. It is given no sensor number and serves as a starting point, not as a
// catalogue entry.
const SensorSpec& digitalFamily() {
  static const SensorSpec family = derive(SensorSpec{}, [](SensorSpec& s) {
    s.sensorName = "Digital Sensor";
    s.outputType = "QRX serial";
  });
  return family;
}

const SensorSpec& analogFamily() {
  static const SensorSpec family = derive(SensorSpec{}, [](SensorSpec& s) {
    s.sensorName = "Analog Sensor";
    s.outputType = "analog";
    s.receiveMethod = "AMeasure";
  });
  return family;
}

const SensorSpec& spectralFamily() {
  static const SensorSpec family = derive(digitalFamily(), [](SensorSpec& s) {
    s.sensorName = "Spectral Sensor";
    // Bits 1-12 and 13-24 carry the two bands. The third slice is the whole word and has no range,
    // since the third output of the sensors built on this is computed from the bands.
    s.bits = {{1, 12}, {13, 24}, {0, 31}};
    s.rawValid = atLeast(1);
    s.slicedValid = {between(0, 4094), between(0, 4094), std::nullopt};
  });
  return family;
}

const std::vector<SensorSpec>& catalogueSpecs() {
  static const std::vector<SensorSpec> specs = buildCatalogue();
  return specs;
}

const SensorSpec& unknownSensorSpec() {
  static const SensorSpec spec = derive(SensorSpec{}, [](SensorSpec& s) {
    s.sensorName = "Unknown";
    s.hidden = true;
  });
  return spec;
}

// Returns the vector itself, open to change. The lookup by number keeps pointers to its elements,
// so adding, removing or sorting sensors later would leave those pointers invalid or wrong.
std::vector<Sensor>& sensors() {
  static std::vector<Sensor> all = [] {
    std::vector<Sensor> out;
    for (const SensorSpec& spec : catalogueSpecs()) out.emplace_back(spec);
    return out;
  }();
  return all;
}

// One shared object outside sensors(): a change made through the reference shows up for other
// callers that got the fallback.
Sensor& unknownSensor() {
  static Sensor sensor(unknownSensorSpec());
  return sensor;
}

}  // namespace sensorlib
