// The service's hold on the article database against an offline tool's exclusive use.
#include <gtest/gtest.h>

#include "common/databaselock.h"
#include "common/settings.h"
#include "testing/test_root.h"

namespace bvk {
namespace {

class DatabaseLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceSettings s;
    s.NewsPath = root_.Under("/var/lib/brantovik/news");
    ReplaceSettings(s);
  }
  void TearDown() override { ReplaceSettings(ServiceSettings{}); }
  testing::TestRoot root_;
};

TEST_F(DatabaseLockTest, ExclusiveFailsWhileHeldAndSucceedsAfter) {
  {
    DatabaseLock service(DatabaseLock::kShared);
    ASSERT_TRUE(service.Held());
    DatabaseLock other(DatabaseLock::kShared);
    EXPECT_TRUE(other.Held());  // a second reader of the database is fine
    DatabaseLock tool(DatabaseLock::kExclusive);
    EXPECT_FALSE(tool.Held());
  }
  DatabaseLock tool(DatabaseLock::kExclusive);
  EXPECT_TRUE(tool.Held());
  DatabaseLock second(DatabaseLock::kExclusive);
  EXPECT_FALSE(second.Held());
}

}  // namespace
}  // namespace bvk
