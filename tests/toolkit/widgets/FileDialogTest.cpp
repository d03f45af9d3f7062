// File dialogs: the wildcard text, and the results of the real GTK dialogs.
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/filedlg.h>

#include <gtk/gtk.h>

#include "support/TestEnv.h"
#include "support/gui/ModalAnswers.h"
#include "toolkit/widgets/FileDialog.h"

using testsupport::ModalAnswers;
using vellkit::FileTypes;

// Checks the wildcard text as plain data, then calls the ask functions with a ModalAnswers object
// playing the user. Answers are queued before each call, because the call does not return until
// its dialog has ended. The results are a path, empty after a cancel, and for the functions with
// types also the position of the chosen type.
TEST(FileDialog, WildcardFromTypeList) {
  struct Case {
    FileTypes types;
    std::string expected;
  };
  // A lone pattern passes through unchanged. Name and extension pairs become a description and a
  // pattern separated by bars, the form wx expects: Excel with .xls gives "Excel (*.xls)|*.xls".
  const Case cases[] = {
      {FileTypes(), ""},
      {FileTypes("*.mdlx"), "*.mdlx"},
      {FileTypes{{"Part 11 Report", ".pdf"}}, "Part 11 Report (*.pdf)|*.pdf"},
      {FileTypes{{"Excel", ".xls"}, {"CSV", ".csv"}, {"Text", ".txt"}},
       "Excel (*.xls)|*.xls|CSV (*.csv)|*.csv|Text (*.txt)|*.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.types.wildcard(), c.expected);
}

// The type list a user opens in the GTK dialog: every name as given, none
// beginning with a blank.
TEST(FileDialog, TheDialogListsEachTypeUnderItsOwnName) {
  ModalAnswers answers;
  std::vector<std::string> names;
  answers.respond([&](wxDialog& d) {
    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(d.GetHandle()));
    // Read from the GTK chooser rather than from the wildcard text, so the names are those the
    // user sees after wx has split it.
    for (GSList* f = filters; f; f = f->next) names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
    // GTK keeps ownership of the filters; only the list around them is the caller's to free.
    g_slist_free(filters);
    return wxID_CANCEL;
  });
  vellkit::asksavefilenamewc("", FileTypes{{"Excel", ".xls"}, {"CSV", ".csv"}, {"Text", ".txt"}});
  EXPECT_EQ(names, (std::vector<std::string>{"Excel (*.xls)", "CSV (*.csv)", "Text (*.txt)"}));
}

TEST(FileDialog, CancelGivesEmptyResults) {
  ModalAnswers answers;
  // One Cancel for each of the three calls below.
  answers.answer(wxID_CANCEL);
  answers.answer(wxID_CANCEL);
  answers.answer(wxID_CANCEL);
  EXPECT_EQ(vellkit::askopenfilename(), "");
  EXPECT_EQ(vellkit::asksavefilename(), "");
  auto [path, index] = vellkit::asksavefilenamewc("", FileTypes{{"A", ".a"}, {"B", ".b"}});
  EXPECT_EQ(path, "");
  // Empty rather than 0, because 0 is the position of the first type.
  EXPECT_EQ(index, std::nullopt);
  EXPECT_EQ(answers.shown()[0].title, "Choose a file");
  EXPECT_EQ(answers.shown()[1].title, "Save file as");
}

TEST(FileDialog, StylesFollowTheCall) {
  struct Case {
    std::function<void()> call;
    long expected;
  };
  const Case cases[] = {
      {[] { vellkit::askopenfilename(); }, wxFD_OPEN},
      {[] { vellkit::asksavefilename(); }, wxFD_SAVE | wxFD_OVERWRITE_PROMPT},
      {[] { vellkit::asksavefilename("", {}, "Save", "", false); }, wxFD_SAVE},
      {[] { vellkit::asksavefilenamewc(); }, wxFD_SAVE | wxFD_OVERWRITE_PROMPT},
  };
  for (const Case& c : cases) {
    ModalAnswers answers;
    // The masked style cannot be -1, so a dialog that was not shown fails the comparison.
    long style = -1;
    answers.respond([&](wxDialog& d) {
      // Only these three flags depend on the call; the other style bits are masked out.
      style = d.GetWindowStyle() & (wxFD_OPEN | wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
      return wxID_CANCEL;
    });
    c.call();
    EXPECT_EQ(style, c.expected);
  }
}

TEST(FileDialog, SaveWithTypesReportsTheChosenTypePosition) {
  std::string dir = testsupport::makeTestFolder("save");
  const FileTypes types{{"Excel", ".xls"}, {"CSV", ".csv"}, {"Text", ".txt"}};
  // The same name is saved under each type: with CSV chosen, report.xls keeps its path and the
  // index is 1.
  for (int chosen = 0; chosen < 3; ++chosen) {
    ModalAnswers answers;
    answers.answerFile(dir + "/report.xls", chosen);  // the typed extension does not decide the type
    auto [path, index] = vellkit::asksavefilenamewc(dir, types, "Export", "report.xls");
    EXPECT_EQ(path, dir + "/report.xls");
    EXPECT_EQ(index, chosen);
  }
}

TEST(FileDialog, DialogsWithoutTypesGiveTheChosenFile) {
  const std::string dir = testsupport::makeTestFolder("untyped");
  const std::string file = dir + "/notes.txt";
  // The file must exist before the open dialog can choose it.
  std::ofstream(file) << "x";
  struct Case {
    const char* what;
    std::function<std::string()> call;
  };
  const Case cases[] = {
      {"open", [&] { return vellkit::askopenfilename(dir); }},
      {"save", [&] { return vellkit::asksavefilename(dir, {}, "Save", "", false); }},
      {"save with type", [&] {
         auto [path, index] = vellkit::asksavefilenamewc(dir);
         EXPECT_EQ(index, std::nullopt) << "there is no type to point at";
         return path;
       }},
  };
  for (const Case& c : cases) {
    ModalAnswers answers;
    answers.answerFile(file);
    EXPECT_EQ(c.call(), file) << c.what;
  }
}
