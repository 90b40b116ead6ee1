/*
 * Checks parseAppLocation with a table of accepted locations, empty parts included, and a list of
 * refused ones.
 */
#include "cmd/dev/dev.h"

#include <gtest/gtest.h>

namespace quorvel::cmd::dev {
namespace {

TEST(DevTest, ParseAppLocation) {
  struct Case {
    const char* arg;
    const char* module;
    const char* cls;
  } ok[] = {{"app.py:App", "app.py", "App"},
            {"app.py:", "app.py", ""},
            {":App", "", "App"},
            {":", "", ""}};
  for (const Case& c : ok) {
    auto loc = parseAppLocation(c.arg);
    ASSERT_TRUE(loc) << c.arg;
    EXPECT_EQ(loc->module_path, c.module);
    EXPECT_EQ(loc->class_name, c.cls);
  }
  // No colon, two colons, an empty text and two bare colons: the full message is compared, so
  // rewording it in parseAppLocation breaks this test.
  for (const char* bad : {"app.py", "a:b:c", "", "::"}) {
    auto loc = parseAppLocation(bad);
    ASSERT_FALSE(loc) << bad;
    EXPECT_EQ(loc.error().text(),
              std::string("invalid app location '") + bad + "', there must be exactly 1 ':'");
  }
}

}  // namespace
}  // namespace quorvel::cmd::dev
