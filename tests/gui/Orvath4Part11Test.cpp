// The compliance controller under Xvfb over a real encrypted store: first use
// with its boxes and the user dialog, the main window afterwards, and the
// administrator's actions refused in their handlers to anyone else.
#include "Orvath4Part11.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/radiobut.h>
#include <wx/statusbr.h>
#include <wx/timer.h>

#include "gui/OrvathGUI.h"
#include "gui/RestoreDialog.h"
#include "model/Checkpoint.h"
#include "model/SecureStoreFixture.h"
#include "model/OrvathDatabaseP11.h"
#include "platform/AccountDirectory.h"
#include "platform/EventReporter.h"
#include "support/CalvaneModel.h"
#include "support/PrintCapture.h"
#include "support/ScopedEdition.h"
#include "support/SeedRecords.h"
#include "support/TestEnv.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/ProgramHooks.h"
#include "support/gui/UiDriver.h"
#include "toolkit/app/DataFolders.h"
#include "toolkit/comm/LinkRig.h"
#include "toolkit/comm/SerialCommCalvane.h"
#include "toolkit/widgets/GridPane.h"
#include "toolkit/widgets/UserDialogs.h"
#include "toolkit/widgets/VellMenu.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/plot/PlotCanvas.h"
#include "toolkit/security/VellCrypto.h"
#include "toolkit/util/Digest.h"

using namespace orvath;
using testsupport::ModalAnswers;
namespace fs = std::filesystem;

namespace {

struct Exited {
  int status;
};

/// The store's files of the data folder, by name, with their digests.
std::map<std::string, std::string> storeFiles(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const char* name : {"orvath.db", "dbindex.dat", ".program_data"})
    if (fs::exists(dir + "/" + name)) out[name] = vellkit::md5HexOfFile(dir + "/" + name);
  return out;
}

class Part11Start : public ::testing::Test {
 protected:
  testsupport::ScopedEdition compliance_{vellkit::Edition::Compliance};
  void SetUp() override {
    auto dir = std::make_unique<vellkit::FakeAccountDirectory>();
    dir->current = "alice";
    dir->accounts["alice"] = {{"lab"}, "pw"};
    dir->accounts["bob"] = {{"lab"}, "pw"};
    vellkit::setAccountDirectoryForTest(std::move(dir));
    auto rec = std::make_unique<vellkit::RecordingEventReporter>();
    events = rec.get();
    vellkit::setEventReporterForTest(std::move(rec));
    dataDir = vellkit::makeDataDir("Orvath4Part11");
    for (const auto& e : fs::directory_iterator(dataDir)) fs::remove_all(e.path());
  }
  void TearDown() override {
    if (dt && dt->window()) testsupport::destroyAndWait(dt->window());
    dt.reset();
    vellkit::setEventReporterForTest(nullptr);
    vellkit::setAccountDirectoryForTest(nullptr);
  }
  /// A store whose administrator is `admin`, closed normally.
  void seedStore(const std::string& admin) {
    vellkit::SaveFirstSecret("Orvath4Part11");
    auto r = OrvathDatabaseP11::openStore(dataDir + "/orvath.db", true, "orvath.sql", "Orvath4Part11");
    ASSERT_EQ(r.status, vellkit::SecureOpenStatus::Opened) << r.message;
    r.db->ManageUsers({{}, {admin}});
    r.db->close();
  }
  /// `n` hourly records added to the seeded store.
  void addRecords(int n) {
    auto r = OrvathDatabaseP11::openStore(dataDir + "/orvath.db", true, "orvath.sql", "Orvath4Part11");
    ASSERT_EQ(r.status, vellkit::SecureOpenStatus::Opened) << r.message;
    testsupport::seedStore(*r.db, testsupport::hourlyRecords(n, [](int i, std::int64_t time) {
      return testsupport::measurementRecord(time, "SN1", std::string(i % 2 ? "0.5" : "0.6"));
    }));
  }
  /// The controller started with the real boxes, the password taken as given;
  /// `boxes` changes some of them before the guard takes them.
  void start(const std::function<void(ComplianceUi&)>& boxes = {}) {
    dt = std::make_unique<Orvath4Part11>();
    dt->ui.reverifyIdentity = [] { return true; };
    dt->ui.exit = [](int status) { throw Exited{status}; };
    if (boxes) boxes(dt->ui);
    dt->softwareUpdateCheck = [this](vellkit::MainGUI&) { ++updateChecks; };
    dt->initComplianceEdition();
    win = dt->orvathWindow();
    if (win) {
      EXPECT_TRUE(testsupport::waitShown(win)) << "the window is shown";
    }
  }

  std::string dataDir;
  vellkit::RecordingEventReporter* events = nullptr;
  std::unique_ptr<Orvath4Part11> dt;
  OrvathGUI* win = nullptr;
  int updateChecks = 0;
};

}  // namespace

TEST_F(Part11Start, FirstUseAsksThenOpensTheMainWindowWithTheTableInFront) {
  ModalAnswers answers;
  answers.answer(wxID_OK);  // "First Time Part 11 Setup": configure the encryption
  answers.answer(wxID_OK);  // "Encryption Complete"
  answers.answer(wxID_OK);  // administrators to assign
  std::vector<std::string> offeredAdmins;
  answers.whileShown([&](wxDialog& d) {
    auto& dialog = static_cast<vellkit::UserManageDialog&>(d);
    ASSERT_TRUE(testsupport::waitShown(&dialog)) << "the user form is shown";
    offeredAdmins = dialog.GetValue().admins;
    testsupport::snapshot(&dialog, "part11-first-use-users");
    dialog.EndModal(wxID_OK);
  });
  start();
  ASSERT_NE(win, nullptr);
  ASSERT_GE(answers.shown().size(), 4u);
  EXPECT_EQ(answers.shown()[0].title, "First Time Part 11 Setup");
  EXPECT_TRUE(answers.shown()[0].style & wxCANCEL) << "first use can be declined";
  EXPECT_EQ(answers.shown()[1].title, "Encryption Complete");
  EXPECT_EQ(answers.shown()[2].message,
            "You will now need to assign users into the Orvath 4 Part11 administrator role\n(You Are automatically an "
            "administrator)");
  EXPECT_EQ(offeredAdmins, std::vector<std::string>{"alice"});
  ASSERT_EQ(events->events.size(), 2u);
  EXPECT_EQ(events->events[0].title, "Configured Secret");
  EXPECT_EQ(events->events[1].title, "Configured Users");
  EXPECT_TRUE(dt->IsAdmin());
  EXPECT_TRUE(vellkit::fromWx(win->GetTitle()).rfind("Orvath4 Part11", 0) == 0) << vellkit::fromWx(win->GetTitle());
  EXPECT_EQ(win->curWindow, win->largeGridPane);
  EXPECT_EQ(updateChecks, 1) << "one update check a start, after it";
  testsupport::snapshot(win, "part11-main");
}

TEST_F(Part11Start, AdministratorsActionsAreRefusedInTheirHandlers) {
  seedStore("bob");
  start();
  ASSERT_NE(win, nullptr);
  EXPECT_FALSE(dt->IsAdmin());
  const auto before = storeFiles(dataDir);
  ModalAnswers answers;
  answers.answer(wxID_OK);
  answers.answer(wxID_OK);
  dt->OnManageUsers();
  dt->restoreBackupMenu();
  ASSERT_EQ(answers.shown().size(), 2u) << "no dialog but the refusals";
  EXPECT_EQ(answers.shown()[0].title, "Access Denied");
  EXPECT_EQ(answers.shown()[1].title, "Access Denied");
  EXPECT_EQ(dt->GetAdminUsernames(), std::vector<std::string>{"bob"});
  EXPECT_EQ(storeFiles(dataDir), before);
}

TEST_F(Part11Start, TheTableImportIsNoOperationOfTheComplianceEdition) {
  seedStore("alice");
  start();
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(dt->findOperation("importTable"), nullptr);
  EXPECT_NE(dt->findOperation("createBackupMenu"), nullptr) << "its own operations are registered";
  EXPECT_NE(Orvath().findOperation("importTable"), nullptr) << "the base edition imports tables";
  // Reached as the water-activity controller, the import asks for no file.
  ModalAnswers answers;
  Orvath& asBase = *dt;
  asBase.importTable();
  asBase.doImport(dataDir + "/records.csv");
  EXPECT_TRUE(answers.shown().empty());
}

TEST_F(Part11Start, AnAdministratorMakesACheckpointAndChoosesAmongThem) {
  seedStore("alice");
  start();
  ASSERT_NE(win, nullptr);
  dt->ui.chooseFolder = [](const std::string&, const std::string& startAt) -> std::optional<std::string> {
    return startAt;
  };
  // The guard keeps the boxes it was given; a checkpoint straight into "archives".
  const auto made = dt->_doArchive(dataDir + "/archives");
  ASSERT_TRUE(made);
  EXPECT_EQ(fs::path(*made).parent_path(), fs::path(dataDir) / "archives");
  ModalAnswers answers;
  std::vector<RestorePoint> listed;
  answers.whileShown([&](wxDialog& d) {
    auto& dialog = static_cast<RestoreDialog&>(d);
    ASSERT_TRUE(testsupport::waitShown(&dialog)) << "the restore dialog is shown";
    listed = dialog.panel()->points();
    testsupport::snapshot(&dialog, "part11-restore");
    dialog.EndModal(wxID_CANCEL);
  });
  const auto before = storeFiles(dataDir);
  dt->restoreBackupMenu();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].path, *made);
  EXPECT_EQ(storeFiles(dataDir), before);
  EXPECT_TRUE(dt->store() && dt->store()->isOpen());
}

TEST_F(Part11Start, ACheckpointDroppedInUnderTheNewestNameIsRefusedWithItsReason) {
  // Another laboratory's store, with alice as its administrator: its checkpoint
  // lies in "archives" under a newer name than the installation's own.
  const std::string otherDir =
      testsupport::storeOfAnotherInstallation("OtherLab" + std::to_string(::getpid()) + "Part11", "alice");
  seedStore("alice");
  start();
  ASSERT_NE(win, nullptr);
  const auto own = dt->_doArchive(dataDir + "/archives");
  ASSERT_TRUE(own);
  const std::string planted =
      createCheckPoint(otherDir, dataDir + "/archives", *checkpointTime(*own) + 3600);
  ModalAnswers answers;
  std::optional<std::string> chosen;
  answers.whileShown([&](wxDialog& d) {
    auto& dialog = static_cast<RestoreDialog&>(d);
    ASSERT_TRUE(testsupport::waitShown(&dialog)) << "the restore dialog is shown";
    RestorePanel* panel = dialog.panel();
    testsupport::clickAt(panel->choices()[0], wxPoint(6, panel->choices()[0]->GetSize().y / 2));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return panel->choices()[0]->GetValue(); }))
        << "the click chooses the newest point";
    chosen = dialog.GetValue();
    testsupport::clickAt(dialog.restoreButton(),
                         wxPoint(dialog.restoreButton()->GetSize().x / 2, dialog.restoreButton()->GetSize().y / 2));
  });
  answers.answer(wxID_OK);
  const auto before = storeFiles(dataDir);
  dt->restoreBackupMenu();
  EXPECT_EQ(chosen, planted) << "the newest point comes first";
  ASSERT_EQ(answers.shown().size(), 2u) << "no question before the refusal";
  EXPECT_EQ(answers.shown()[1].title, "Restore Checkpoint");
  EXPECT_NE(answers.shown()[1].message.find("not made by this installation"), std::string::npos)
      << answers.shown()[1].message;
  EXPECT_EQ(storeFiles(dataDir), before);
  EXPECT_TRUE(dt->store() && dt->store()->isOpen());
  EXPECT_EQ(dt->GetAdminUsernames(), std::vector<std::string>{"alice"});
}

TEST_F(Part11Start, ARestoreReadsOffTheWindowsThreadAndItsQuestionSaysWhenTheNameGivesAnotherTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  seedStore("alice");
  // Records enough that reading the checkpoint takes the window's thread
  // through several rounds of its events.
  addRecords(3000);
  start();
  ASSERT_NE(win, nullptr);
  const auto own = dt->_doArchive(dataDir + "/archives");
  ASSERT_TRUE(own);
  // The installation's own checkpoint under the name of one made 400 days later.
  const std::time_t made = *checkpointTime(*own);
  const std::string renamed = dataDir + "/archives/" + checkpointName(made + 400 * 86400);
  fs::rename(*own, renamed);
  const testsupport::ProgramHooks hooks;
  // A timer of the window's thread: it fires only while that thread handles its
  // events, and sees whether the window takes commands; only its firings before
  // the question count (the question's own loop runs them too).
  int ticksWhileBusy = 0;
  bool enabledWhileBusy = false;
  bool asked = false;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (!asked && win->GetStatusBar()->GetStatusText(0).Contains("Restoring Checkpoint...")) {
      ++ticksWhileBusy;
      enabledWhileBusy = enabledWhileBusy || win->IsThisEnabled();
    }
  });
  timer.Start(5);
  ModalAnswers answers;
  answers.whileShown([&](wxDialog& d) {
    asked = true;
    testsupport::snapshot(&d, "part11-restore-question-renamed");
    d.EndModal(wxID_NO);
  });
  const auto before = storeFiles(dataDir);
  dt->_doRestoreFromArchive(renamed);
  timer.Stop();
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].title, "Are you sure?");
  char label[64], named[64];
  std::tm tm{};
  gmtime_r(&made, &tm);
  std::strftime(label, sizeof label, "%d%b%Y %X", &tm);
  const std::time_t later = made + 400 * 86400;
  gmtime_r(&later, &tm);
  std::strftime(named, sizeof named, "%d%b%Y %X", &tm);
  EXPECT_EQ(answers.shown()[0].message, std::string("Warning: You are about to restore to a checkpoint From \n\t") +
                                            label + "\n\nIts file name says " + named +
                                            ": the file was renamed after the checkpoint was made.\n\nAre you sure "
                                            "you wish to do this?");
  EXPECT_GT(ticksWhileBusy, 0) << "the window's events ran while the checkpoint was read";
  EXPECT_FALSE(enabledWhileBusy) << "the window took commands while the checkpoint was read";
  EXPECT_TRUE(win->IsThisEnabled()) << "and takes them again afterwards";
  EXPECT_EQ(storeFiles(dataDir), before);
  EXPECT_TRUE(dt->store() && dt->store()->isOpen());
}

TEST_F(Part11Start, CreateBackupPacksOffTheWindowsThreadAndShowsWhyItFailed) {
  seedStore("alice");
  // Records enough that packing takes the window's thread through several
  // rounds of its events.
  addRecords(3000);
  std::string folder = testsupport::makeTestFolder("backups");
  start([&](ComplianceUi& ui) {
    ui.chooseFolder = [&](const std::string&, const std::string&) -> std::optional<std::string> { return folder; };
  });
  ASSERT_NE(win, nullptr);
  const testsupport::ProgramHooks hooks;
  // A timer of the window's thread: it fires only while that thread handles its
  // events, and sees whether the window takes commands.
  int ticksWhileBusy = 0;
  bool enabledWhileBusy = false;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (win->GetStatusBar()->GetStatusText(0).Contains("Creating Backup...")) {
      ++ticksWhileBusy;
      enabledWhileBusy = enabledWhileBusy || win->IsThisEnabled();
    }
  });
  auto createBackup = [&] {
    wxMenuItem* item = vellkit::getMenuItem(win->GetMenuBar(), "File", "Backup/Restore", "Create Backup");
    ASSERT_NE(item, nullptr);
    wxCommandEvent pick(wxEVT_MENU, item->GetId());
    timer.Start(5);
    win->GetEventHandler()->ProcessEvent(pick);
    timer.Stop();
  };
  {
    ModalAnswers answers;
    createBackup();
    EXPECT_TRUE(answers.shown().empty());
  }
  std::vector<std::string> made;
  for (const auto& e : fs::directory_iterator(folder)) made.push_back(e.path().string());
  ASSERT_EQ(made.size(), 1u) << "one checkpoint in the chosen folder";
  EXPECT_GT(ticksWhileBusy, 0) << "the window's events ran while the checkpoint was packed";
  EXPECT_FALSE(enabledWhileBusy) << "the window took commands while the checkpoint was packed";
  EXPECT_TRUE(win->IsThisEnabled()) << "and takes them again afterwards";
  EXPECT_TRUE(win->GetStatusBar()->GetStatusText(0).Contains("Ready"));
  {
    // The installation reads it back whole: its tag verifies and its database opens.
    StagedRestore staged(made[0], dataDir + "/dbindex.dat", dataDir);
    EXPECT_EQ(staged.names(), (std::vector<std::string>{"orvath.db", "dbindex.dat", ".program_data"}));
  }

  // A folder that cannot take the checkpoint: the reason in a message box, and
  // the window takes commands again.
  folder = dataDir + "/orvath.db";
  ModalAnswers answers;
  answers.answer(wxID_OK);
  createBackup();
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].title, "Error");
  EXPECT_NE(answers.shown()[0].message.find(folder), std::string::npos) << answers.shown()[0].message;
  EXPECT_TRUE(win->IsThisEnabled());
  EXPECT_TRUE(win->GetStatusBar()->GetStatusText(0).Contains("Ready"));
  EXPECT_TRUE(dt->store() && dt->store()->isOpen());
}

TEST_F(Part11Start, ATamperedWorkingCopyIsReadAgainFromTheEncryptedFile) {
  seedStore("alice");
  start();
  ASSERT_NE(win, nullptr);
  OrvathDatabaseP11* s = dt->store();
  ASSERT_TRUE(s);
  const std::string copy = s->filename();
  ASSERT_NE(copy, dataDir + "/orvath.db");
  const auto sealed = vellkit::md5HexOfFile(dataDir + "/orvath.db");
  // Someone else writes into the plain working copy; the next commit finds it.
  {
    std::ofstream out(copy, std::ios::binary | std::ios::app);
    out << "not the store's own page";
  }
  ModalAnswers answers;
  answers.answer(wxID_OK);
  s->commit();
  EXPECT_TRUE(answers.shown().empty()) << "the store is read again only after the commit returned";
  s->commit();  // an edit's next commit finds the same change before the rollback
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !answers.shown().empty(); })) << "the change is told";
  testsupport::settleEvents();  // and no second message follows
  ASSERT_EQ(answers.shown().size(), 1u) << "one change, one message and one rollback";
  EXPECT_EQ(answers.shown()[0].title, "Database Invalidated");
  EXPECT_NE(answers.shown()[0].message.find(modificationTimeText(dataDir + "/orvath.db").substr(0, 16)),
            std::string::npos)
      << answers.shown()[0].message;
  // The file's time to the second, as a user reads it.
  EXPECT_TRUE(std::regex_search(answers.shown()[0].message,
                                std::regex("backup from \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$")))
      << answers.shown()[0].message;
  EXPECT_EQ(vellkit::md5HexOfFile(dataDir + "/orvath.db"), sealed) << "nothing of the changed copy was sealed";
  EXPECT_TRUE(dt->store()->secure().VerifyNoChanges());
}

// A change of the working copy found by a download's commit is rolled back once
// the download's store work is over, and the table shows the store rolled back.
// The reload after the commit lets the window's events run: a rollback run
// inside it would have the half-read records of the replaced store take its place.
TEST_F(Part11Start, AChangeFoundByADownloadsCommitIsRolledBackAfterTheDownload) {
  seedStore("alice");
  // Records enough that the reload after the download takes several paces of events.
  addRecords(20000);
  start();
  ASSERT_NE(win, nullptr);
  ASSERT_EQ(dt->records.size(), 20000u);
  auto meter = std::make_shared<sim::CalvaneModel>();
  for (int i = 0; i <= 50; ++i)
    meter->records.push_back(fmt::format("{},{},Ann,0,0.{},25.0,60,sample {}", i, 700000000 + i, 500 + i, i));
  testsupport::LinkRig rig(meter);
  dt->comm = rig.link<vellkit::SerialCommCalvane>();
  const testsupport::ProgramHooks hooks;
  // Someone else changes a stored value in the plain working copy, in a page the
  // download does not write; the download's commit finds it.
  {
    const std::string copy = dt->store()->filename();
    std::string bytes;
    {
      std::ifstream in(copy, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::size_t at = bytes.find("0.5", bytes.size() / 2);
    ASSERT_NE(at, std::string::npos);
    std::fstream out(copy, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(at));
    out << "0.7";
  }
  ModalAnswers answers;
  answers.answer(wxID_OK);
  dt->download();
  EXPECT_TRUE(answers.shown().empty()) << "the rollback ran inside the download";
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !answers.shown().empty(); })) << "the change is told";
  testsupport::settleEvents();
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(answers.shown()[0].title, "Database Invalidated");
  EXPECT_TRUE(dt->store()->secure().VerifyNoChanges());
  EXPECT_EQ(dt->store()->GetMeasurementMatrix().first.size(), 20000u) << "the download was rolled back";
  EXPECT_EQ(dt->records.size(), 20000u) << "the table shows what the rolled-back store holds";
  EXPECT_EQ(win->grid->GetNumberRows(), 20000);
  EXPECT_TRUE(win->IsThisEnabled());
  dt->comm->close();
  dt->comm.reset();
}

namespace {

/// How many times the store sealed its file while the capture ran.
int seals(const testsupport::PrintCapture& printed) {
  return static_cast<int>(std::count(printed.lines.begin(), printed.lines.end(), "Changes Saved Re-encoding/Updating Integrity"));
}

}  // namespace

TEST_F(Part11Start, AStartThatChangesNothingSealsNothingAndAnEditSealsOnce) {
  seedStore("alice");
  {
    auto r = OrvathDatabaseP11::openStore(dataDir + "/orvath.db", true, "orvath.sql", "Orvath4Part11");
    ASSERT_EQ(r.status, vellkit::SecureOpenStatus::Opened) << r.message;
    testsupport::seedStore(*r.db, testsupport::hourlyRecords(20, [](int i, std::int64_t time) {
      return testsupport::measurementRecord(time, "SN1", std::string(i % 2 ? "0.5" : "0.6"),
                                            {{"Annotation", std::string("")}});
    }));
  }
  // The first start of the store writes the chart's axes of these records, which
  // every start makes anew, with no seal of their own; no later start seals either.
  const auto sealed = storeFiles(dataDir);
  {
    testsupport::PrintCapture first;
    start();
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(seals(first), 0) << "the first start commits nothing";
    EXPECT_EQ(storeFiles(dataDir), sealed);
    EXPECT_FALSE(dt->store()->db().select("numericaxes").empty()) << "the axes are there for the chart";
  }
  testsupport::destroyAndWait(win);
  dt->closeStore();
  dt.reset();
  const auto before = storeFiles(dataDir);

  testsupport::PrintCapture printed;
  start();
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(seals(printed), 0) << "a start that changes nothing commits nothing";
  EXPECT_EQ(storeFiles(dataDir), before);
  ASSERT_EQ(win->grid->GetNumberRows(), 20);
  EXPECT_EQ(win->plotter, nullptr) << "the chart behind the table is neither made nor drawn";

  // An edit: one commit of the value and its audit row, the chart still not drawn.
  int annotation = -1;
  for (int c = 0; c < win->grid->GetNumberCols(); ++c)
    if (vellkit::fromWx(win->grid->GetColLabelValue(c)) == "Annotation") annotation = c;
  ASSERT_GT(annotation, 0);
  const std::int64_t rowId = dt->records.records()[3].row_id;
  win->grid->SetCellValue(3, annotation, "checked");
  wxGridEvent changed(win->grid->GetId(), wxEVT_GRID_CELL_CHANGED, win->grid, 3, annotation);
  // The handler commits and repaints before it returns.
  win->grid->GetEventHandler()->ProcessEvent(changed);
  EXPECT_EQ(seals(printed), 1);
  EXPECT_EQ(vellkit::fromWx(win->grid->GetCellValue(3, annotation)), "checked");
  EXPECT_EQ(dt->store()->GetCellEdits(rowId, dt->store()->getColumnId("Annotation")).back().new_val,
            vellkit::CellValue(std::string("checked")));
  EXPECT_EQ(win->plotter, nullptr);

  // To the chart and back with no mark toggled: one draw, nothing written.
  win->toggleTable();
  ASSERT_NE(win->curWindow, win->largeGridPane);
  ASSERT_TRUE(win->plotter->core().last_draw);
  const auto drawn = win->plotter->core().last_draw->graphics;
  win->toggleTable();
  EXPECT_EQ(win->curWindow, win->largeGridPane);
  EXPECT_EQ(win->plotter->core().last_draw->graphics, drawn) << "the table's return draws no chart";
  EXPECT_EQ(seals(printed), 1);

  // A mark toggled in the table is stored once, at the switch.
  win->tablePane->data->setCell(0, 0, std::string(vellkit::heavyX));
  win->toggleTable();
  EXPECT_EQ(seals(printed), 2);
  EXPECT_EQ(dt->store()->GetHiddenTimes().size(), 1u);
}
