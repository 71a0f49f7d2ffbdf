#include "common/clampedcount.h"

#include <gtest/gtest.h>

namespace bvk {
namespace {

TEST(ClampedCount, StopsAtTheFieldLimitsInsteadOfWrapping) {
  constexpr int64_t kTwoGiB = int64_t{1} << 31;
  const struct {
    int32_t field;
    int64_t amount;
    int32_t result;
  } cases[] = {
      {0, 1000, 1000},
      {1000, -400, 600},
      {INT32_MAX - 10, 10, INT32_MAX},
      {INT32_MAX - 10, 11, INT32_MAX},          // would wrap to INT32_MIN
      {2000000000, 300000000, INT32_MAX},       // the 2.3e9 of a big group
      {0, kTwoGiB + 12345, INT32_MAX},          // one article over 2 GiB
      {INT32_MAX, -kTwoGiB, 0},                 // giving back more than was counted
      {100, -101, 0},
      {-1988100024, 0, 0},                      // a field that wrapped before is mended
  };
  for (const auto& c : cases) {
    int32_t field = c.field;
    AddClamped(field, c.amount);
    EXPECT_EQ(field, c.result) << c.field << " + " << c.amount;
  }
  EXPECT_EQ(ClampedCount(kTwoGiB), INT32_MAX);
  EXPECT_EQ(ClampedCount(-5), 0);
  EXPECT_EQ(ClampedCount(42), 42);
}

}  // namespace
}  // namespace bvk
