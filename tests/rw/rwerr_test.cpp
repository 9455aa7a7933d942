/*
 * Checks the error layer from three sides: the text that a message id and its arguments produce,
 * the route an error takes, and the inclusive bounds of the runtime class id range. Raised index
 * errors go to the installed handler, while input errors are recorded for the test to query and
 * clear.
 */
#include "rw/rwerr.h"

#include <gtest/gtest.h>

#include "rw/defs.h"
#include "support/errors.h"

namespace {
namespace rwerr_test {

TEST(RWMessageText, FormatsCatalogueTexts) {
  struct Case {
    // Copies the text while the temporary RWMessageText still exists.
    std::string got;
    const char* want;
  };
  // The 33 given to RWMSG_OVFLOW is the length of the phrase after it and does not show in the
  // text.
  const Case cases[] = {
      {RWMessageText(RWMSG_MAGIC, 0L, 34952L).Text(),
       "[MAGIC] Bad magic number: 0 (should be 34952)"},
      {RWMessageText(RWMSG_NOCREATE, 705, 705).Text(),
       "[NOCREATE] RWFactory: no create function for class with ID 705 (0x2c1)"},
      {RWMessageText(RWMSG_INDEXERR, 7u, 3u).Text(),
       "[INDEXERR] Illegal Index (7) for collection or string with 3 elements"},
      {RWMessageText(RWMSG_NPOSINDEX).Text(),
       "[NPOSINDEX] The value RW_NPOS cannot be used as an index."},
      {RWMessageText(RWMSG_OVFLOW, 33, "Buffer may not resize larger than", 0xFFFFFFFFu).Text(),
       "[OVFLOW] Overflow error -> \"Buffer may not resize larger than\" <- (4294967295 max "
       "characters)"},
      {RWMessageText(RWMSG_SYNSTREAM, "\"", "x").Text(),
       "[SYNSTREAM] Syntax error in input stream: expected \", got x"},
      {RWMessageText(RWMSG_FLIST, 3L, 4L).Text(),
       "[FLIST] Free list size error: expected 3, got 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(RWMessageText, LongArgumentIsCutAt499Characters) {
  std::string big(2000, 'a');
  RWMessageText text(RWMSG_SYNSTREAM, big.c_str(), "b");
  EXPECT_EQ(std::string(text.Text()).size(), 499u);
}

TEST(RWErrorHandler, BadIndexGoesToTheHandler) {
  zktest::ScopedErrorCapture capture;
  // The capture lets this call return, so the next one runs too; RW_NPOS selects a message of its
  // own without the size.
  RWRaiseBadIndex(7, 3);
  RWRaiseBadIndex(RW_NPOS, 3);
  ASSERT_EQ(capture.Messages().size(), 2u);
  EXPECT_EQ(capture.Messages()[0],
            "[INDEXERR] Illegal Index (7) for collection or string with 3 elements");
  EXPECT_EQ(capture.Messages()[1], "[NPOSINDEX] The value RW_NPOS cannot be used as an index.");
}

TEST(RWErrorHandler, InputErrorsAreKeptPerThreadAndNeverReachTheHandler) {
  // Clears what earlier tests on this thread may have recorded, since the count below must be
  // exactly 1.
  RWClearInputErrors();
  zktest::ScopedErrorCapture capture;
  RWReportInputMessage(RWMSG_REF);
  EXPECT_TRUE(capture.Empty());
  EXPECT_EQ(RWLastInputError(), "[REF] Bad persistence reference");
  EXPECT_EQ(RWInputErrorCount(), 1u);
  RWClearInputErrors();
  EXPECT_EQ(RWInputErrorCount(), 0u);
  EXPECT_EQ(RWLastInputError(), "");
}

TEST(RWErrorHandlerDeathTest, DefaultHandlerEndsTheProcessWithOne) {
  // The statement runs in a child process, so the reset handler and the exit do not reach later
  // tests.
  EXPECT_EXIT(
      {
        RWSetErrorHandler(nullptr);
        RWRaiseBadIndex(7, 3);
      },
      ::testing::ExitedWithCode(1), "Fatal Error: \\[INDEXERR\\]");
}

TEST(RWIds, RuntimeClassIdRange) {
  EXPECT_TRUE(IsRuntimeClassId(0x9000));
  EXPECT_TRUE(IsRuntimeClassId(0xF000));
  EXPECT_FALSE(IsRuntimeClassId(0x8FFF));
  EXPECT_FALSE(IsRuntimeClassId(0xF001));
}

}  // namespace rwerr_test
}  // namespace
