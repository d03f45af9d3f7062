/*
 * Converts the stage list and test settings to JSON text and back, with the same checkList
 * guarding both directions. load reads the bytes, fromFileText checks syntax, keys and value types
 * and then the contents, and only a complete result replaces the members. save builds the checked
 * text first and then writes the file. The key tables and their accessor functions drive reading,
 * writing and checking alike. Refusals travel as FormatError: the inner helpers name the place,
 * and the outer functions put the file name in front. updateStages checks only the count, so the
 * contents of a list set that way are first checked on saving.
 */
#include "model/Stages.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "toolkit/comm/LinkWire.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/NumText.h"

namespace orvath {

using nlohmann::json;
using vellkit::FormatError;

namespace {

// Written into each file and compared on reading, so a changed name makes existing files
// unreadable.
constexpr const char* kFormatName = "orvath-stages";
/// Far more than any stage file needs; a bigger file is not one of ours.
constexpr std::size_t kMaxFileBytes = 1 << 20;
/// The longest text of one stage field.
constexpr std::size_t kMaxFieldText = 64;

// These names are the file's keys as well as the loop lists below. A new entry needs its own
// branch in the matching accessor, and it becomes a required key, so files without it are refused.
const char* const kStageTexts[] = {"starttc", "finaltc", "temperaturetc", "resolutiontc",
                                   "flowtc", "steptc", "triggertc", "timeouttc"};
const char* const kStageFlags[] = {"startcb", "finalcb", "temperaturecb", "timeoutcb"};

// A field holding a number from 0 up to and including `max`.
struct Choice {
  const char* key;
  int max;
};
const Choice kStageChoices[] = {{"stagetype", 1}, {"triggerch", 10}, {"timeoutch", 2}, {"looprb", 1}};

// The last field is the fallback: a key without its own branch would silently read and write
// timeouttc. The two accessors below work the same way with their own last fields.
std::string* textField(StageDict& s, std::string_view key) {
  if (key == "starttc") return &s.starttc;
  if (key == "finaltc") return &s.finaltc;
  if (key == "temperaturetc") return &s.temperaturetc;
  if (key == "resolutiontc") return &s.resolutiontc;
  if (key == "flowtc") return &s.flowtc;
  if (key == "steptc") return &s.steptc;
  if (key == "triggertc") return &s.triggertc;
  return &s.timeouttc;
}
bool* flagField(StageDict& s, std::string_view key) {
  if (key == "startcb") return &s.startcb;
  if (key == "finalcb") return &s.finalcb;
  if (key == "temperaturecb") return &s.temperaturecb;
  return &s.timeoutcb;
}
int* choiceField(StageDict& s, std::string_view key) {
  if (key == "stagetype") return &s.stagetype;
  if (key == "triggerch") return &s.triggerch;
  if (key == "timeoutch") return &s.timeoutch;
  return &s.looprb;
}

std::size_t codePoints(std::string_view utf8) {
  std::size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the two bytes C3 A9 of
  // "é" count as one character.
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

/// A refusal that names what is wrong where.
[[noreturn]] void refuse(const std::string& where, const std::string& what) {
  throw FormatError(where.empty() ? what : where + ": " + what);
}

/// Texts go into analyser commands later, so they pass the link's argument check now.
void checkText(const std::string& where, const std::string& text, std::size_t maxLength) {
  if (codePoints(text) > maxLength)
    refuse(where, fmt::sprintf(_("the text is longer than %d characters"), static_cast<int>(maxLength)));
  try {
    vellkit::wire::checkCommandArgument(text);
  } catch (const vellkit::wire::CommandArgumentError& e) {
    // Turned into a FormatError, the type that fromFileText and save catch to add the file name.
    refuse(where, e.what());
  }
}

void checkStage(const StageDict& s, const std::string& where) {
  // The accessors return pointers to writable fields, so a const stage has to be copied first.
  StageDict copy = s;
  // Checks length and link characters only. Whether a text is a number within its row's range is
  // left to StageEditor::isValid, so a file with such a value still loads.
  for (const char* key : kStageTexts) checkText(fmt::format("{} \"{}\"", where, key), *textField(copy, key), kMaxFieldText);
  for (const Choice& c : kStageChoices) {
    int v = *choiceField(copy, c.key);
    if (v < 0 || v > c.max)
      refuse(fmt::format("{} \"{}\"", where, c.key), fmt::sprintf(_("%d is not a choice from 0 to %d"), v, c.max));
  }
}

void checkTestInfo(const TestInfo& t) {
  const std::string where = _("test settings \"name\"");
  checkText(where, t.name, Stages::kMaxNameLength);
  // The same rule as in StageEditor::leaveForward, applied here to files and saved lists too.
  if (t.name.find('*') != std::string::npos) refuse(where, _("a test name cannot hold \"*\""));
  checkText(_("test settings \"imc\""), t.imc, kMaxFieldText);
  if (t.basis != 0 && t.basis != 1)
    refuse(_("test settings \"basis\""), fmt::sprintf(_("%d is not a choice from 0 to %d"), t.basis, 1));
}

// The count comes before the stages, and the first fault found ends the check. Stages are numbered
// from 1 in the messages, so index 0 is reported as stage 1.
void checkList(const std::vector<StageDict>& stages, const TestInfo& extra) {
  if (stages.size() > Stages::kMaxStages)
    throw FormatError(fmt::sprintf(_("A test has at most %d stages; this one has %d."),
                                   static_cast<int>(Stages::kMaxStages), static_cast<int>(stages.size())));
  for (std::size_t i = 0; i < stages.size(); ++i)
    checkStage(stages[i], fmt::sprintf(_("stage %d"), static_cast<int>(i + 1)));
  checkTestInfo(extra);
}

/// Refuses keys other than the allowed ones and missing required ones.
void checkKeys(const json& obj, const std::string& where, const std::set<std::string>& required,
               const std::set<std::string>& optional = {}) {
  // Has to come before the key tests, which need an object. Callers in turn run checkKeys before
  // they index, so the lookups that follow find their keys.
  if (!obj.is_object()) refuse(where, _("an object was expected"));
  for (const auto& [key, value] : obj.items())
    if (!required.count(key) && !optional.count(key)) refuse(where, fmt::sprintf(_("unknown key \"%s\""), key));
  for (const auto& key : required)
    if (!obj.contains(key)) refuse(where, fmt::sprintf(_("the key \"%s\" is missing"), key));
}

// The reference points into the JSON value and lives only as long as that does; the callers here
// copy it at once.
const std::string& asText(const json& v, const std::string& where) {
  if (!v.is_string()) refuse(where, _("a text was expected"));
  return v.get_ref<const std::string&>();
}
bool asFlag(const json& v, const std::string& where) {
  if (!v.is_boolean()) refuse(where, _("true or false was expected"));
  return v.get<bool>();
}
std::int64_t asWhole(const json& v, const std::string& where) {
  // The library counts 1.0 as a floating-point number, so it is refused even though its value is
  // whole.
  if (!v.is_number_integer()) refuse(where, _("a whole number was expected"));
  // Values above INT64_MAX are held as unsigned and would turn negative in the conversion below.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    refuse(where, _("the number is too large"));
  return v.get<std::int64_t>();
}
std::optional<double> asOptionalReal(const json& v, const std::string& where) {
  // Null stands for a value that was not given, the form toFileText writes for an empty optional.
  if (v.is_null()) return std::nullopt;
  if (!v.is_number()) refuse(where, _("a number or null was expected"));
  return v.get<double>();
}
int asChoice(const json& v, const std::string& where, int max) {
  std::int64_t n = asWhole(v, where);
  // The range is tested on the 64-bit value, so the cast below cannot cut it. The clamping serves
  // only the message, whose %d takes an int: 5000000000 is reported as 2147483647.
  if (n < 0 || n > max) refuse(where, fmt::sprintf(_("%d is not a choice from 0 to %d"), static_cast<int>(n < INT32_MIN ? INT32_MIN : n > INT32_MAX ? INT32_MAX : n), max));
  return static_cast<int>(n);
}

// A checked box wins over any text left in the field. Numbers are shown with three decimals, so
// "0.7" reads "0.700"; text that is not a number appears as typed.
std::string startOrFinalText(bool current, const std::string& text) {
  if (current) return "current";
  if (auto v = vellkit::numtext::parseReal(text)) return vellkit::numtext::formatFixed(*v, 3);
  return text;
}

}  // namespace

StageDict stageFromJson(const json& obj, const std::string& where) {
  std::set<std::string> required;
  for (const char* k : kStageTexts) required.insert(k);
  for (const char* k : kStageFlags) required.insert(k);
  for (const Choice& c : kStageChoices) required.insert(c.key);
  // "triggercb" is the one key a stage may lack; it then stays unset, and stageToJson leaves it
  // out again.
  checkKeys(obj, where, required, {"triggercb"});
  StageDict s;
  for (const char* k : kStageTexts) *textField(s, k) = asText(obj.at(k), fmt::format("{} \"{}\"", where, k));
  for (const char* k : kStageFlags) *flagField(s, k) = asFlag(obj.at(k), fmt::format("{} \"{}\"", where, k));
  for (const Choice& c : kStageChoices)
    *choiceField(s, c.key) = asChoice(obj.at(c.key), fmt::format("{} \"{}\"", where, c.key), c.max);
  if (obj.contains("triggercb")) s.triggercb = asFlag(obj.at("triggercb"), where + " \"triggercb\"");
  return s;
}

json stageToJson(const StageDict& s) {
  StageDict copy = s;
  json obj = json::object();
  for (const char* k : kStageTexts) obj[k] = *textField(copy, k);
  for (const char* k : kStageFlags) obj[k] = *flagField(copy, k);
  for (const Choice& c : kStageChoices) obj[c.key] = *choiceField(copy, c.key);
  // Tests whether the flag is present, not its value, so a stored false is still written.
  if (s.triggercb) obj["triggercb"] = *s.triggercb;
  return obj;
}

Stages::Stages(std::vector<StageDict> stages, TestInfo extraData)
    : stages_(std::move(stages)), extraData_(std::move(extraData)) {}

std::string Stages::toFileText(const std::vector<StageDict>& stages, const TestInfo& extraData) {
  // Before any text is built, so that save cannot write a list that the same check would refuse on
  // reading.
  checkList(stages, extraData);
  json doc = json::object();
  doc["format"] = kFormatName;
  doc["version"] = kFileVersion;
  json list = json::array();
  for (const auto& s : stages) list.push_back(stageToJson(s));
  doc["stages"] = std::move(list);
  json extra = json::object();
  extra["name"] = extraData.name;
  extra["basis"] = extraData.basis;
  extra["imc"] = extraData.imc;
  // The key is written even without a value, because fromFileText requires it.
  extra["tare"] = extraData.tare ? json(*extraData.tare) : json(nullptr);
  extra["initWeight"] = extraData.initWeight ? json(*extraData.initWeight) : json(nullptr);
  extra["mode"] = extraData.mode;
  doc["extraData"] = std::move(extra);
  // Key order is fixed (json sorts keys), so equal lists give equal bytes.
  return doc.dump(2) + "\n";
}

Stages Stages::fromFileText(std::string_view text, std::string_view source) {
  const std::string prefix = fmt::sprintf(_("The stage file \"%s\" cannot be used: "), std::string(source));
  try {
    // Tested before parsing, so no work goes into building a document from an oversized text.
    if (text.size() > kMaxFileBytes) refuse("", _("it is far too large to be a stage file"));
    // The callback refuses repeated keys (plain JSON would keep the last one silently)
    // and nesting deeper than a stage file has.
    std::vector<std::set<std::string>> open;
    std::string problem;
    // `open` holds one key set per object still open, so two stages may both have "starttc" while
    // one stage may not have it twice. A stage's own keys arrive at depth 3, within the limit of
    // 4. The callback only notes the first problem and returns true to keep the values; the
    // refusal follows once parsing is done.
    json::parser_callback_t cb = [&](int depth, json::parse_event_t event, json& parsed) {
      if (depth > 4 && problem.empty()) problem = _("it is nested deeper than a stage file");
      if (event == json::parse_event_t::object_start) open.emplace_back();
      else if (event == json::parse_event_t::object_end && !open.empty()) open.pop_back();
      else if (event == json::parse_event_t::key && !open.empty() && parsed.is_string() &&
               !open.back().insert(parsed.get<std::string>()).second && problem.empty())
        problem = fmt::sprintf(_("the key \"%s\" appears twice"), parsed.get<std::string>());
      return true;
    };
    json doc;
    try {
      doc = json::parse(text.begin(), text.end(), cb);
    } catch (const json::exception&) {
      // Leaves this handler as a FormatError and is caught by the outer one, which adds the file
      // name.
      refuse("", _("it is not a readable stage file (damaged, cut short or of another kind)"));
    }
    if (!problem.empty()) refuse("", problem);
    checkKeys(doc, "", {"format", "version", "stages", "extraData"});
    if (!doc["format"].is_string() || doc["format"].get<std::string>() != kFormatName)
      refuse("", _("it is not a stage file"));
    // Checked before the contents, so a file of another version gets this message rather than a
    // complaint about a stage.
    if (asWhole(doc["version"], "\"version\"") != kFileVersion)
      refuse("", fmt::sprintf(_("it was written in version %s of the stage file form, which this "
                                "program does not read"), doc["version"].dump()));
    const json& list = doc["stages"];
    if (!list.is_array()) refuse("\"stages\"", _("a list was expected"));
    // Refuses a long list before any of its stages is converted.
    if (list.size() > kMaxStages)
      refuse("", fmt::sprintf(_("a test has at most %d stages; this file has %d"), static_cast<int>(kMaxStages),
                              static_cast<int>(list.size())));
    std::vector<StageDict> stages;
    for (std::size_t i = 0; i < list.size(); ++i)
      stages.push_back(stageFromJson(list[i], fmt::sprintf(_("stage %d"), static_cast<int>(i + 1))));
    const json& extra = doc["extraData"];
    const std::string ew = _("test settings");
    // Must precede the lookups below: indexing a const JSON object with a key it lacks is
    // undefined.
    checkKeys(extra, ew, {"name", "basis", "imc", "tare", "initWeight", "mode"});
    TestInfo info;
    info.name = asText(extra["name"], ew + " \"name\"");
    info.basis = asChoice(extra["basis"], ew + " \"basis\"", 1);
    info.imc = asText(extra["imc"], ew + " \"imc\"");
    info.tare = asOptionalReal(extra["tare"], ew + " \"tare\"");
    info.initWeight = asOptionalReal(extra["initWeight"], ew + " \"initWeight\"");
    info.mode = asWhole(extra["mode"], ew + " \"mode\"");
    // The steps above settle keys, types and choices; this adds the text lengths, the link's
    // argument check and the "*" rule.
    checkList(stages, info);
    return Stages(std::move(stages), std::move(info));
  } catch (const FormatError& e) {
    throw FormatError(prefix + e.what());
  }
}

void Stages::load(const std::string& fname) {
  std::string bytes = vellkit::readFileBytes(fname);
  // Parsed into a separate object first, so a refused file leaves the current stages and settings
  // as they were.
  Stages loaded = fromFileText(bytes, fname);
  stages_ = std::move(loaded.stages_);
  extraData_ = std::move(loaded.extraData_);
}

void Stages::save(const std::string& fname) const {
  std::string text;
  try {
    // The whole text exists before the file is touched, so a refused list leaves an earlier file
    // in place.
    text = toFileText(stages_, extraData_);
  } catch (const FormatError& e) {
    throw FormatError(fmt::sprintf(_("The stages cannot be saved to \"%s\": "), fname) + e.what());
  }
  vellkit::writeFileAtomic(fname, text, vellkit::documentMode());
}

void Stages::updateStages(std::vector<StageDict> newStages) {
  if (newStages.size() > kMaxStages)
    throw FormatError(fmt::sprintf(_("A test has at most %d stages; this one has %d."),
                                   static_cast<int>(kMaxStages), static_cast<int>(newStages.size())));
  stages_ = std::move(newStages);
}

bool Stages::shiftup(int index) {
  // The sign is tested before the cast, since a negative index would become a huge unsigned
  // number. Index 0 has nothing above it to swap with.
  if (index <= 0 || static_cast<std::size_t>(index) >= stages_.size()) return false;
  std::swap(stages_[index], stages_[index - 1]);
  return true;
}

bool Stages::shiftdown(int index) {
  // Adds 1 to the index instead of taking 1 from the size, which would wrap around on an empty
  // list. With three stages, index 2 gives 3 >= 3 and stays put.
  if (index < 0 || static_cast<std::size_t>(index) + 1 >= stages_.size()) return false;
  std::swap(stages_[index], stages_[index + 1]);
  return true;
}

std::vector<std::string> Stages::getList() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < stages_.size(); ++i) {
    const StageDict& s = stages_[i];
    // A QRX stage with the start box checked and "0.70" as final text, in first place, gives "1:
    // QRX, current aw, 0.700 aw". StageEditor::captions appends its marks to these lines by index,
    // so their order must match the list.
    out.push_back(fmt::format("{}: {}, {} aw, {} aw", i + 1, s.stagetype == 1 ? "DVS" : "QRX",
                              startOrFinalText(s.startcb, s.starttc), startOrFinalText(s.finalcb, s.finaltc)));
  }
  return out;
}

}  // namespace orvath
