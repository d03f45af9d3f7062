#pragma once
// Moisture-content model files (".mdlx") and the comparison of models.
//
// A model file is XML: the root "ZAVModelFile" holds groups (any element name) of
// equations; an equation element's name begins with its type ("GAB", "BET" or
// "DLP") and its children are data elements of one text value each, named in any
// letter case: "name" (1 to 20 characters), "created" ("2013-01-15T10:00:00"),
// "temperature" (15 to 50 degrees), "k", "mo", "rsquared", "sse", and coefficients
// such as "b0", "c1", "c", "offset", "basis", "direction".
//
// A model comes back as a record of the store's model table: "equationType",
// "offset" (0.0 unless given) and the coefficients "b0" to "b3", "c1", "kb", "m0",
// "c" (nothing unless given), then the file's values under their lower-case names,
// "temperature" as "temp", "k" as "kb", "mo" as "m0", "created" in time-base
// seconds; "rsquared" and "sse" are dropped. A value is a whole number when it
// reads as one, else a real when it reads as one, else its text without
// surrounding blanks.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/model/CellValue.h"

namespace orvath {

using vellkit::EntryDict;

struct MdlxContents {
  /// The valid models in file order.
  std::vector<EntryDict> models;
  /// One message per model skipped for its name or temperature, shown to the user
  /// under the title "Invalid Model".
  std::vector<std::string> invalidModels;
};

/// Largest model file read; a file of a few hundred models is far smaller.
inline constexpr std::size_t kMaxMdlxBytes = 4u << 20;
/// The most equations a model file may hold; a meter holds a handful of models.
inline constexpr std::size_t kMaxMdlxModels = 1000;
/// The most data elements an equation may hold; a model has about a dozen.
inline constexpr std::size_t kMaxMdlxDataElements = 64;

/// Reads a model file. The whole file is refused (vellkit::FormatError, or
/// vellkit::FileError when it cannot be read) when it is not well-formed XML, holds
/// a document type declaration, has another root, more than kMaxMdlxModels
/// equations, or an equation of more than kMaxMdlxDataElements data elements, or
/// an equation lacks "rsquared" or "sse", has an empty data element, a name or
/// creation time that is not a text, a temperature that is not a number, or a type
/// other than the three.
MdlxContents parseMdlx(const std::string& fname);
/// The same for the file's bytes.
MdlxContents parseMdlxText(std::string_view bytes);

/// Whether two models hold the same keys with the same values (a whole number
/// equals the same real).
bool sameModel(const EntryDict& a, const EntryDict& b);

/// The differences of a stored model and a new one from `sourceName`, one line
/// each: the stored model's keys the new one lacks, the new one's keys the stored
/// one lacks, then each common key (in sorted order) whose values differ, numbers
/// being compared after rounding to five decimals. Empty when none differ.
std::vector<std::string> modelDifferences(const EntryDict& stored, const EntryDict& fresh,
                                          const std::string& sourceName);

}  // namespace orvath
