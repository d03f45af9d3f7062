#pragma once
// The catalogue of sensor types the maker's field loggers know, one record per
// sensor number. A logger stores per port the number of the sensor configured
// there; that number selects the record, and the record turns the port's raw
// words into measured quantities through the sensor base.
//
// Each record is built from its family's prototype (digital, analog, spectral,
// counting) or from the sensor it varies, changing only the fields in which it
// differs, so that the tables below can be read row by row.
#include <vector>

#include "sensorlib/SensorBase.h"

namespace sensorlib {

/// Family prototypes: fields shared by every sensor of a family.
const SensorSpec& digitalFamily();
const SensorSpec& analogFamily();
const SensorSpec& spectralFamily();
const SensorSpec& accumulatorFamily();
const SensorSpec& analogPlusFamily();

/// The counting sensors (pulse and flow counters, rain gauges, pressure switch,
/// leaf wetness, drainage lysimeter, anemometer), unsorted.
std::vector<SensorSpec> countingSensorSpecs();

/// The numbered sensors, sorted by number (the empty port 255 last).
const std::vector<SensorSpec>& catalogueSpecs();
/// The entry for an unknown sensor number or name: hidden, outside the catalogue.
const SensorSpec& unknownSensorSpec();

/// One sensor object per catalogue entry, in number order, made once; and the
/// unknown sensor. Conversions run one at a time on these shared objects.
std::vector<Sensor>& sensors();
Sensor& unknownSensor();

}  // namespace sensorlib
