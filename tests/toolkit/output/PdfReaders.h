#pragma once
// Reading our PDF files back with poppler's tools (pdfinfo, pdftotext) and qpdf.
#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Shell.h"

namespace outputtest {

/// The output of a command that must succeed.
inline std::string mustRun(const std::string& command) {
  const auto r = testsupport::runCommand(command + " 2>&1");
  EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
  return r.output;
}

/// "pdfinfo" fields: the page count and the first page's size.
struct PdfInfo {
  int pages = 0;
  std::string pageSize;
  std::string title, author;
};

inline PdfInfo pdfInfo(const std::string& path) {
  PdfInfo info;
  const std::string out = mustRun("pdfinfo " + testsupport::shellQuote(path));
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(Pages:\s+(\d+))"))) info.pages = std::stoi(m[1]);
  if (std::regex_search(out, m, std::regex(R"(Page size:\s+([0-9.]+ x [0-9.]+) pts)"))) info.pageSize = m[1];
  if (std::regex_search(out, m, std::regex(R"(Title:\s+(.*))"))) info.title = m[1];
  if (std::regex_search(out, m, std::regex(R"(Author:\s+(.*))"))) info.author = m[1];
  return info;
}

/// The text of each page, laid out as on the page ("pdftotext -layout").
inline std::vector<std::string> pdfPages(const std::string& path) {
  const std::string out = mustRun("pdftotext -layout " + testsupport::shellQuote(path) + " -");
  std::vector<std::string> pages;
  std::string::size_type start = 0, ff;
  while ((ff = out.find('\f', start)) != std::string::npos) {
    pages.push_back(out.substr(start, ff - start));
    start = ff + 1;
  }
  return pages;
}

struct PdfWord {
  int page = 0;  ///< from 1
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  std::string text;
};

/// Every word with its box ("pdftotext -bbox"); y counts from the top of the page.
inline std::vector<PdfWord> pdfWords(const std::string& path) {
  const std::string out = mustRun("pdftotext -bbox " + testsupport::shellQuote(path) + " -");
  std::vector<PdfWord> words;
  int page = 0;
  const std::regex token(
      R"re(<page |<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  for (std::sregex_iterator it(out.begin(), out.end(), token), end; it != end; ++it) {
    const auto& m = *it;
    if (m.str(0) == "<page ") {
      ++page;
      continue;
    }
    words.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
  }
  return words;
}

/// The lines of text of each page (from 1; entry 0 stays empty) as the words'
/// boxes give them: words whose tops lie within half a point make one line, read
/// left to right and joined by single blanks.
inline std::vector<std::vector<std::string>> pdfLines(const std::vector<PdfWord>& words) {
  std::vector<const PdfWord*> sorted;
  for (const PdfWord& w : words) sorted.push_back(&w);
  std::stable_sort(sorted.begin(), sorted.end(), [](const PdfWord* a, const PdfWord* b) {
    if (a->page != b->page) return a->page < b->page;
    return a->yMin < b->yMin;
  });
  std::vector<std::vector<std::vector<const PdfWord*>>> pages(1);
  double top = -1;
  for (const PdfWord* w : sorted) {
    if (w->page >= static_cast<int>(pages.size())) {
      pages.resize(static_cast<std::size_t>(w->page) + 1);
      top = -1;
    }
    auto& lines = pages[static_cast<std::size_t>(w->page)];
    if (lines.empty() || std::abs(w->yMin - top) > 0.5) {
      lines.emplace_back();
      top = w->yMin;
    }
    lines.back().push_back(w);
  }
  std::vector<std::vector<std::string>> text(pages.size());
  for (std::size_t p = 0; p < pages.size(); ++p)
    for (auto& line : pages[p]) {
      std::stable_sort(line.begin(), line.end(), [](const PdfWord* a, const PdfWord* b) { return a->xMin < b->xMin; });
      std::string joined;
      for (const PdfWord* w : line) joined += (joined.empty() ? "" : " ") + w->text;
      text[p].push_back(joined);
    }
  return text;
}

/// The file with its streams uncompressed ("qpdf --qdf"), for looking at drawing operators.
inline std::string uncompressedPdf(const std::string& path) {
  const std::string out = path + ".qdf";
  mustRun("qpdf --qdf --object-streams=disable " + testsupport::shellQuote(path) + " " +
          testsupport::shellQuote(out));
  return mustRun("cat " + testsupport::shellQuote(out));
}

}  // namespace outputtest
