// The files a user names in a save dialog are ordinary documents: 0666 less the
// umask, like those of any other program, and never open to every account.
#include <string>

#include <gtest/gtest.h>

#include "support/TestEnv.h"
#include "toolkit/output/TableExport.h"

using namespace vellkit;
using testsupport::modeOf;

TEST(DocumentModes, EveryExportIsAnOrdinaryDocumentUnderTheUsersUmask) {
  TableExport t;
  t.labels = {"Name", "Value"};
  t.rows = {{std::string("M1"), 0.5}};
  struct Kind {
    const char* name;
    void (*write)(const TableExport&, const std::string&);
  } kinds[] = {
      {"table.csv", [](const TableExport& e, const std::string& f) { e.genCSV(f); }},
      {"table.txt", [](const TableExport& e, const std::string& f) { e.genText(f); }},
      {"table.xls", [](const TableExport& e, const std::string& f) { e.genExcel(f); }},
      {"table.pdf", [](const TableExport& e, const std::string& f) { e.genPdf(f); }},
  };
  const struct {
    unsigned umask, mode;
  } masks[] = {{022, 0644}, {077, 0600}, {002, 0664}};
  for (const auto& m : masks) {
    const std::string dir = testsupport::makeTestFolder("documents");
    testsupport::ScopedUmask mask(m.umask);
    for (const Kind& k : kinds) {
      const std::string file = dir + "/" + k.name;
      k.write(t, file);
      EXPECT_EQ(modeOf(file), m.mode) << k.name << " under umask 0" << std::oct << m.umask;
      k.write(t, file);  // replaced in place: the new file is made the same way
      EXPECT_EQ(modeOf(file), m.mode) << k.name << " replaced, umask 0" << std::oct << m.umask;
    }
  }
}
