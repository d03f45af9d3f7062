// Writes the files the journey's readers check, with the program's own code, so
// the readers are proven on real files before the journey relies on them:
//
//   orvath-journey-fixtures OUT KEY_PART [--event]
//
// In the all-users data folder ($ORVATH_ALLUSERS_DATA_DIR) it sets up the key file,
// stores a download of three records, edits one annotation, makes the current
// account the administrator and closes the store normally; then it makes a
// checkpoint into OUT/archives and a compliance report OUT/report.pdf. With
// --event it also writes one "Configured Users" event-log entry. OUT/expected.json
// says what was written.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/Checkpoint.h"
#include "model/OrvathDatabaseP11.h"
#include "model/RecordDump.h"
#include "platform/Secret.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/app/Edition.h"
#include "toolkit/output/CompliancePdf.h"
#include "toolkit/security/Compliance.h"
#include "toolkit/security/Users.h"
#include "toolkit/security/VellCrypto.h"
#include "toolkit/util/Clock.h"

namespace fs = std::filesystem;
using nlohmann::json;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT KEY_PART [--event]\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  const bool event = argc > 3 && std::string(argv[3]) == "--event";
  try {
    vellkit::setApplicationKeyPart(vellkit::Secret(std::string(argv[2])));
    // The files of the compliance edition, where it keeps them.
    vellkit::setProgramEdition(vellkit::Edition::Compliance);
    const std::string app = "Orvath4Part11";
    const std::string dataDir = vellkit::getDataDir(app);
    fs::create_directories(dataDir);
    fs::create_directories(out + "/archives");
    vellkit::SaveFirstSecret(app);

    const std::vector<std::string> dump = {
        "1,777000000,Ann,0,0.412,25.1,300,first",
        "2,777003600,Ann,0,0.587,25.0,310,",
        "3,777007200,Bob,0,0.733,24.9,320,third",
    };
    auto opened = orvath::OrvathDatabaseP11::openStore(dataDir + "/orvath.db", true, "orvath.sql", app);
    if (!opened.db) throw std::runtime_error("store did not open: " + opened.message);
    auto& db = *opened.db;
    std::int64_t annotationOrder = 0;
    for (const auto& c : db.GetColMap())
      if (c.name == "Annotation") annotationOrder = c.col_order;
    auto decoded = orvath::processDump_p11(dump, "SN-J");
    db.importDownload(decoded.entries, decoded.extra);
    db.commit();
    db.updateLastId("SN-J", 3);
    const auto records = db.GetMeasurementMatrix().first;
    const auto edit = db.editCell(records.at(0).row_id, annotationOrder, vellkit::CellValue(std::string("checked")));
    db.commit();
    const std::string user = vellkit::users::GetUserName();
    db.ManageUsers({{"journey-other"}, {user}});
    db.commit();
    db.close();

    const std::string checkpoint = orvath::createCheckPoint(dataDir, out + "/archives", vellkit::clockUnixSeconds());

    vellkit::ComplianceReportInput report;
    report.labels = {"Date Time", "Water Activity", "Annotation"};
    report.rows = {{"2024-Aug-15 10:00:00", "0.412", "checked"}, {"2024-Aug-15 11:00:00", "0.587", ""}};
    report.footerText = vellkit::GetFooterText();
    const int pages = vellkit::SavePDF(out + "/report.pdf", report);

    if (event)
      vellkit::LogEvent("Orvath4", vellkit::Events::EVT_CONF_USERS,
                        {"Configured Users", "User " + user + " Has Run Orvath For the First Time and configured the users"},
                        vellkit::EventType::Information);

    json expected = {
        {"dataDir", dataDir},
        {"user", user},
        {"records", dump},
        {"device", "SN-J"},
        {"edit", {{"row_id", edit.row_id}, {"col_id", edit.col_id}, {"old", "first"}, {"new", "checked"},
                  {"timestamp", edit.timestamp}}},
        {"admins", {user}},
        {"users", {"journey-other"}},
        {"checkpoint", checkpoint},
        {"report", {{"path", out + "/report.pdf"}, {"pages", pages}, {"rows", report.rows}}},
    };
    std::ofstream(out + "/expected.json") << expected.dump(2) << "\n";
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fixtures failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
