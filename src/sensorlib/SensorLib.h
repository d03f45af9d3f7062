#pragma once
// The sensor library's front: the registry of sensors by number and by display
// name, the number format of a kind as a sensor shows it, the choice lists of a
// sensor picker, the picture table, the derived products, and the rules that
// decide whether a sensor may be configured on a port of a logger.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sensorlib/DerivedDataProducts.h"
#include "sensorlib/Sensors.h"

namespace sensorlib {

/// Builds the whole library once: the kind table and its order check, the
/// catalogue, the derived products and the lists below. A changed kind order
/// throws vellkit::VellError, which stops the program's start.
void loadSensorLibrary();

/// Display names of the offered (not hidden) sensors, in number order.
const std::vector<std::string>& sensorNames();
/// Display names of the hidden sensors, in number order; the second is a copy.
const std::vector<std::string>& sensorNamesHidden();
const std::vector<std::string>& sensorChoicesHidden();
/// "None Selected", then the offered names without the empty port's own.
const std::vector<std::string>& sensorChoices();
/// The grouped list: category headings, and sensors indented by four blanks.
const std::vector<std::string>& sensorChoicesDeluxe();
/// The category headings of the grouped list.
const std::vector<std::string>& sensorCategories();
/// (display name, picture file name) of the sensors in the grouped list that have a picture.
const std::vector<std::pair<std::string, std::string>>& imageMap();

/// The sensor of a number, or the unknown sensor.
Sensor& getSensor(std::optional<int> sensorNum);
/// The first sensor, in number order, with exactly this display name; otherwise
/// logs "Warning found unknown sensor: '<name>'!" and answers the unknown sensor.
Sensor& getSensorByName(const std::string& sensorName);

/// printf-style format of a kind ("%.2f", "%d"), as `sensorIDNum` shows it when given.
std::string precFormat(int outputID, std::optional<int> sensorIDNum = std::nullopt);

/// Nothing when the sensor may be configured on the port, else the reason it may
/// not ("Incompatible port", "Incompatible logger (Rv3b)", ...), fit to be shown.
std::optional<std::string> isSensorCompatible(int portNum, const std::string& sensorName,
                                              const std::string& loggerType, std::optional<int> firmware,
                                              const std::vector<std::string>& traits,
                                              std::optional<int> curSensorNum = std::nullopt,
                                              int latestKnownRv30Firmware = 9999);
/// The grouped list for one port of one logger: refused sensors end with "*";
/// a current sensor that is not listed is added under "Other".
std::vector<std::string> sensorsChoicesForDevice(int portNum, std::optional<int> curSensorNum,
                                                 const std::string& loggerType, std::optional<int> firmware,
                                                 const std::vector<std::string>& traits = {});

/// Names of the derived products in kind order, and "None Selected" before them.
const std::vector<std::string>& ddpNames();
const std::vector<std::string>& ddpChoices();
/// The product of a kind id; throws vellkit::VellError
/// "Unknown ddp measurement type: <id> (<description>)!".
const DDP& getDerivedDataProduct(int ddpNum);
/// The product of a name; throws vellkit::VellError "Unknown ddp: <name>!".
const DDP& getDerivedDataProductByName(const std::string& name);

}  // namespace sensorlib
