#include "ui/logic/error_text.h"

#include <gtest/gtest.h>

#include <new>

#include "base/errors.h"

namespace corvell {
namespace {

TEST(ErrorTextTest, AppendsAPeriodWhenTheLastCharacterIsAboveThePeriod) {
  struct Case {
    const char* message;
    const char* shown;
  } const cases[] = {
      {"Disk full", "Disk full."},
      {"I/O error 32", "I/O error 32."},
      {"Name?", "Name?."},
      {"Table:", "Table:."},
      {"Done.", "Done."},
      {"Stop!", "Stop!"},
      {"(x)", "(x)"},
      {"a-", "a-"},
      {"a,", "a,"},
      {"a ", "a "},
      {"", ""},
      {"Gr\xC3\xBC\xC3\x9F", "Gr\xC3\xBC\xC3\x9F."},  // a byte above 127
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(ErrorDisplayText(c.message), c.shown);
  }
}

TEST(ErrorTextTest, ClassNamesAndTheSilentAbort) {
  EXPECT_EQ(ErrorClassName(EInOutError(5, "File access denied")), "EInOutError");
  EXPECT_EQ(ErrorClassName(EDBEngineError("x", {})), "EDBEngineError");
  EXPECT_EQ(ErrorClassName(std::bad_alloc()), "std::bad_alloc");
  EXPECT_TRUE(IsSilentError(EAbort()));
  EXPECT_FALSE(IsSilentError(EDatabaseError("x")));
  EXPECT_FALSE(IsSilentError(std::runtime_error("x")));
}

TEST(ErrorTextTest, StartupErrorText) {
  EXPECT_EQ(StartupErrorText("EResNotFound", "corvell", 0x1A2B, "Resource Tf_VizOzi not found"),
            "Exception EResNotFound in module corvell at 00001A2B.\n"
            "Resource Tf_VizOzi not found.");
  EXPECT_EQ(StartupErrorText("EAbort", "corvell", 0, "Aborted."),
            "Exception EAbort in module corvell at 00000000.\nAborted.");
  EXPECT_EQ(StartupErrorText("std::bad_alloc", "corvell", 16, ""),
            "Exception std::bad_alloc in module corvell at 00000010.\n");
}

}  // namespace
}  // namespace corvell
