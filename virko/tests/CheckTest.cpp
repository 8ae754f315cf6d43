/*
 * Checks how a failed check travels from the macros through the replaceable routine CheckFailed to
 * its report. Most tests hold a CheckRecorder, which puts itself in the place of that routine
 * while in scope, so a failed check is noted and the test goes on. The death tests leave the
 * default routine in place and match its output and exit code 255 in a child process.
 */
#include <gtest/gtest.h>

#include "test_util.h"
#include "virko/check.h"

namespace {

TEST(CheckHook, ZeroFailedValueDoesNothing)
{
    CheckRecorder rec;
    Check(CheckKindText[ckCheckFailed], "a > b", 0, "x.cpp", 1);
    EXPECT_TRUE(rec.Reports.empty());
    CHECK(1 + 1 == 2);
    PRECONDITION(true);
    EXPECT_TRUE(rec.Reports.empty());
}

TEST(CheckHook, MacrosPassConditionTextAndCodeOne)
{
    CheckRecorder rec;
    int Limit = 0;
    CHECK(Limit > 0);
    PRECONDITION(Limit > 0);
    INTERNAL_ERROR("Something impossible");
    ABSTRACT_METHOD();
    ASSERT_EQ(rec.Reports.size(), 4u);
    EXPECT_EQ(rec.Reports[0].Kind, "Check failed: ");
    EXPECT_EQ(rec.Reports[0].Message, "Limit > 0");
    EXPECT_EQ(rec.Reports[0].Code, 1);
    EXPECT_EQ(rec.Reports[1].Kind, "Precondition violated: ");
    EXPECT_EQ(rec.Reports[2].Kind, "Internal error: ");
    // Code 0 means there is no value to show: the default routine then leaves out the "(= 1)" part
    // of its line.
    EXPECT_EQ(rec.Reports[2].Code, 0);
    EXPECT_EQ(rec.Reports[3].Message, "Call to abstract method");
}

TEST(CheckHook, KindTable)
{
    const char* expected[] = {"Internal error: ", "Call to abstract method", "Precondition violated: ",
                              "Check failed: ", "Program aborted: "};
    for (int i = 0; i < 5; i++)
        EXPECT_STREQ(CheckKindText[i], expected[i]);
}

TEST(CheckHook, InstalledRoutineReceivesChecksAndPreviousIsKept)
{
    // Kept to show that the end of the recorder's scope puts back the very routine that was there
    // before.
    CheckFailedFunc before = CheckFailed;
    {
        CheckRecorder rec;
        EXPECT_NE(CheckFailed, before);
        CHECK(false);
        EXPECT_EQ(rec.Reports.size(), 1u);
    }
    EXPECT_EQ(CheckFailed, before);
    EXPECT_EQ(CheckFailed, &DefaultCheckFailed);
}

// The default routine ends the process; run it in a child.
TEST(CheckHookDeathTest, FailedCheckPrintsLineAndExits255)
{
    EXPECT_EXIT(Check("Check failed: ", "Index < Top", 1, "pool.cpp", 42), testing::ExitedWithCode(255),
                "^Check failed: Index < Top \\(= 1\\), file pool\\.cpp, line 42\nABNORMAL TERMINATION\n$");
}

TEST(CheckHookDeathTest, InternalErrorHasNoCode)
{
    EXPECT_EXIT(DefaultCheckFailed("Internal error: ", "_Collection::At: Index out of bounds", 0, "c.cpp", 7),
                testing::ExitedWithCode(255),
                "^Internal error: _Collection::At: Index out of bounds, file c\\.cpp, line 7\nABNORMAL TERMINATION\n$");
}

TEST(FatalErrorDeathTest, PrintsProgramNameAndExits255ThroughExitHandlers)
{
    // The handler is registered inside the statement, so only the child has it. Its line must
    // follow the message, which shows that the message is written before the exit handlers run.
    EXPECT_EXIT(
        {
            ProgName = "tlc";
            std::atexit([] { std::fputs("exit handler ran\n", stderr); });
            FatalError("Write error: %s (Errcode: %d)", "disk full", 28);
        },
        testing::ExitedWithCode(255), "^tlc: Write error: disk full \\(Errcode: 28\\)\nexit handler ran\n$");
}

} // namespace
