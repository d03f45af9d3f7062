// The trace and sensor choosers in a real frame under Xvfb: the colour chooser
// reads back in English under a translation, the marker symbols, and the sensor
// list's headings, hidden and unknown sensors and events, driven by real clicks
// in the open list.
#include "toolkit/frames/Choosers.h"

#include <clocale>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/uiaction.h>
#include <wx/vlbox.h>

#include "sensorlib/SensorLib.h"
#include "support/TestEnv.h"
#include "support/gui/UiDriver.h"
#include "toolkit/widgets/WxText.h"
#include "toolkit/locale/Translate.h"
#include "toolkit/locale/VellLocale.h"
#include "toolkit/plot/PlotCanvasCore.h"
#include "toolkit/util/Print.h"

using vellkit::fromWx;
using vellkit::toWx;

namespace {

/// Writes a gettext catalogue (.mo) of the given entries.
void writeMo(const std::string& path, const std::map<std::string, std::string>& entries) {
  // The header is seven 32-bit words, 28 bytes: magic, revision, entry count, the offsets of the
  // two tables and an unused hash table. Each table has 8 bytes per entry, so for the 18 entries
  // of kFrench the translations table starts at 28 + 8 * 18 = 172 and the strings at 28 + 16 * 18
  // = 316.
  std::vector<std::uint32_t> head{0x950412de, 0, static_cast<std::uint32_t>(entries.size()), 28,
                                  static_cast<std::uint32_t>(28 + 8 * entries.size()), 0, 0};
  std::string strings;
  const std::uint32_t base = static_cast<std::uint32_t>(28 + 16 * entries.size());
  std::vector<std::uint32_t> originals, translations;
  // Appends a length and absolute offset pair, then the text. The offset is taken before the text
  // is added, and the length leaves out the closing zero byte, which must still be written.
  auto add = [&](std::vector<std::uint32_t>& table, const std::string& s) {
    table.push_back(static_cast<std::uint32_t>(s.size()));
    table.push_back(base + static_cast<std::uint32_t>(strings.size()));
    strings += s;
    strings += '\0';
  };
  // A reader without a hash table may search the originals by bisection, so they must be sorted;
  // std::map gives that order. Both loops walk the same map, which keeps entry n of one table
  // matched to entry n of the other.
  for (const auto& [id, text] : entries) add(originals, id);
  for (const auto& [id, text] : entries) add(translations, text);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  for (const auto* table : {&head, &originals, &translations})
    for (std::uint32_t v : *table) out.write(reinterpret_cast<const char*>(&v), 4);
  out << strings;
}

/// A language whose catalogue is the given entries, for the life of the object.
class FakeCatalogue {
 public:
  // The locale name is copied into a string at once, because a later setlocale call may overwrite
  // the buffer it came from.
  explicit FakeCatalogue(const std::map<std::string, std::string>& entries)
      : oldLocale_(std::setlocale(LC_ALL, nullptr)) {
    const std::string root = testsupport::makeTestFolder("chooser-catalogue");
    writeMo(root + "/en/LC_MESSAGES/logvane.mo", entries);
    // With this store nothing is remembered: no saved choice steers Localize(), which then picks
    // up the catalogue placed under en, whatever language its texts are in.
    struct NoStore : vellkit::LocaleStore {
      std::optional<std::string> Read(std::string_view) override { return std::nullopt; }
      void Write(std::string_view, std::string_view) override {}
      void Remove(std::string_view) override {}
    };
    auto locale = std::make_unique<vellkit::VellLocale>(std::make_unique<NoStore>(), root);
    EXPECT_TRUE(locale->Localize());
    vellkit::setVellLocaleForTest(std::move(locale));
  }
  ~FakeCatalogue() {
    vellkit::setVellLocaleForTest(nullptr);
    std::setlocale(LC_ALL, oldLocale_.c_str());
  }

 private:
  std::string oldLocale_;
};

const std::map<std::string, std::string> kFrench{
    {"automatic", "automatique"}, {"black", "noir"}, {"blue", "bleu"}, {"red", "rouge"},
    {"turquoise", "turquoise vif"}, {"purple", "violet"}, {"green", "vert"}, {"maroon", "bordeaux"},
    {"dark olive green", "vert olive fonc\xC3\xA9"}, {"navy", "marine"}, {"grey", "gris"},
    {"lime green", "vert citron"}, {"yellow", "jaune"}, {"light grey", "gris clair"},
    {"light magenta", "magenta clair"}, {"aquamarine", "aigue-marine"}, {"Triangle Up", "Triangle haut"},
    {"Unknown", "Inconnu"}};

wxArrayString itemsOf(const std::vector<std::string>& items) {
  wxArrayString out;
  for (const std::string& s : items) out.Add(toWx(s));
  return out;
}

/// A frame tall enough that an open list lies inside its picture.
struct Host {
  // The frame owns the panel and the panel owns the boxes the tests create with new, so destroying
  // the frame frees them.
  wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "choosers", wxPoint(40, 40), wxSize(420, 560));
  wxPanel* panel = new wxPanel(frame);
  std::vector<int> events;
  vellkit::PrintSink oldSink = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  Host() {
    // Command events climb from a box to its parent, so the panel sees what a box passes on, and
    // an event held back is missing from the list.
    panel->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent& e) { events.push_back(e.GetSelection()); });
  }
  void show() { testsupport::showAndSettle(frame); }
  ~Host() {
    // Destroy() only schedules the deletion of a frame; the event loop has to turn once more to
    // carry it out. The sink goes back last so that prints during this stay silent.
    frame->Destroy();
    testsupport::settleEvents();
    vellkit::setPrintSink(oldSink);
  }
};

/// Opens the list and waits until it is drawn on the screen.
void openList(wxOwnerDrawnComboBox* box) {
  box->Popup();
  // Popup() can return before the window is on the screen, and a click or a picture taken then
  // would miss the list.
  ASSERT_TRUE(testsupport::pumpUntil([&] { return box->GetPopupControl()->GetControl()->IsShownOnScreen(); }));
  testsupport::settleEvents();
}

/// Opens the list and clicks item `index` as a user does.
void clickItem(wxOwnerDrawnComboBox* box, int index) {
  if (!box->IsPopupShown()) {
    openList(box);
  }
  wxVListBox* list = dynamic_cast<wxVListBox*>(box->GetPopupControl()->GetControl());
  ASSERT_NE(list, nullptr);
  // A row outside the visible part has an empty rectangle, so it is scrolled into view and the
  // events are settled before its middle is worked out.
  list->ScrollToRow(static_cast<size_t>(index));
  testsupport::settleEvents();
  wxRect r = list->GetItemRect(static_cast<size_t>(index));
  testsupport::clickAt(list, wxPoint(r.x + r.width / 2, r.y + r.height / 2));
}

/// Opens the list, pictures the frame and closes the list.
void pictureOpen(Host& host, wxOwnerDrawnComboBox* box, const std::string& name) {
  openList(box);
  testsupport::snapshot(host.frame, name);
  box->Dismiss();
  testsupport::settleEvents();
}

}  // namespace

TEST(Choosers, ColourSelectionReadsBackInEnglishInEveryLanguage) {
  // Declared before the host so that it is destroyed after it: the widgets never outlive the
  // catalogue.
  FakeCatalogue french(kFrench);
  Host host;
  auto* box = new vellkit::ColorComboBox(host.panel, wxID_ANY, "", wxPoint(10, 10), wxSize(220, -1),
                                         itemsOf(vellkit::plot::localizedColorList()));
  host.show();
  const auto& english = vellkit::plot::colorChoices();
  ASSERT_EQ(box->GetCount(), english.size());
  EXPECT_EQ(fromWx(box->GetString(2)), "bleu");
  // The item text is the translation while the selection reads back in English: item 2 is listed
  // as "bleu" but returns "blue".
  for (unsigned i = 0; i < english.size(); ++i) {
    box->SetSelection(static_cast<int>(i));
    EXPECT_EQ(fromWx(box->GetStringSelection()), english[i]) << fromWx(box->GetString(i));
  }
  EXPECT_EQ(vellkit::plot::colorMap().at("gris clair"), "light grey");
  EXPECT_EQ(vellkit::plot::ReverseColorMap().at("navy"), "marine");
  box->SetSelection(2);
  pictureOpen(host, box, "chooser-colour");
}

TEST(Choosers, MarkerSymbolsByEnglishOrTranslatedName) {
  FakeCatalogue french(kFrench);
  struct Case {
    std::string name, symbol;
  };
  const Case cases[] = {
      {"Triangle Up", "\u25B2"}, {"Triangle haut", "\u25B2"}, {"None", ""},
      {"Cross", "\u2020"},       {"Diamond", "\u2666"},        {"Triangle Left", "\u25C4"},
  };
  for (const Case& c : cases) EXPECT_EQ(vellkit::MarkerComboBox::GetMarker(c.name), c.symbol) << c.name;
  try {
    vellkit::MarkerComboBox::GetMarker("Star");
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("Star not found in Marker Choices ['None', 'Circle', ", 0), 0u) << text;
    // The English names end with Triangle Right and the translated ones start over at None, which
    // has no translation here.
    EXPECT_NE(text.find("'Triangle Right', 'None', "), std::string::npos) << "then the translated names: " << text;
    EXPECT_NE(text.find("'Triangle haut'"), std::string::npos) << text;
  }

  Host host;
  std::vector<std::string> names;
  for (const auto& m : vellkit::plot::dataMarkerMap()) names.push_back(m.first);
  auto* markers = new vellkit::MarkerComboBox(host.panel, wxID_ANY, "", wxPoint(10, 10), wxSize(200, -1), itemsOf(names));
  auto* widths = new vellkit::LineWidthComboBox(host.panel, wxID_ANY, "", wxPoint(220, 10), wxSize(150, -1),
                                                itemsOf(vellkit::plot::traceSizes()));
  host.show();
  markers->SetSelection(6);
  widths->SetSelection(2);
  EXPECT_EQ(fromWx(markers->GetStringSelection()), "Triangle Up");
  pictureOpen(host, markers, "chooser-marker");
  pictureOpen(host, widths, "chooser-linewidth");
}

TEST(Choosers, SensorHeadingsHiddenAndUnknownSensors) {
  const auto& deluxe = sensorlib::sensorChoicesDeluxe();
  const auto& headings = sensorlib::sensorCategories();
  ASSERT_GE(headings.size(), 2u);
  Host host;
  auto* box = new vellkit::SensorChoice(host.panel, wxID_ANY, "", wxPoint(10, 10), wxSize(300, -1));
  host.show();
  ASSERT_EQ(box->GetCount(), deluxe.size());
  // The item after the second heading serves as the sensor. If the heading were not in the list,
  // find would give the end, and the range check below would stop the test.
  const int heading = static_cast<int>(std::find(deluxe.begin(), deluxe.end(), headings[1]) - deluxe.begin());
  const int sensor = heading + 1;
  ASSERT_LT(sensor, static_cast<int>(deluxe.size()));
  EXPECT_FALSE(box->IsItemEnabled(static_cast<unsigned>(heading)));
  EXPECT_TRUE(box->IsItemEnabled(static_cast<unsigned>(sensor)));

  // Starts on another item, so the click below is a change. Setting it from code sends no event,
  // as the exact event list shows.
  box->SetSelection(1);
  clickItem(box, sensor);
  EXPECT_EQ(box->GetSelection(), sensor);
  EXPECT_EQ(host.events, std::vector<int>{sensor}) << "a different sensor is passed on";
  clickItem(box, heading);
  EXPECT_EQ(box->GetSelection(), sensor) << "a heading restores the previous sensor";
  EXPECT_EQ(host.events.size(), 1u) << "and sends nothing";
  clickItem(box, sensor);
  EXPECT_EQ(host.events.size(), 1u) << "the same sensor again sends nothing";
  if (box->IsPopupShown()) box->Dismiss();
  // Items under a heading carry four leading blanks as an indent, and GetStringSelection drops
  // them.
  EXPECT_EQ(fromWx(box->GetStringSelection()), sensorlib::sensorChoicesDeluxe()[static_cast<std::size_t>(sensor)].substr(4));

  // By name: a listed one, a hidden one (appended and selected), an unknown one.
  ASSERT_FALSE(sensorlib::sensorChoicesHidden().empty());
  const std::string hidden = sensorlib::sensorChoicesHidden().front();
  struct Case {
    std::string name;
    std::size_t count;
    std::string selected;  // the selected item's text
    std::string shown;     // GetStringSelection
  };
  const std::string listed = deluxe[static_cast<std::size_t>(sensor)];
  // The cases share one box and must keep this order: the hidden sensor adds one item, and the
  // unknown one then takes over that slot, so the count stays one above the full list.
  const Case cases[] = {
      {listed.substr(4), deluxe.size(), listed, listed.substr(4)},
      {"  " + listed.substr(4) + " ", deluxe.size(), listed, listed.substr(4)},  // blanks around are ignored
      {hidden, deluxe.size() + 1, "    " + hidden, hidden},
      {"No Such Sensor", deluxe.size() + 1, "    Unknown", "Unknown"},  // in place of the hidden one
  };
  for (const Case& c : cases) {
    box->SetStringSelection(toWx(c.name));
    EXPECT_EQ(box->GetCount(), c.count) << c.name;
    EXPECT_EQ(fromWx(box->GetString(static_cast<unsigned>(box->GetSelection()))), c.selected) << c.name;
    EXPECT_EQ(fromWx(box->GetStringSelection()), c.shown) << c.name;
  }
  // The recorded selection follows SetStringSelection: choosing the unknown item again sends nothing.
  host.events.clear();
  clickItem(box, static_cast<int>(box->GetCount()) - 1);
  EXPECT_TRUE(host.events.empty());
  if (box->IsPopupShown()) box->Dismiss();
  box->SetSelection(sensor);
  pictureOpen(host, box, "chooser-sensor");
}

TEST(Choosers, SensorNamesMapToTheirItems) {
  // A result is an index into these items, the text of a sensor to be added, or nothing when the
  // name is unknown. Blanks around a name do not hinder the match, so "Probe A" finds the indented
  // item 1.
  const std::vector<std::string> items{"Soil", "    Probe A", "    Probe B*", "Other"};
  const std::string hidden = sensorlib::sensorChoicesHidden().front();
  vellkit::PrintSink old = vellkit::setPrintSink([](vellkit::PrintStream, std::string_view) {});
  using Found = std::optional<std::variant<int, std::string>>;
  struct Case {
    std::string name;
    Found expected;
  };
  const Case cases[] = {
      {"Probe A", Found{1}},       {" Probe A  ", Found{1}}, {"Probe B*", Found{2}},
      {"    Probe C", Found{std::string("    Probe C")}},  // already indented: as it is
      {hidden, Found{hidden}},     {"Nowhere", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(vellkit::mapSensors(c.name, items), c.expected) << c.name;
  vellkit::setPrintSink(old);
}

TEST(Choosers, RandomSwitchDrawsOnlyFromTheItemsThatQualify) {
  const auto& headings = sensorlib::sensorCategories();
  Host host;
  auto* box = new vellkit::SensorChoice(host.panel);
  struct Case {
    std::vector<std::string> items;
    int current;
    std::optional<int> expected;  // the only item that qualifies, or none
  };
  // Items count as headings by their text, hence the real category names; the made-up A and B are
  // enabled since they are none.
  const Case cases[] = {
      {{headings[0], "    A"}, 1, std::nullopt},                // the current one is the only enabled item
      {{headings[0], "    A", headings[1]}, 1, std::nullopt},   // the rest are headings
      {{headings[0], "    A", headings[1], "    B"}, 1, 3},     // one other: always it
      {{headings[0], "    A", "    B"}, 2, 1},
  };
  for (const Case& c : cases) {
    box->Set(itemsOf(c.items));
    box->SetSelection(c.current);
    // A single draw could hit the right item by luck. If a wrong item were as likely as the right
    // one, 20 draws would all pass about once in a million times (1 / 2^20).
    for (int round = 0; round < 20; ++round) {
      // A successful switch moves the selection, so the starting point is set anew each round.
      box->SetSelection(c.current);
      EXPECT_EQ(box->RandomSwitch(), c.expected);
      // With no candidate the selection must stay on the current item.
      EXPECT_EQ(box->GetSelection(), c.expected.value_or(c.current));
    }
  }
}
