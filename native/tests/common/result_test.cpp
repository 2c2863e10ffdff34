/*
 * Checks that a Result made from a plain value or from make_error reports ok() to match and gives
 * back that value or message, and that Result<void> does likewise.
 */
#include "common/Result.h"

#include <gtest/gtest.h>

namespace {

velmora::Result<int> parse_positive(int v) {
  if (v <= 0) return velmora::make_error("数值必须为正");
  return v;
}

TEST(Result, CarriesValueOrError) {
  auto good = parse_positive(3);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 3);

  auto bad = parse_positive(-1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "数值必须为正");

  velmora::Result<void> done;
  EXPECT_TRUE(done.ok());
  velmora::Result<void> failed = velmora::make_error("失败");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "失败");
}

}  // namespace
