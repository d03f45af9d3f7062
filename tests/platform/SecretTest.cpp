#include "platform/Secret.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "support/TestEnv.h"
#include "toolkit/util/Errors.h"

using namespace vellkit;

namespace {

bool allZero(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != '\0') return false;
  return true;
}

}  // namespace

// A secret cannot be copied or made into text by accident, so it cannot reach a
// log line, a message or a cache without an explicit view().
static_assert(!std::is_copy_constructible_v<Secret>);
static_assert(!std::is_copy_assignable_v<Secret>);
static_assert(!std::is_convertible_v<Secret, std::string>);
static_assert(!std::is_convertible_v<Secret, std::string_view>);
static_assert(!std::is_convertible_v<std::string, Secret>);

TEST(Secret, TakingATextClearsItsWholeBufferInlineOrNot) {
  // A four-digit service code and a password live in a text's inline buffer; a
  // move of such a text copies the bytes and leaves them behind in the source.
  for (std::string text : {std::string("4711"), std::string("hunter2"), std::string(100, 'p')}) {
    SCOPED_TRACE(text.size());
    const std::string expected = text;
    const char* bytes = text.data();
    const std::size_t capacity = text.capacity();
    Secret s = Secret::takeFrom(text);
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(text.data(), bytes) << "the same buffer, so it can be looked at";
    EXPECT_TRUE(allZero(bytes, capacity + 1));
    EXPECT_EQ(s.view(), expected);
    EXPECT_TRUE(s.equals(expected));
    EXPECT_FALSE(s.equals(expected + "x"));
  }
}

TEST(Secret, AMoveHandsOverTheBufferAndClearingCoversItsCapacity) {
  Secret a("hunter2");
  const char* buffer = a.data();
  Secret b = std::move(a);
  EXPECT_EQ(b.data(), buffer) << "the bytes are not copied anywhere";
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(a.size(), 0u);

  // Growth moves the bytes to a bigger buffer; the buffer kept is cleared whole.
  b.append(std::string(300, 'x'));
  b.resize(5);
  EXPECT_EQ(b.view(), "hunte");
  const char* grown = b.data();
  const std::size_t capacity = b.capacity();
  EXPECT_GE(capacity, 307u);
  EXPECT_TRUE(allZero(grown + 5, 302)) << "bytes cut off are cleared at once";
  b.clear();
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.data(), grown);
  EXPECT_TRUE(allZero(grown, capacity));

  Secret c = b.clone();
  c.append("k");
  EXPECT_EQ(c.view(), "k");
  EXPECT_NE(c.data(), b.data());
}

TEST(Secret, AFileIsReadStraightIntoASecret) {
  const std::string dir = testsupport::makeTestFolder("secret");
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"empty", ""}, {"line", "c2VjcmV0\n"}, {"large", std::string(70000, 'k') + "\n"}};
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.name;
    std::ofstream(path, std::ios::binary) << c.bytes;
    Secret s = Secret::readFile(path, 70001);
    EXPECT_EQ(s.view(), c.bytes) << c.name;
  }
  EXPECT_THROW(Secret::readFile(dir + "/missing", 100), FileError);
  EXPECT_THROW(Secret::readFile(dir + "/large", 70000), RefusedFileError) << "one byte over the bound";
}
