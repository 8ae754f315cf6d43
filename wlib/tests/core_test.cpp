// The core layer without any GUI: strings, paths, threads and locks.
#include <gtest/gtest.h>

#include <atomic>

#include "wlib/filepath.h"
#include "wlib/string.h"
#include "wlib/thread.h"

TEST(WStringTest, EditingOperations)
{
    WString s = "  Key = Value  ";
    EXPECT_EQ(s.Trim(), "Key = Value");
    EXPECT_EQ(WString("\tx ").Trim(), "\tx");   // only blanks are trimmed
    // Trim returned a new string and left s alone, so positions still count the two leading
    // blanks: "=" is at 6 and "Value" at 8.
    EXPECT_EQ(s.Position("="), 6);
    EXPECT_EQ(s.Position("value", 0, true), 8);
    EXPECT_EQ(s.Position("value"), -1);
    // The second argument is where the search starts; "Key" begins at 2, before 3, and is not
    // found.
    EXPECT_EQ(s.Position("Key", 3), -1);
    EXPECT_EQ(WString("abc").Substring(1), "bc");
    // A start past the end gives an empty string.
    EXPECT_EQ(WString("abc").Substring(5), "");
    EXPECT_EQ(WString("abc").Substring(0, 2), "ab");
    EXPECT_EQ(WString("aZ\xe4").ToUpper(), "AZ\xe4");   // ASCII only
    EXPECT_EQ(WString("abc").CompareIgnoreCase("ABC"), 0);
    EXPECT_LT(WString("abc").CompareIgnoreCase("ABD"), 0);
    EXPECT_EQ(WString::Sprintf("%s=%ld", "n", 42L), "n=42");
    // The length is passed because a plain C string would end at the NUL, after one character.
    WString nul("a\0b", 3);
    EXPECT_EQ(nul.GetLength(), 3);
}

TEST(WFilePathTest, PartsOfHostAndWindowsNames)
{
    // The directory keeps its last separator, or the drive's colon when there is none. The
    // extension keeps its dot, but a dot that starts the name begins no extension.
    struct Case { const char* path; const char* dir; const char* name; const char* ext; } cases[] = {
        {"/home/u/proj/main.tlc", "/home/u/proj/", "main", ".tlc"},
        {"C:\\talix\\inc\\x.tli", "C:\\talix\\inc\\", "x", ".tli"},
        {"C:x.tlx", "C:", "x", ".tlx"},
        {"noext", "", "noext", ""},
        {"/a/.hidden", "/a/", ".hidden", ""},
    };
    for (auto& c : cases) {
        WFilePath p(c.path);
        EXPECT_EQ(p.GetDirectory(), c.dir) << c.path;
        EXPECT_EQ(p.GetName(), c.name) << c.path;
        EXPECT_EQ(p.GetExtension(), c.ext) << c.path;
    }
    WFilePath p("/x/y.tlc");
    // The extension is given without a dot, and the path gets one.
    p.SetExtension("tlx");
    EXPECT_EQ(p.GetPath(), "/x/y.tlx");
    EXPECT_FALSE(wlib::GetProgramFolder().IsEmpty());
    EXPECT_EQ(wlib::GetProgramFolder().str().back(), '/');
}

TEST(WThreadTest, RunsWaitsAndRestarts)
{
    WThread t;
    std::atomic<int> runs{0};
    WEventSemaphore go;
    // The thread blocks on go, so it is sure to be running during the next three checks: active,
    // refusing a second Create, and timing out a short Wait.
    ASSERT_TRUE(t.Create([&](void*) -> unsigned long { go.Wait(); ++runs; return 7; }));
    EXPECT_TRUE(t.GetActive());
    EXPECT_FALSE(t.Create([](void*) -> unsigned long { return 0; }));   // still running
    EXPECT_FALSE(t.Wait(20));
    go.Set();
    EXPECT_TRUE(t.Wait(5000));
    EXPECT_EQ(t.GetExitCode(), 7u);
    // Once its thread has ended, the same object can start another, whose exit code replaces the
    // 7.
    ASSERT_TRUE(t.Create([&](void*) -> unsigned long { ++runs; return 8; }));
    EXPECT_TRUE(t.Wait(5000));
    EXPECT_EQ(t.GetExitCode(), 8u);
    EXPECT_EQ(runs, 2);
}

TEST(WCriticalSectionTest, RecursiveAndExclusive)
{
    WCriticalSection cs;
    ASSERT_TRUE(cs.Enter());
    ASSERT_TRUE(cs.Enter());   // the same thread may enter again
    std::atomic<bool> other{false};
    WThread t;
    // Tried from another thread, since the owner would simply enter again. It exits only if it got
    // in, keeping enters and exits paired.
    t.Create([&](void*) -> unsigned long { other = cs.TryEnter(); if (other) cs.Exit(); return 0; });
    t.Wait();
    EXPECT_FALSE(other);
    // Two enters need two exits before another thread can get in.
    cs.Exit();
    cs.Exit();
    t.Create([&](void*) -> unsigned long { other = cs.TryEnter(); if (other) cs.Exit(); return 0; });
    t.Wait();
    EXPECT_TRUE(other);
}

TEST(WSemaphoreTest, AutoResetAndCounting)
{
    WEventSemaphore autoEv(false);
    autoEv.Set();
    EXPECT_TRUE(autoEv.Wait(0));
    // With false one Set lets a single wait through; the manual event below stays set until Reset.
    EXPECT_FALSE(autoEv.Wait(10));   // consumed
    WEventSemaphore manual(true);
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(0));
    WSemaphore sem(0);
    // Releasing 2 lets two waits pass, and the third times out.
    sem.Release(2);
    EXPECT_TRUE(sem.Wait(0));
    EXPECT_TRUE(sem.Wait(0));
    EXPECT_FALSE(sem.Wait(10));
}
