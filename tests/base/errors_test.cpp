#include "base/errors.h"

#include <gtest/gtest.h>

namespace corvell {
namespace {

TEST(ErrorsTest, ClassNamesAndMessages) {
  const EInOutError io(5, "File access denied");
  EXPECT_EQ(io.ClassName(), "EInOutError");
  EXPECT_EQ(io.ErrorCode(), 5);
  EXPECT_STREQ(io.what(), "File access denied");

  const EDBEngineError engine("Table does not exist.", {{0x2729, 0, "Table: /d/A.DB"}});
  EXPECT_EQ(engine.ClassName(), "EDBEngineError");
  EXPECT_EQ(engine.ErrorCode(), 0x2729);
  ASSERT_EQ(engine.Errors().size(), 1u);
  EXPECT_EQ(engine.Errors()[0].message, "Table: /d/A.DB");

  EXPECT_EQ(EInvalidOp().Message(), "Invalid floating point operation");
  EXPECT_EQ(ENoResultSet("Error creating cursor handle").ClassName(), "ENoResultSet");
  EXPECT_EQ(EAbort().ClassName(), "EAbort");
}

TEST(ErrorsTest, EngineErrorIsADatabaseError) {
  try {
    throw EDBEngineError("BDE error $2202", {});
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.ClassName(), "EDBEngineError");
    return;
  }
  FAIL() << "EDBEngineError was not caught as EDatabaseError";
}

}  // namespace
}  // namespace corvell
