#include "toolkit/app/RegistryTools.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "support/TestEnv.h"
#include "toolkit/util/AtomicFile.h"
#include "toolkit/util/Print.h"

using namespace vellkit;

TEST(RegistryTools, ValuesRoundTripThroughTheUserHiveFile) {
  // The system registry: the user hive lies under the moved XDG_CONFIG_HOME.
  platform::setRegistryForTest(nullptr);
  EXPECT_EQ(get_locale(), "english");
  EXPECT_EQ(get_reg_db_hash(), std::nullopt);
  save_locale("french");
  EXPECT_EQ(get_locale(), "french");
  save_reg_db_hash("abcdefg");
  EXPECT_EQ(get_reg_db_hash(), "abcdefg");
  EXPECT_EQ(get_locale("Software\\Quillmont\\Other"), "english");
  save_locale();
  EXPECT_EQ(get_locale(), "english");
  EXPECT_TRUE(std::filesystem::exists(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Quillmont/registry.ini"));
}

TEST(RegistryTools, AFailedWriteIsRaised) {
  class ReadOnly : public platform::MapRegistry {
   public:
    bool writeString(platform::Hive, std::string_view, std::string_view, std::string_view) override { return false; }
  };
  platform::setRegistryForTest(std::make_unique<ReadOnly>());
  EXPECT_THROW(save_locale("german"), RegistryError);
  EXPECT_THROW(save_reg_db_hash("x"), RegistryError);
  platform::setRegistryForTest(nullptr);
}

TEST(RegistryTools, MachineIdAndStubs) {
  std::string dir = testsupport::makeTestFolder("reg");
  writeFileAtomic(dir + "/machine-id", "0123456789abcdef0123456789abcdef\n");
  setMachineIdPathForTest(dir + "/machine-id");
  EXPECT_EQ(get_machine_id(), "0123456789abcdef0123456789abcdef");
  setMachineIdPathForTest(dir + "/missing");
  EXPECT_THROW(get_machine_id(), RegistryError);
  setMachineIdPathForTest("");

  platform::setRegistryForTest(std::make_unique<platform::MapRegistry>());
  DBMatchCheckSum(dir + "/no-such.db");
  DBSaveCheckSum(dir + "/no-such.db");
  EXPECT_FALSE(std::filesystem::exists(dir + "/no-such.db"));
  EXPECT_EQ(get_reg_db_hash(), std::nullopt);
  platform::setRegistryForTest(nullptr);

  std::string printed;
  PrintSink old = setPrintSink([&](PrintStream, std::string_view s) { printed += std::string(s) + "\n"; });
  EXPECT_FALSE(hasOldInstall());
  setPrintSink(old);
  EXPECT_NE(printed.find("no uninstall registry"), std::string::npos);
}
