// The libraries' check-failure routine: each library's own state, the text
// for the host's callback, the chain to the routine in force before.
#include "virko/libhook.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

struct FirstLib;
struct SecondLib;
using First = LibraryHook<FirstLib>;
using Second = LibraryHook<SecondLib>;

void HostRoutine(const char* Kind, const char* Message, int Code, const char*, int)
{
    std::fprintf(stderr, "host routine: %s%s %d\n", Kind, Message, Code);
}

}  // namespace

TEST(LibHook, CallbackGetsOneText)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            First::Install([](const char* t) { std::fprintf(stderr, "|callback: %s|\n", t); }, HookEcho::None);
            CheckFailed("Check failed: ", "a < b", 1, "mod.cpp", 12);
        },
        ::testing::ExitedWithCode(255),
        "^\\|callback: Check failed: a < b \\(= 1\\), file mod.cpp, line 12\\|\nABNORMAL TERMINATION\n$");
    EXPECT_EXIT(
        {
            First::Install([](const char* t) { std::fprintf(stderr, "|callback: %s|\n", t); }, HookEcho::Stderr);
            CheckFailed("Internal error: ", "gone", 0, "mod.cpp", 7);
        },
        ::testing::ExitedWithCode(255),
        "^Internal error: gone\\|callback: Internal error: gone, file mod.cpp, line 7\\|\nABNORMAL TERMINATION\n$");
}

// Two libraries linked into one program keep their own callbacks, and
// without a callback each hands over to the routine it found.
TEST(LibHook, LibrariesKeepTheirOwnState)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CheckFailed = HostRoutine;
            First::Install([](const char* t) { std::fprintf(stderr, "first: %s\n", t); }, HookEcho::None);
            CheckFailedFunc first = CheckFailed;
            Second::Install([](const char* t) { std::fprintf(stderr, "second: %s\n", t); }, HookEcho::None);
            EXPECT_TRUE(Second::Installed());
            EXPECT_EQ(Second::Saved(), first);
            first("Check failed: ", "x", 1, "f", 1);
        },
        ::testing::ExitedWithCode(255), "first: Check failed: x");
    EXPECT_EXIT(
        {
            CheckFailed = HostRoutine;
            First::Install(nullptr, HookEcho::None);
            Second::Install(nullptr, HookEcho::Stderr);
            CheckFailed("Check failed: ", "y", 1, "f", 1);
        },
        ::testing::ExitedWithCode(255), "^host routine: Check failed: y 1\nABNORMAL TERMINATION\n$");
}

// A second install keeps the routine saved by the first; clearing the
// callback hands failures to that routine.
TEST(LibHook, SecondInstallAndClearedCallback)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CheckFailed = HostRoutine;
            First::Install([](const char* t) { std::fprintf(stderr, "callback: %s\n", t); }, HookEcho::None);
            First::Install([](const char* t) { std::fprintf(stderr, "callback: %s\n", t); }, HookEcho::None);
            EXPECT_EQ(First::Saved(), &HostRoutine);
            First::ClearCallback();
            CheckFailed("Check failed: ", "z", 1, "f", 1);
        },
        ::testing::ExitedWithCode(255), "^host routine: Check failed: z 1\nABNORMAL TERMINATION\n$");
}
