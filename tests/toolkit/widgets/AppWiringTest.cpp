// The wiring the application does once at start, shown in effect: a link's
// keep-alive ping reaches the simulated meter on the event loop's own timers (no
// test timer installed), waits run the event loop, the core's error notices open
// a message box, and the settings replace the built-in secrets.
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/utils.h>

#include "platform/Secret.h"
#include "support/PrintCapture.h"
#include "support/TestEnv.h"
#include "support/gui/ModalAnswers.h"
#include "support/gui/UiDriver.h"
#include "toolkit/app/UserNotice.h"
#include "toolkit/comm/LinkRig.h"
#include "toolkit/comm/SerialCommCalvane.h"
#include "toolkit/widgets/AppWiring.h"
#include "toolkit/widgets/GuiHooks.h"
#include "toolkit/net/GenVersion.h"
#include "toolkit/net/HttpClient.h"
#include "toolkit/security/VellCrypto.h"
#include "toolkit/util/GuiYield.h"

using namespace vellkit;

namespace {

struct Restore {
  std::vector<std::string> hosts = downloadHosts();
  ~Restore() {
    removeGuiHooks();
    resetApplicationKeyPart();
    setDefaultServiceAccessCode(Secret());
    NetDefaults::setTimeoutSeconds(0);
    setDownloadHosts(hosts);
  }
};

}  // namespace

TEST(AppWiring, TimersYieldBoxesAndSecretSettingsAreInEffect) {
  Restore restore;
  testsupport::LinkRig rig;
  const std::string otherKeyPart = "AAECAwQFBgcICQoLDA0ODxAR";  // 18 bytes
  wireApplication({{kKeyPartSetting, otherKeyPart}, {kServiceCodeSetting, std::string("4821")}});

  // The keep-alive's first shot comes from a wx timer.
  auto link = rig.link();
  link->startTimer();
  EXPECT_TRUE(testsupport::pumpUntil([&] { return rig.sim->count("ping -stat") >= 1; }))
      << "the keep-alive pinged the meter";
  link->close();

  // A wait lets posted work run.
  bool ran = false;
  wxTheApp->CallAfter([&] { ran = true; });
  guiYield();
  EXPECT_TRUE(ran);

  // The core's error notice is a message box.
  {
    testsupport::ModalAnswers answers;
    answers.answer(wxID_OK);
    notifyError("Corrupted Preferences", "The file is damaged.");
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].title, "Corrupted Preferences");
  }

  // The secrets come from the settings.
  EXPECT_TRUE(defaultServiceAccessCode().equals("4821"));
  std::string keyFile = testsupport::makeTestFolder("wiring") + "/dbindex.dat";
  SaveFirstSecretAt(keyFile);
  auto withSetting = GetSecretsAt(keyFile);
  resetApplicationKeyPart();
  auto withDefault = GetSecretsAt(keyFile);
  ASSERT_TRUE(withSetting && withDefault);
  EXPECT_FALSE(withSetting->equals(withDefault->view())) << "the key part of the settings is used";
}

TEST(AppWiring, NetworkDefaultsAndTheDownloadHostsAreSet) {
  Restore restore;
  NetDefaults::setTimeoutSeconds(0);
  wireApplication({});
  EXPECT_EQ(NetDefaults::timeoutSeconds(), 1) << "no connection waits without a bound";
  EXPECT_TRUE(isOfferableDownloadAddress("https://www.quillmont.com/setup.exe"));
  wireApplication({{kDownloadHostsSetting, std::string("mirror.example, files.example")}});
  EXPECT_TRUE(isOfferableDownloadAddress("https://files.example/setup.exe"));
  EXPECT_FALSE(isOfferableDownloadAddress("https://www.quillmont.com/setup.exe"));
}

TEST(AppWiring, AnUnusableKeyPartSettingKeepsTheDefault) {
  Restore restore;
  std::string keyFile = testsupport::makeTestFolder("wiring-bad") + "/dbindex.dat";
  SaveFirstSecretAt(keyFile);
  auto before = GetSecretsAt(keyFile);
  testsupport::PrintCapture printed;
  wireApplication({{kKeyPartSetting, std::string("not base64")},
                   {kServiceCodeSetting, std::int64_t{12}},
                   {kDownloadHostsSetting, std::int64_t{3}}});
  auto after = GetSecretsAt(keyFile);
  ASSERT_TRUE(before && after);
  EXPECT_TRUE(before->equals(after->view()));
  EXPECT_TRUE(defaultServiceAccessCode().empty());
  EXPECT_TRUE(testsupport::printedHolds(printed, "applicationKeyPart is not usable"));
  EXPECT_TRUE(testsupport::printedHolds(printed, "serviceAccessCode is not a text"));
  EXPECT_TRUE(testsupport::printedHolds(printed, "downloadHosts is not a text"));
  EXPECT_TRUE(isOfferableDownloadAddress("https://www.quillmont.com/setup.exe")) << "the maker's hosts are kept";
}
