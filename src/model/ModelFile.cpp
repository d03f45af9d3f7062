/*
 * Turns the bytes of a model XML file into records for the store, and compares such records with
 * each other. Data flows one way: bytes are size-checked and parsed into a tree, every equation
 * element becomes a record, and that record lands in the valid list or yields a message for the
 * user. Two levels of failure run through the reading: a FormatError discards the whole file,
 * while a bad name length or temperature costs only its own model. The comparison functions work
 * on finished records, and no state is kept between calls.
 */
#include "model/ModelFile.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <fmt/printf.h>
#include <pugixml.hpp>

#include "toolkit/comm/ModelEquation.h"
#include "toolkit/locale/FixBadUnicode.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/locale/VellSecond.h"
#include "toolkit/util/AsciiText.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Errors.h"
#include "toolkit/util/NumText.h"

namespace orvath {

using vellkit::CellNull;
using vellkit::CellValue;
using vellkit::FormatError;
namespace numtext = vellkit::numtext;

namespace {

std::string stripped(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

/// A data element's value: a whole number, else a real, else the stripped text.
CellValue typedValue(const std::string& text) {
  // The order matters: "12" is stored as an integer and "12.5" as a real. A name made only of
  // digits therefore becomes a number too, and readEquation then refuses the file for having no
  // text name.
  if (auto whole = numtext::parseInt(text)) return *whole;
  if (auto real = numtext::parseReal(text)) return *real;
  return text;
}

std::optional<double> number(const CellValue* v) {
  if (!v) return std::nullopt;
  if (const auto* i = std::get_if<std::int64_t>(v)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(v)) return *d;
  return std::nullopt;
}

/// Renames a key, keeping the place of the new name when the record has it already.
void renameKey(EntryDict& model, const char* from, const char* to) {
  // An absent key leaves the record alone, so a null default under the new name survives. The
  // value is copied before the erase because the pointer refers into the record.
  const CellValue* v = model.find(from);
  if (!v) return;
  CellValue value = *v;
  model.erase(from);
  model.set(to, std::move(value));
}

/// Reads one equation element; throws FormatError for what refuses the whole file,
/// returns the problems that make only this model invalid.
EntryDict readEquation(const pugi::xml_node& eq, std::vector<std::string>& problems) {
  // Only the first three characters choose the type, in exact letter case, so an element
  // <GABModel> is read as "GAB".
  const std::string type = std::string(eq.name()).substr(0, 3);
  const auto& types = vellkit::equationTypes();
  if (std::find(types.begin(), types.end(), type) == types.end())
    throw FormatError(fmt::sprintf("equation element <%s> is of no known type", eq.name()));
  // The defaults go in before the file's values so that these overwrite them, and so that
  // coefficients absent from the file still have a key; sameModel compares key sets. Element names
  // are lower-cased below, so none of them can replace the mixed-case "equationType".
  EntryDict model{{"equationType", type}, {"offset", 0.0}};
  for (const char* key : {"b0", "b1", "b2", "b3", "c1", "kb", "m0", "c"}) model.set(key, CellNull{});
  std::size_t dataElements = 0;
  for (const pugi::xml_node& data : eq.children()) {
    if (data.type() != pugi::node_element) continue;
    // Each element is looked up among those before it, so their number is bounded.
    if (++dataElements > kMaxMdlxDataElements)
      throw FormatError(fmt::sprintf("equation element <%s> holds more than %d data elements", eq.name(),
                                     static_cast<int>(kMaxMdlxDataElements)));
    if (data.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; }))
      throw FormatError(fmt::sprintf("data element <%s> holds elements", data.name()));
    const std::string text = stripped(data.text().get());
    if (text.empty()) throw FormatError(fmt::sprintf("data element <%s> is empty", data.name()));
    model.set(vellkit::asciiLower(data.name()), typedValue(text));
  }
  // These two need only be present: their values are not examined, and both are dropped at the
  // end.
  for (const char* key : {"rsquared", "sse"})
    if (!model.contains(key)) throw FormatError(fmt::sprintf("an equation has no <%s>", key));
  const auto* name = model.find("name");
  if (!name || !std::holds_alternative<std::string>(*name)) throw FormatError("an equation has no text name");
  const auto* created = model.find("created");
  if (!created || !std::holds_alternative<std::string>(*created))
    throw FormatError("an equation has no text creation time");
  const auto temperature = number(model.find("temperature"));
  if (!temperature) throw FormatError("an equation has no number temperature");

  // The length is taken after decoding, so a letter such as "é", two bytes in UTF-8, counts once.
  // Both limits are checked before returning, which lets one message report both problems.
  const std::size_t length = vellkit::textrepair::decodeUtf8Lossy(std::get<std::string>(*name)).size();
  if (length < 1 || length > 20) problems.push_back(_("Model names must contain between 1 and 20 characters"));
  if (*temperature < 15 || *temperature > 50) problems.push_back(_("Temperature data must be between 15 and 50 degrees"));
  // An invalid model goes back unconverted, still under the file's key names; the caller takes
  // only its "name" for the message.
  if (!problems.empty()) return model;

  model.set("created", vellkit::vellsecond::parseWithT(std::get<std::string>(*created)));
  renameKey(model, "temperature", "temp");
  renameKey(model, "k", "kb");
  renameKey(model, "mo", "m0");
  model.erase("rsquared");
  model.erase("sse");
  return model;
}

// Comparing the variants directly would call the integer 5 and the real 5.0 different, since they
// hold different types. A number never equals a text or a null here.
bool sameValue(const CellValue& a, const CellValue& b) {
  const auto na = number(&a);
  const auto nb = number(&b);
  if (na && nb) return *na == *nb;
  return a == b;
}

/// A number rounded to five decimals, as a value that compares -0.0 equal to 0.0.
double rounded5(double v) { return numtext::parseReal(numtext::formatFixed(v, 5)).value_or(v); }

std::string valueText(const CellValue& v) {
  if (vellkit::isNull(v)) return "None";
  return vellkit::cellToText(v);
}

std::string keyList(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? ", '" : "'") + keys[i] + "'";
  return out + "]";
}

// Sorting makes comparisons independent of the order in which the keys were set.
std::vector<std::string> sortedKeys(const EntryDict& d) {
  auto keys = d.keys();
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

MdlxContents parseMdlxText(std::string_view bytes) {
  if (bytes.size() > kMaxMdlxBytes) throw FormatError("the model file is far too large");
  pugi::xml_document doc;
  // The document type is parsed only to refuse it: no declaration of the file
  // may define entities or anything else the reader would act on.
  const auto result =
      doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_doctype);
  if (!result) throw FormatError(fmt::sprintf("not well-formed XML at byte %d: %s", result.offset, result.description()));
  for (const pugi::xml_node& n : doc.children())
    if (n.type() == pugi::node_doctype) throw FormatError("the model file declares a document type");
  const pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "ZAVModelFile")
    throw FormatError(_("Bad mdlx file (missing ZAVModelFile key!)"));
  MdlxContents out;
  std::size_t equations = 0;
  for (const pugi::xml_node& group : root.children()) {
    if (group.type() != pugi::node_element) continue;
    for (const pugi::xml_node& eq : group.children()) {
      if (eq.type() != pugi::node_element) continue;
      // The count runs across all groups and includes invalid models: number 1000 is still read,
      // number 1001 refuses the file.
      if (++equations > kMaxMdlxModels)
        throw FormatError(fmt::sprintf("the model file holds more than %d models", static_cast<int>(kMaxMdlxModels)));
      std::vector<std::string> problems;
      EntryDict model = readEquation(eq, problems);
      if (problems.empty()) {
        out.models.push_back(std::move(model));
        continue;
      }
      std::string joined;
      // The message format supplies the first dash, so two problems A and B end up as "-A" and
      // "-B" on lines of their own.
      for (std::size_t i = 0; i < problems.size(); ++i) joined += (i ? "\n-" : "") + problems[i];
      out.invalidModels.push_back(fmt::sprintf(_("Model \"%s\" is invalid and cannot be imported\n\n-%s", false, true),
                                               std::get<std::string>(model.at("name")), joined));
    }
  }
  return out;
}

MdlxContents parseMdlx(const std::string& fname) {
  return parseMdlxText(vellkit::readSmallFile(fname, kMaxMdlxBytes));
}

bool sameModel(const EntryDict& a, const EntryDict& b) {
  if (sortedKeys(a) != sortedKeys(b)) return false;
  // Equal key lists guarantee that the lookup in b finds something, so the dereference depends on
  // the check above.
  for (const auto& [key, value] : a)
    if (!sameValue(value, *b.find(key))) return false;
  return true;
}

// Unlike sameModel, which compares numbers exactly, this ignores differences that vanish at five
// decimals: 1.000001 and 1.000002 both round to 1.00000. Two models can thus be unequal and still
// give an empty list. Every common key is compared, "created" and "temp" included.
std::vector<std::string> modelDifferences(const EntryDict& stored, const EntryDict& fresh,
                                          const std::string& sourceName) {
  std::vector<std::string> lines;
  std::vector<std::string> freshLacks, storedLacks, common;
  for (const auto& key : sortedKeys(stored)) (fresh.contains(key) ? common : freshLacks).push_back(key);
  for (const auto& key : sortedKeys(fresh))
    if (!stored.contains(key)) storedLacks.push_back(key);
  if (!freshLacks.empty()) lines.push_back(fmt::sprintf(_("%s missing:"), sourceName) + " " + keyList(freshLacks));
  if (!storedLacks.empty()) lines.push_back(_("Orvath missing:") + " " + keyList(storedLacks));
  for (const auto& key : common) {
    const CellValue& old = stored.at(key);
    const CellValue& now = fresh.at(key);
    const auto a = number(&old);
    const auto b = number(&now);
    // Rounding applies only when both sides are numbers; a number against a null counts as
    // different. The message shows the unrounded values.
    const bool differ = a && b ? rounded5(*a) != rounded5(*b) : old != now;
    if (differ)
      lines.push_back(fmt::sprintf(_("Orvath and %s have different values for coefficient '%s' (%s vs %s)!"),
                                   sourceName, key, valueText(old), valueText(now)));
  }
  return lines;
}

}  // namespace orvath
