// The counting sensors of the catalogue: the logger stores a running total per
// port (tips, pulses, minutes switched on or wet), which the counting rule turns
// into the amount per measurement interval.
#include "sensorlib/Sensors.h"

#include "sensorlib/CatalogueBuild.h"

namespace sensorlib {

namespace {

using namespace formula;
using conv::Accumulate;
using conv::Sliced;

using catalogue::convert;
using catalogue::derive;

// Root of the pulse sensors: 183 and 188 derive from it, 189 from 188 and 187 from 189. A field
// changed here reaches them unless a later edit sets it again.
SensorSpec sensor184() {
  return derive(accumulatorFamily(), [](SensorSpec& s) {
    s.sensorNum = 184;
    s.sensorName = "Pulse Counter";
    s.outputType = "pulse";
    s.outputs = {PULSECOUNT};
    convert(s, PULSECOUNT, Accumulate{PRIMARY});
    s.description = "Counts the pulses of a switch closure input.";
  });
}

SensorSpec sensor183() {
  return derive(sensor184(), [](SensorSpec& s) {
    s.sensorNum = 183;
    s.sensorName = "Flow Meter";
    s.outputs = {LRAIN};
    // convert replaces only an entry of the same kind, so the inherited PULSECOUNT conversion
    // stays in the list; the outputs line is what takes it out of the offered outputs.
    convert(s, LRAIN, conv::FlowVolume{PRIMARY});
    s.description = "Flow meter with a pulse output; the volume per pulse is a coefficient.";
  });
}

SensorSpec sensor188() {
  return derive(sensor184(), [](SensorSpec& s) {
    s.sensorNum = 188;
    s.sensorName = "TSG-1 Volume";
    s.outputs = {LRAIN};
    convert(s, LRAIN, conv::FlowVolume{PRIMARY});
    // Bounds the first slice to what 16 bits can hold and leaves the other two unbounded.
    s.slicedValid = {Range{0, 65535}, std::nullopt, std::nullopt};
    s.Rv3BOtherPorts = true;
    s.loggerSupport = "Rv3b, Rv30";
    s.precOverride = {{MLITERS, "x"}, {CUBICMETERS, "x.xxxx"}, {CUBICFEET, "x.xxx"}, {LRAIN, "x.xx"}, {GRAIN, "x.xx"}};
    s.scanMode = ScanMode::TipCount;
    s.description = "Tipping-spoon gauge for drip emitters; one tip is 5 ml.";
  });
}

// Keeps the port flag, logger support, scan mode and slice ranges of 188; a change to those there
// changes this sensor and 187 too.
SensorSpec sensor189() {
  return derive(sensor188(), [](SensorSpec& s) {
    s.sensorNum = 189;
    s.sensorName = "TSG-1 Precipitation";
    s.outputs = {MILLRAIN};
    convert(s, MILLRAIN, Accumulate{PRIMARY});
    // Assigns the whole table, so the volume formats of 188 do not carry over.
    s.precOverride = {{MILLRAIN, "x"}, {INCHRAIN, "x.xx"}};
    s.description = "The tipping-spoon gauge under sprinklers; one tip is 1 mm.";
  });
}

SensorSpec sensor187() {
  return derive(sensor189(), [](SensorSpec& s) {
    s.sensorNum = 187;
    s.sensorName = "RG-2 Precipitation";
    // One tip is 0.2 mm, so five tips make 1 mm. The formats below have one decimal more than
    // those of 189, or a single tip would be rounded away.
    s.scale = 0.2;
    s.precOverride = {{MILLRAIN, "x.x"}, {INCHRAIN, "x.xxx"}};
    s.description = "High-resolution tipping-bucket rain gauge; one tip is 0.2 mm.";
  });
}

// Derives from the family instead of sensor184, so it carries no PULSECOUNT conversion.
SensorSpec sensor221() {
  return derive(analogPlusFamily(), [](SensorSpec& s) {
    s.sensorNum = 221;
    s.sensorName = "PS-1 Pressure Switch";
    s.outputs = {MINIRR};
    convert(s, MINIRR, Accumulate{PRIMARY});
    // The minimum version and the loggerSupport text state the same version, 110 and 1.10; change
    // them together.
    s.Rv30min = 110;
    s.loggerSupport = "Rv30 ver. 1.10";
    s.scanMode = ScanMode::Switch;
    s.description = "Counts the minutes a pressure switch on an irrigation line is on.";
  });
}

SensorSpec sensor222() {
  return derive(analogPlusFamily(), [](SensorSpec& s) {
    s.sensorNum = 222;
    s.sensorName = "LWS-1 Leaf Wetness";
    // Both ends of a pair are included: 11, 11 and 10 bits fill the 32-bit raw value.
    s.bits = {{0, 10}, {11, 21}, {22, 31}};
    s.outputs = {MINDEW, MINDEWHI, COUNT};
    // Two 11-bit minute counters, wet above the 450 and the 460 threshold.
    s.adjustForWrap = true;
    // An 11-bit counter runs from 0 to 2047 and then starts again, so a wrap spans 2048 minutes.
    s.wrapAt = 2048;
    convert(s, MINDEW, Accumulate{PRIMARY});
    convert(s, MINDEWHI, Accumulate{SECONDARY});
    convert(s, COUNT, Sliced{TERTIARY, Ident{}});
    // 4194304 is 2 to the power 22, the smallest raw value whose top field is 1; the upper end is
    // the largest 32-bit value.
    s.rawValid = Range{4194304, 4294967295};  // the raw count in s2 is never 0
    s.Rv30min = 110;
    s.loggerSupport = "Rv30 ver. 1.10";
    s.scanMode = ScanMode::LeafWetness;
    s.description = "Counts the minutes a simulated leaf is wet.";
  });
}

SensorSpec sensor223() {
  return derive(analogPlusFamily(), [](SensorSpec& s) {
    s.sensorNum = 223;
    s.sensorName = "CML-1";
    s.bits = {{0, 15}, {16, 27}, {0, 32}};
    s.outputs = {MILLDRAINAGE, COUNT, PERCENTFULL};
    s.scale = 0.1;
    convert(s, MILLDRAINAGE, conv::Lysimeter{});
    convert(s, COUNT, Sliced{SECONDARY, Ident{}});
    convert(s, PERCENTFULL, Sliced{TERTIARY, Ident{}});
    // Replaces the inherited upper limit of 65536, which a raw value with bits set above the first
    // 16 would exceed.
    s.rawValid = Range{1, std::nullopt};
    // The first slice has 16 bits, yet 65530 to 65535 lie outside its range and do not count as
    // readings.
    s.slicedValid = {Range{0, 65529}, Range{1, 4096}, std::nullopt};
    s.Rv30min = 114;
    s.loggerSupport = "Rv30 ver. 1.14";
    s.scanMode = ScanMode::Reservoir;
    s.description =
        "Passive capillary lysimeter whose self-emptying chamber counts tips, with fractional tips "
        "from the liquid level.";
  });
}

SensorSpec sensor186() {
  return derive(analogPlusFamily(), [](SensorSpec& s) {
    s.sensorNum = 186;
    s.sensorName = "Davis Cup Anemometer";
    s.shortName = "Davis Cup";
    s.outputType = "pulse";
    // The first field is a single bit, followed by fields of 9, 10 and 10 bits. Each output below
    // reads its own field, and none is accumulated.
    s.bits = {{0, 0}, {1, 9}, {10, 19}, {20, 29}};
    s.outputs = {ANE_VALID, DIRECTION, WINDGUSTS, WINDSPEEDMPS};
    convert(s, ANE_VALID, Sliced{PRIMARY, Ident{}});
    convert(s, DIRECTION, Sliced{SECONDARY, Ident{}});
    convert(s, WINDGUSTS, Sliced{TERTIARY, MulDiv{1.006, 10.0}});
    convert(s, WINDSPEEDMPS, Sliced{QUATERNARY, MulDiv{1.006, 10.0}});
    s.rawValid = Range{1, std::nullopt};
    s.Rv30min = 119;
    s.loggerSupport = "Rv30 ver. 1.19";
    s.scanMode = ScanMode::Anemometer;
    s.description = "Adapter for mechanical anemometers with a reed-switch cup and a potentiometer vane.";
  });
}

}  // namespace

// Built once on the first call and shared by reference; derive copies it, so the edits of a sensor
// do not reach the family.
const SensorSpec& accumulatorFamily() {
  static const SensorSpec family = derive(SensorSpec{}, [](SensorSpec& s) {
    s.sensorName = "Accumulator";
    s.accSensor = true;
    s.rawValid = Range{std::nullopt, 65536};
    s.receiveMethod = "AMeasure";
    s.scanMode = ScanMode::Accumulator;
  });
  return family;
}

// Differs from the accumulator in name and output type only. Sensors that pack several fields into
// the raw value must replace the inherited rawValid.
const SensorSpec& analogPlusFamily() {
  static const SensorSpec family = derive(accumulatorFamily(), [](SensorSpec& s) {
    s.sensorName = "Analog Plus";
    s.outputType = "analog+";
  });
  return family;
}

// Builds new records on each call. A sensor function has no effect until it is listed here; the
// two families are left out, having no sensor number.
std::vector<SensorSpec> countingSensorSpecs() {
  return {sensor184(), sensor183(), sensor188(), sensor189(), sensor187(),
          sensor221(), sensor222(), sensor223(), sensor186()};
}

}  // namespace sensorlib
