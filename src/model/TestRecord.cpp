/*
 * Keeps one test as a JSON object and converts it to and from its file text. The constructor and
 * set check each value against one table of keys and kinds; appendData, setDirty and setStages
 * write to the object directly. Reads go through held, which stands in an empty object when there
 * is none, and changes go through holding, which creates it. Loading parses strictly, checks the
 * outer document, then gives its "test" part to the checking constructor.
 */
#include "model/TestRecord.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/printf.h>
#include <nlohmann/json.hpp>

#include "model/Stages.h"
#include "model/StrictJson.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"

namespace orvath {

using nlohmann::json;
using vellkit::FormatError;

namespace {

constexpr const char* kTestFileFormat = "orvath-ksr-test";
/// Far more than a test of many months holds; a bigger file is not one of ours.
constexpr std::size_t kMaxTestFileBytes = 256u << 20;

enum class Kind { NumberOrNull, TextOrNull, LinesOrNull, Wholes, Flag, Text, StageList };

// A new key needs an entry here, or both set and the file reader refuse it; a new kind also needs
// a case in checkValue.
const std::map<std::string, Kind, std::less<>>& keyKinds() {
  static const std::map<std::string, Kind, std::less<>> kinds{
      {"init_mc_percent", Kind::NumberOrNull}, {"dry_weight", Kind::NumberOrNull},
      {"refWeightVal", Kind::NumberOrNull},    {"basis", Kind::TextOrNull},
      {"firmware", Kind::TextOrNull},          {"data", Kind::LinesOrNull},
      {"software", Kind::Wholes},              {"dirty", Kind::Flag},
      {"dtype", Kind::Text},                   {"name", Kind::Text},
      {"weightref", Kind::Text},               {"balance", Kind::Text},
      {"dewpoint", Kind::Text},                {"capacitive", Kind::Text},
      {"serial", Kind::Text},                  {"p1offset", Kind::Text},
      {"wtfactory ", Kind::Text},              {"wtoffset  ", Kind::Text},
      {"refWeightType", Kind::Text},           {"stages", Kind::StageList}};
  return kinds;
}

// This must not return: checkValue uses the table entry right after refusing an unknown key, when
// there is no entry to use.
[[noreturn]] void refuseTestFile(const std::string& where, const std::string& what) { throw FormatError(where + ": " + what); }

/// Checks one value against its key's kind; stage maps are read as a stage file reads them.
void checkValue(const std::string& key, const json& v) {
  auto it = keyKinds().find(key);
  const std::string where = fmt::sprintf(_("test key \"%s\""), key);
  if (it == keyKinds().end()) refuseTestFile(where, _("this key does not belong in a test"));
  switch (it->second) {
    case Kind::NumberOrNull:
      if (!v.is_null() && !v.is_number()) refuseTestFile(where, _("a number or null was expected"));
      // The library stores whole numbers from 0 up as unsigned, so 9223372036854775808 gets this
      // far and is refused; reals and negative numbers skip the test.
      if (v.is_number_unsigned() && !isWholeNumber(v)) refuseTestFile(where, _("the number is too large"));
      break;
    case Kind::TextOrNull:
      if (!v.is_null() && !v.is_string()) refuseTestFile(where, _("a text or null was expected"));
      break;
    case Kind::LinesOrNull:
      if (v.is_null()) break;
      if (!v.is_array()) refuseTestFile(where, _("a list of record lines or null was expected"));
      for (const auto& line : v)
        if (!line.is_string()) refuseTestFile(where, _("every record line must be a text"));
      break;
    case Kind::Wholes:
      if (!v.is_array()) refuseTestFile(where, _("a list of whole numbers was expected"));
      for (const auto& n : v)
        if (!isWholeNumber(n)) refuseTestFile(where, _("a list of whole numbers was expected"));
      break;
    case Kind::Flag:
      if (!v.is_boolean()) refuseTestFile(where, _("true or false was expected"));
      break;
    case Kind::Text:
      if (!v.is_string()) refuseTestFile(where, _("a text was expected"));
      break;
    case Kind::StageList:
      if (!v.is_array()) refuseTestFile(where, _("a list of stages was expected"));
      // The stage that is read is dropped; only the exception for a bad one matters. Messages
      // count stages from 1.
      for (std::size_t i = 0; i < v.size(); ++i)
        stageFromJson(v[i], where + " " + fmt::sprintf(_("stage %d"), static_cast<int>(i + 1)));
      break;
  }
}

}  // namespace

// These members are defined here and not in the header because destroying the held object needs
// the complete JSON type, which the header only declares.
TestRecord::TestRecord() = default;
// Copies the object itself, so a change to one record never shows in the other.
TestRecord::TestRecord(const TestRecord& other)
    : values_(other.values_ ? std::make_unique<json>(*other.values_) : nullptr) {}
TestRecord::TestRecord(TestRecord&& other) noexcept = default;
TestRecord& TestRecord::operator=(TestRecord&& other) noexcept = default;
TestRecord::~TestRecord() = default;

TestRecord& TestRecord::operator=(const TestRecord& other) {
  // The copy is complete before the old object is released, so a failed allocation leaves this
  // record as it was.
  if (this != &other) values_ = other.values_ ? std::make_unique<json>(*other.values_) : nullptr;
  return *this;
}

TestRecord::TestRecord(json values) {
  if (!values.is_object()) throw FormatError(_("A test must be an object of keys and values."));
  for (const auto& [key, value] : values.items()) checkValue(key, value);
  values_ = std::make_unique<json>(std::move(values));
}

const json& TestRecord::held() const {
  // Static, so the reference handed out stays valid after the call.
  static const json empty = json::object();
  return values_ ? *values_ : empty;
}

json& TestRecord::holding() {
  if (!values_) values_ = std::make_unique<json>(json::object());
  return *values_;
}

const json& TestRecord::values() const { return held(); }

bool TestRecord::operator==(const TestRecord& other) const { return held() == other.held(); }

bool TestRecord::has(std::string_view key) const { return held().find(key) != held().end(); }

// The reference points into the record or at a shared null, so do not use it after the key is
// erased or the record is gone.
const json& TestRecord::get(std::string_view key) const {
  static const json null;
  auto it = held().find(key);
  return it == held().end() ? null : *it;
}

void TestRecord::set(const std::string& key, json value) {
  // Checking comes first, so a refused value leaves the record unchanged.
  checkValue(key, value);
  holding()[key] = std::move(value);
}

void TestRecord::erase(std::string_view key) {
  if (!values_) return;
  auto it = values_->find(key);
  if (it != values_->end()) values_->erase(it);
}

std::vector<std::string> TestRecord::data() const {
  std::vector<std::string> lines;
  const json& d = get("data");
  if (d.is_array())
    for (const auto& l : d) lines.push_back(l.get<std::string>());
  return lines;
}

void TestRecord::appendData(const std::vector<std::string>& lines) {
  json& d = holding()["data"];
  // A missing key has just been created as null and becomes a list here, so even appending no
  // lines leaves an empty list instead of nothing.
  if (!d.is_array()) d = json::array();
  for (const auto& l : lines) d.push_back(l);
}

bool TestRecord::dirty() const {
  const json& d = get("dirty");
  return d.is_boolean() && d.get<bool>();
}

void TestRecord::setDirty(bool dirty) { holding()["dirty"] = dirty; }

std::optional<std::string> TestRecord::text(std::string_view key) const {
  const json& v = get(key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::optional<double> TestRecord::number(std::string_view key) const {
  const json& v = get(key);
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

std::vector<vellkit::StageDict> TestRecord::stages() const {
  std::vector<vellkit::StageDict> list;
  const json& s = get("stages");
  if (s.is_array())
    for (std::size_t i = 0; i < s.size(); ++i)
      list.push_back(stageFromJson(s[i], fmt::sprintf(_("stage %d"), static_cast<int>(i + 1))));
  return list;
}

void TestRecord::setStages(const std::vector<vellkit::StageDict>& stages) {
  json list = json::array();
  for (const auto& s : stages) list.push_back(stageToJson(s));
  // The list is built aside and stored last, so an exception on the way leaves the old stages in
  // place.
  holding()["stages"] = std::move(list);
}

// Strict error handling makes the library throw its own exception, not FormatError, for a text
// that is not valid UTF-8.
std::string TestRecord::toFileText() const {
  json doc = json::object();
  doc["format"] = kTestFileFormat;
  doc["version"] = kFileVersion;
  doc["test"] = held();
  // Reals always keep a fractional part or an exponent in the text, so they read
  // back as reals, and whole numbers as whole numbers.
  return doc.dump(1, '\t', false, json::error_handler_t::strict) + "\n";
}

TestRecord TestRecord::fromFileText(std::string_view text, std::string_view source) {
  const std::string name(source);
  // Returns the exception instead of throwing it, so each refusal is a visible throw at its place.
  auto refused = [&](const std::string& why) {
    return FormatError(fmt::sprintf(_("The file %s is not a KSR test file: %s"), name, why));
  };
  // Tested before parsing, so an oversized text never becomes a document in memory. The limit is
  // 268435456 bytes, and a text of exactly that size still passes.
  if (text.size() > kMaxTestFileBytes) throw refused(_("it is far too large"));
  json doc;
  try {
    doc = parseStrictJson(text);
  } catch (const FormatError& e) {
    throw refused(e.what());
  }
  if (!doc.is_object()) throw refused(_("an object was expected"));
  // Keys are tested before the format, and the library walks them in sorted order, so a stage file
  // is refused for its unknown key "extraData" and not as another kind of file.
  for (const auto& [key, value] : doc.items())
    if (key != "format" && key != "version" && key != "test") throw refused(fmt::sprintf(_("unknown key \"%s\""), key));
  // The test with contains must come first, since the index operator would add a missing key to
  // the document as null.
  if (!doc.contains("format") || doc["format"] != kTestFileFormat) throw refused(_("another kind of file"));
  // The kind is tested before the value is read, so a version given as 1.0 or as the text "1" is
  // refused with this message.
  if (!doc.contains("version") || !isWholeNumber(doc["version"]) || doc["version"].get<std::int64_t>() != kFileVersion)
    throw refused(_("a version this program does not read"));
  if (!doc.contains("test")) throw refused(fmt::sprintf(_("the key \"%s\" is missing"), "test"));
  try {
    // The constructor knows only the key at fault; the handler below adds the file's name.
    return TestRecord(doc["test"]);
  } catch (const FormatError& e) {
    throw refused(e.what());
  }
}

TestRecord TestRecord::load(const std::string& path) {
  return fromFileText(vellkit::readFileBytes(path), path);
}

std::optional<bool> basisIsWet(const json& basis) {
  if (basis.is_null()) return std::nullopt;
  if (basis.is_number()) return basis.get<double>() == 0;
  if (basis.is_string()) {
    std::string t = basis.get<std::string>();
    // The byte is taken as unsigned because tolower is undefined for negative values, which bytes
    // above 127 can be as plain char.
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // "Wet basis" gives true and "Dry" gives false.
    return t.find("wet") != std::string::npos;
  }
  // Only true, false, a list or an object gets here.
  return false;
}

}  // namespace orvath
